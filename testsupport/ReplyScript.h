#pragma once

// Replays a byte script as everything the RTU ever sends, through one of the operations of
// OperationTable.h, on virtual time. Header-only so that the fuzz target and the regression tests
// share it without linking GoogleTest into the fuzzer; it needs the core and the simulator
// libraries.

#include <QByteArray>
#include <QByteArrayView>
#include <QDir>
#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "link/DiagnosticLog.h"
#include "link/Link.h"
#include "link/SerialPort.h"
#include "operations/ConfigurationBlock.h"
#include "operations/DeviceSession.h"
#include "operations/OperationEvents.h"
#include "rtu/RtuProtocol.h"
#include "sim/VirtualClock.h"
#include "testsupport/OperationTable.h"
#include "testsupport/RecordingEvents.h"
#include "testsupport/SimLinePort.h"
#include "testsupport/SimPort.h"

namespace fuzzing {

using namespace std::chrono_literals;

// Answers every write with the next chunk of the script. A chunk is a control byte, then
// (control & 0x1F) reply bytes; control >> 5 says how they come:
//   0-2 at once, 3 in two fragments, 4 after 1.5 s, 5 after 12 s (past every wait),
//   6 the write fails, 7 at once but the next poll of the port fails.
// Once the script is used up the RTU stays silent.
class ScriptedPort final : public SimLinePort {
public:
    using WriteHook = std::function<void(const QByteArray&)>;

    static constexpr std::chrono::milliseconds kPromptDelay{5};
    static constexpr std::chrono::milliseconds kSecondFragmentDelay{700};
    static constexpr std::chrono::milliseconds kSlowDelay{1500};
    static constexpr std::chrono::milliseconds kLateDelay = RtuModel::kLateReplyDelay;

    ScriptedPort(QByteArrayView script, VirtualClock& clock)
        : SimLinePort(clock), m_script(script) {}

    void setOnWrite(WriteHook hook) { m_onWrite = std::move(hook); }
    const std::vector<QByteArray>& written() const { return m_written; }

    bool open() override {
        m_open = true;
        return true;
    }
    void close() override { m_open = false; }
    QString deviceName() const override { return QStringLiteral("script"); }

    bool write(const QByteArray& bytes) override {
        if (!m_open) {
            return fail(portNotOpenText());
        }
        m_written.push_back(bytes);
        if (m_onWrite) {
            m_onWrite(bytes);
        }
        return answer();
    }

private:
    bool answer() {
        if (m_position >= m_script.size()) {
            return true;
        }
        const auto control = static_cast<std::uint8_t>(m_script[m_position++]);
        const qsizetype length = std::min<qsizetype>(control & 0x1F, m_script.size() - m_position);
        const QByteArray chunk = m_script.sliced(m_position, length).toByteArray();
        m_position += length;
        switch (control >> 5) {
            case 3:
                m_line.scheduleSplit(chunk, length / 2, kPromptDelay, kSecondFragmentDelay);
                break;
            case 4:
                m_line.schedule(chunk, kSlowDelay);
                break;
            case 5:
                m_line.schedule(chunk, kLateDelay);
                break;
            case 6:
                return fail(SimLine::deviceRemovedText());
            case 7:
                m_line.schedule(chunk, kPromptDelay);
                m_line.failNextPoll();
                break;
            default:
                m_line.schedule(chunk, kPromptDelay);
                break;
        }
        return true;
    }

    QByteArrayView m_script;
    qsizetype m_position = 0;
    std::vector<QByteArray> m_written;
    WriteHook m_onWrite;
};

// Far above the slowest run the operations allow (four upgrade attempts of silence).
inline constexpr std::chrono::minutes kMostVirtualTime{15};
inline constexpr std::size_t kMostWrites = 2000;

// A folder for the operations' files, made once and reused by every replay.
struct Workspace {
    Workspace()
        : folder(QDir(QStringLiteral("/dev/shm")).exists()
                     ? QStringLiteral("/dev/shm/brevantor-replay-XXXXXX")
                     : QDir::temp().filePath(QStringLiteral("brevantor-replay-XXXXXX"))) {}

    QTemporaryDir folder;
};

struct Outcome {
    const char* operation = "";
    bool completed = false;
    std::size_t writes = 0;
    std::chrono::milliseconds elapsed{};
    QStringList violations;
};

inline bool isFrame(const QByteArray& frame) {
    if (frame.size() < 4 || std::uint8_t(frame[0]) != rtu::kStx ||
        std::uint8_t(frame[1]) != frame.size() - 4) {
        return false;
    }
    unsigned sum = 0;
    for (qsizetype i = 1; i < frame.size() - 1; ++i) {
        sum += std::uint8_t(frame[i]);
    }
    return std::uint8_t(sum) == std::uint8_t(frame.back());
}

inline bool isEraseOf(const QByteArray& frame, std::uint32_t sector) {
    return frame == rtu::eraseSectorFrame(sector);
}

// The first input byte picks the operation (its remainder by the count of operations) and where
// in its second the virtual clock starts (the quotient); the rest is the script.
inline Outcome replay(const Workspace& workspace, QByteArrayView input) {
    Outcome outcome;
    if (input.isEmpty()) {
        return outcome;
    }
    const auto selector = static_cast<std::uint8_t>(input[0]);
    const std::vector<optable::Operation>& operations = optable::operations();
    const optable::Operation& operation = operations[selector % operations.size()];
    outcome.operation = operation.name;
    const auto phaseStep = std::chrono::milliseconds(1000 * operations.size() / 256 + 1);

    VirtualClock clock;
    clock.advance(phaseStep * (selector / operations.size()));
    const auto start = clock.now();
    ScriptedPort port(input.sliced(1), clock);
    port.open();
    RecordingEvents events;
    DeviceSession session(port, clock,
                          workspace.folder.filePath(QString::fromLatin1(DiagnosticLog::kFileName)),
                          [&events](const QString& text) { events.warn(text); });
    session.startLog();
    const QString recoveryPath = session.recoveryPath();
    QFile::remove(recoveryPath);

    auto violation = [&outcome](const QString& text) {
        if (!outcome.violations.contains(text)) {
            outcome.violations << text;
        }
    };
    port.setOnWrite([&](const QByteArray& frame) {
        if (!isFrame(frame)) {
            violation(QStringLiteral("malformed frame %1").arg(QString::fromLatin1(frame.toHex())));
        }
        const bool configErase = isEraseOf(frame, rtu::kConfigurationSectorLow) ||
                                 isEraseOf(frame, rtu::kConfigurationSectorHigh);
        const bool firmwareErase =
            isEraseOf(frame, rtu::kFirmwareSectorLow) || isEraseOf(frame, rtu::kFirmwareSectorHigh);
        if (configErase && (!operation.configures || QFile(recoveryPath).size() == 0)) {
            violation(QStringLiteral("configuration erased without a recovery line"));
        }
        if (firmwareErase && operation.configures) {
            violation(QStringLiteral("firmware erased by a configuration download"));
        }
        const auto& allowed = operation.commands;
        if (frame.size() < 3 ||
            std::find(allowed.begin(), allowed.end(), rtu::Command(frame[2])) == allowed.end()) {
            violation(QStringLiteral("a frame of a command the operation has no use for"));
        }
    });

    {
        const DeviceSession::Operation running(session, events);
        outcome.completed = operation.run({running, workspace.folder.path()});
    }

    outcome.writes = port.written().size();
    outcome.elapsed = clock.now() - start;
    if (session.log().isOpen()) {
        violation(QStringLiteral("log left open"));
    }
    if (events.progressOutOfRange) {
        violation(QStringLiteral("progress outside 0 to 1"));
    }
    // Once the port is lost its own text is the reason.
    if (events.failures.contains(QString()) && events.warnings.isEmpty()) {
        violation(QStringLiteral("an attempt failed without a reason"));
    }
    const RecordingEvents::Stage last = events.lastStage();
    const bool showsComplete = last.text == operation.complete && last.colour == Colour::Green;
    if (outcome.completed != showsComplete) {
        violation(
            QStringLiteral("returned %1 but shows \"%2\"").arg(outcome.completed).arg(last.text));
    }
    if (outcome.completed) {
        const QString notDone =
            operation.notDone({nullptr, events, port.written(), workspace.folder.path()});
        if (!notDone.isEmpty()) {
            violation(QStringLiteral("completed, but ") + notDone);
        }
    }
    if (outcome.elapsed > kMostVirtualTime) {
        violation(
            QStringLiteral("ran %1 s of virtual time")
                .arg(std::chrono::duration_cast<std::chrono::seconds>(outcome.elapsed).count()));
    }
    if (outcome.writes > kMostWrites) {
        violation(QStringLiteral("sent %1 frames").arg(outcome.writes));
    }
    return outcome;
}

}  // namespace fuzzing
