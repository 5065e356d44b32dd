#pragma once

#include <QByteArray>
#include <QStringList>
#include <QTemporaryDir>
#include <memory>
#include <vector>

#include "link/Link.h"
#include "operations/DeviceSession.h"
#include "sim/RtuModel.h"
#include "testsupport/RecordingEvents.h"
#include "testsupport/SimPort.h"

// An operation's whole world on virtual time: the simulated RTU on an open in-process port,
// a session with its log in a temporary folder, and a recording events.
struct SimRig {
    SimRig();

    // The scope of one operation, as every front end runs it; an operation takes it as its
    // context: ReadCurrentSettings(rig.op()).
    DeviceSession::Operation op() { return op(events); }
    // The same, reporting to other events.
    DeviceSession::Operation op(OperationEvents& to) {
        return DeviceSession::Operation(session, to);
    }

    QByteArray logBytes() const;
    // The log's lines without quotes, the header left out.
    QStringList logLines() const;
    // The frames the tool sent, split by the RTU's view of them.
    std::vector<QByteArray> requests() const { return rtu.requests(); }

    QTemporaryDir folder;
    RtuModel rtu;
    VirtualClock clock;
    SimPort port{rtu, clock};
    RecordingEvents events;
    DeviceSession session;
    Link& link;
    const DiagnosticLog& log;
};

// A job of `work` alone, as the session runs every front end's jobs.
Job jobOf(Job::Work work, history::Operation operation = history::Operation::Read);

QByteArray hex(const char* text);
// A frame written out by hand around bytes that come from a test's input: `head` is 02, the
// length, the command and the address, `checksum` the sum of all but the 02, all in hex.
QByteArray frameAround(const char* head, const QByteArray& data, const char* checksum);

// The read-word frame of `address`, worked out by hand rather than by the frame builder; a
// failure for an address no test has needed yet.
QByteArray readFrame(std::uint32_t address);
// Each read-word frame of `addresses` twice in a row: the second read confirms the first.
std::vector<QByteArray> confirmedReads(std::initializer_list<std::uint32_t> addresses);
// The read-back that ends every configuration download: the whole block, confirmed.
std::vector<QByteArray> blockReadBack();
// The frames of `tail` appended to `frames`.
std::vector<QByteArray> operator+(std::vector<QByteArray> frames,
                                  const std::vector<QByteArray>& tail);
