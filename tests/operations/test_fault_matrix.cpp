#include <gtest/gtest.h>

#include <QFile>
#include <algorithm>
#include <chrono>
#include <functional>
#include <iostream>

#include "operations/ConfigurationBlock.h"
#include "testsupport/OperationTable.h"
#include "testsupport/SimRig.h"

// Every operation against one fault at every request it makes: whatever the RTU does, the
// operation ends, says it is complete only when the RTU holds what was asked, never loses the
// MAC address, and logs every frame it sent.

namespace {
using namespace std::chrono_literals;
using optable::Operation;

constexpr std::chrono::milliseconds kVirtualLimit = 30min;

// Thrown from inside a wait once the virtual clock has run past the limit, so that an operation
// that never ends still hands control back.
struct Overrun {};

struct MatrixRig : SimRig {
    explicit MatrixRig(std::chrono::milliseconds phase = {}) {
        clock.advance(phase);
        m_start = clock.now();
        optable::prepare(rtu);
        port.setOnWait([this] {
            if (elapsed() > kVirtualLimit) {
                throw Overrun{};
            }
        });
    }
    std::chrono::milliseconds elapsed() const { return clock.now() - m_start; }

    QByteArray mac() const { return rtu.bytesAt(0x5FF0, 6); }
    QStringList recoveryLines() const {
        QFile file(session.recoveryPath());
        if (!file.open(QIODevice::ReadOnly)) {
            return {};
        }
        return QString::fromUtf8(file.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    }
    bool configurationErased() const {
        const auto& erases = rtu.erases();
        return std::any_of(erases.begin(), erases.end(),
                           [](std::uint32_t at) { return at == 0x4000 || at == 0x6000; });
    }

private:
    std::chrono::milliseconds m_start = clock.now();
};

const QString kOldMacRecord = QStringLiteral("mac=02:A0:0F:00:FF:7E");

struct Fault {
    const char* name;
    RtuFault fault;  // None: silent from the request on
    std::chrono::milliseconds slowBy{0};
    // Where in its second the virtual clock starts: whole-second time-outs end 1 to 2 s after
    // the request, so a slow reply lands inside or after the wait depending on it.
    std::chrono::milliseconds phase{0};
};

const std::vector<Fault> kFaults{
    {"NoReply", RtuFault::NoReply},
    {"WrongFirstByte", RtuFault::WrongFirstByte},
    {"Refusal", RtuFault::Refusal},
    {"LongReply", RtuFault::LongReply},
    {"ShortReply", RtuFault::ShortReply},
    {"LateReply", RtuFault::LateReply},
    {"SilentFrom", RtuFault::None},
    // Held back and sent just ahead of the next request's reply.
    {"Late", RtuFault::HeldBack},
    {"Slow1200", RtuFault::Slow, 1200ms},
    {"Slow1500", RtuFault::Slow, 1500ms},
    {"Slow2500", RtuFault::Slow, 2500ms},
    {"Slow1200At900", RtuFault::Slow, 1200ms, 900ms},
    {"Slow1500At600", RtuFault::Slow, 1500ms, 600ms},
    {"Slow2500At300", RtuFault::Slow, 2500ms, 300ms},
    {"Double", RtuFault::Double},
    {"Stray", RtuFault::Stray},
};

// "tx: 2 3 6 0 5F F0 58 " back to bytes; every byte in upper-case hex without leading zeros.
QByteArray frameOf(const QString& line) {
    EXPECT_TRUE(line.endsWith(QLatin1Char(' '))) << line.toStdString();
    QByteArray bytes;
    for (const QString& word : line.mid(4).split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        bool ok = false;
        const uint value = word.toUInt(&ok, 16);
        EXPECT_TRUE(ok && value <= 0xFF && QString::number(value, 16).toUpper() == word)
            << "byte \"" << word.toStdString() << "\" in " << line.toStdString();
        bytes.append(char(value));
    }
    return bytes;
}

// Each exchange is a tx line, an rx line and an empty line; only a reply overflow (with its
// warning) leaves the rx line out. The tx frames together are every byte put on the wire.
void expectLogMatchesWire(const MatrixRig& rig) {
    const QStringList lines = rig.logLines();
    QByteArray logged;
    int withoutRx = 0;
    for (int i = 0; i < lines.size();) {
        if (!lines[i].startsWith(QStringLiteral("tx: "))) {
            ADD_FAILURE() << "log line " << i + 2
                          << " is not a tx line: " << lines[i].toStdString();
            return;
        }
        logged += frameOf(lines[i]);
        ++i;
        if (i < lines.size() && lines[i].startsWith(QStringLiteral("rx: "))) {
            EXPECT_EQ(lines.value(i + 1, QStringLiteral("<end of log>")), QString())
                << "after log line " << i + 2;
            i += 2;
        } else {
            ++withoutRx;
        }
    }
    EXPECT_EQ(logged.toHex(' '), rig.port.written().toHex(' '));
    EXPECT_EQ(rig.events.warnings.count(Link::replyOverflowText()), withoutRx);
    EXPECT_EQ(rig.events.warnings.size(), withoutRx) << rig.events.warnings.join('|').toStdString();
}

void expectConfigurationKept(const Operation& operation, const MatrixRig& rig) {
    const QStringList recovery = rig.recoveryLines();
    EXPECT_LE(recovery.size(), 1) << recovery.join('|').toStdString();
    // The record is written before the block is first erased.
    if (rig.configurationErased()) {
        EXPECT_EQ(recovery.size(), 1) << "configuration erased without a recovery line";
    }
    const QStringList words = recovery.value(0).split(QLatin1Char(' '));
    const bool recorded = words.contains(kOldMacRecord);
    EXPECT_TRUE(operation.blockWhole(rig.rtu) || recorded)
        << "block " << rig.rtu.bytesAt(0x5FE0, 0x18).toHex(' ').toStdString()
        << ", recovery file: " << recovery.join('|').toStdString();
    if (!recovery.isEmpty()) {
        EXPECT_TRUE(recorded) << recovery[0].toStdString();
        for (const QString& field : operation.recoveryFields) {
            EXPECT_TRUE(words.contains(field))
                << field.toStdString() << " missing from " << recovery[0].toStdString();
        }
    }
}

struct Outcome {
    bool complete = false;
};

// Runs the operation on the rig and checks everything that must hold however it ended.
Outcome runAndCheck(const Operation& operation, MatrixRig& rig) {
    Outcome outcome;
    bool returned = false;
    try {
        returned = operation.run({rig.op(), rig.folder.path()});
    } catch (const Overrun&) {
        ADD_FAILURE() << "still running after " << kVirtualLimit.count() / 60000
                      << " minutes of virtual time, " << rig.requests().size() << " requests";
        return outcome;
    }
    EXPECT_LE(rig.elapsed(), kVirtualLimit);
    EXPECT_FALSE(rig.log.isOpen());
    EXPECT_FALSE(rig.log.isOpen());

    const bool lastComplete = rig.events.lastStage().text == operation.complete;
    EXPECT_EQ(returned, lastComplete)
        << "last status " << rig.events.lastStage().text.toStdString();
    outcome.complete = returned || lastComplete;
    if (outcome.complete) {
        EXPECT_EQ(rig.events.lastStage().colour, Colour::Green);
        const std::vector<QByteArray> frames = rig.requests();
        const QString notDone =
            operation.notDone({&rig.rtu, rig.events, frames, rig.folder.path()});
        EXPECT_TRUE(notDone.isEmpty()) << notDone.toStdString();
    }
    // The MAC address is the RTU's identity: it is the old one, or erased by a download that
    // has its recovery line; never another value.
    const bool macErased = rig.mac() == QByteArray(6, char(0xFF));
    EXPECT_TRUE(rig.mac() == optable::kOldMac || (operation.configures && macErased))
        << "MAC now " << rig.mac().toHex(' ').toStdString();
    if (operation.configures) {
        expectConfigurationKept(operation, rig);
    }
    expectLogMatchesWire(rig);
    return outcome;
}

int failuresSoFar() {
    return testing::UnitTest::GetInstance()->current_test_info()->result()->total_part_count();
}

class FaultMatrix : public testing::TestWithParam<Operation> {};

TEST_P(FaultMatrix, EveryFaultAtEveryRequest) {
    const Operation& operation = GetParam();

    MatrixRig good;
    {
        SCOPED_TRACE("good RTU");
        const Outcome outcome = runAndCheck(operation, good);
        ASSERT_TRUE(outcome.complete) << "the operation fails against a good RTU";
        ASSERT_FALSE(testing::Test::HasFailure());
    }
    const int requestCount = int(good.requests().size());
    ASSERT_GT(requestCount, 0);

    int scenarios = 0;
    int completed = 0;
    QStringList failed;
    for (int k = 1; k <= requestCount; ++k) {
        for (const Fault& fault : kFaults) {
            const std::string scenario =
                std::string(operation.name) + ", request " + std::to_string(k) + ", " + fault.name;
            SCOPED_TRACE(scenario);
            const int before = failuresSoFar();
            MatrixRig rig(fault.phase);
            if (fault.fault == RtuFault::None) {
                rig.rtu.faults().silentFrom = k;
            } else {
                rig.rtu.faults().atRequest[k] = fault.fault;
                rig.rtu.faults().slowBy[k] = fault.slowBy;
            }
            const Outcome outcome = runAndCheck(operation, rig);
            ++scenarios;
            completed += outcome.complete ? 1 : 0;
            if (failuresSoFar() > before) {
                failed << QString::fromStdString(scenario);
            }
        }
    }

    // A matrix in which everything completes, or nothing does, tested nothing.
    EXPECT_GT(completed, 0);
    EXPECT_LT(completed, scenarios);
    std::cout << "[ matrix   ] " << operation.name << ": " << requestCount << " requests x "
              << kFaults.size() << " faults = " << scenarios << " scenarios, " << completed
              << " complete, " << failed.size() << " failed" << std::endl;
    for (const QString& name : failed) {
        std::cout << "[ matrix   ]   failed: " << name.toStdString() << std::endl;
    }
    RecordProperty("requests", requestCount);
    RecordProperty("scenarios", scenarios);
    RecordProperty("failedScenarios", int(failed.size()));
}

INSTANTIATE_TEST_SUITE_P(Operations, FaultMatrix, testing::ValuesIn(optable::operations()),
                         [](const testing::TestParamInfo<Operation>& info) {
                             return std::string(info.param.name);
                         });
}  // namespace
