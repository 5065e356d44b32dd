// The Windows port and its error mapping, over a fake of the Win32 calls that serves the
// simulated RTU on virtual time: it runs on every machine, the way Windows would run it.

#include <gtest/gtest.h>

#include <QTemporaryDir>
#include <algorithm>
#include <map>

#include "link/Link.h"
#include "link/PortDiagnosis.h"
#include "link/WinComm.h"
#include "link/WinSerialPort.h"
#include "operations/Diagnose.h"
#include "sim/RtuModel.h"
#include "sim/SimLine.h"
#include "sim/VirtualClock.h"
#include "testsupport/SimRig.h"

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

// ReadFile as Windows does it with only a total time-out: it returns once `size` bytes are in,
// or with what has come when the time is up.
class FakeWinComm final : public wincomm::Api {
public:
    // The clock is kept by reference and shared with the line, so the deadline in read and the
    // arrivals scheduled by write are measured on the same virtual time.
    explicit FakeWinComm(VirtualClock& clock) : m_clock(clock), m_line(clock) {}

    // How each call answers.
    std::map<QString, std::uint32_t> openErrors;  // by path; a path not listed opens
    // With false a path still opens, which is how a test lets a plain file stand where a port was
    // expected.
    bool commDevice = true;
    // Zero means the call succeeds. Any other code is what setState fails with, after the handle
    // has already been given out.
    std::uint32_t stateError = 0;
    // Fails queued as well as read, so the port meets the error whether it first asks for the
    // count or goes straight to reading.
    std::uint32_t readError = 0;
    std::uint32_t writeError = 0;
    // Bytes held back from each write while the call itself still succeeds, as when a write
    // time-out cuts it short.
    std::uint32_t writeShortBy = 0;
    std::map<QString, QByteArray> records;  // published by other processes
    wincomm::AdapterFacts adapterFacts;

    // What the port asked for.
    struct Read {
        std::uint32_t size;
        std::uint32_t totalTimeout;
    };
    std::vector<Read> blockingReads;  // reads that had to wait
    QStringList opened;
    // Refused states are listed too, because setState records its argument before it answers.
    std::vector<wincomm::CommState> states;
    int timeoutSets = 0;
    int purges = 0;
    // Counts up only on a successful open and down on each close, so a leaked handle leaves it
    // above zero and a double close takes it below.
    int handlesOpen = 0;
    // Weak, so the fake does not keep the record alive itself: it expires as soon as the port lets
    // go of its pointer.
    std::weak_ptr<void> publishedRecord;
    QString publishedName;
    QByteArray publishedText;

    // Gets what the port writes. Its faults can mute it when a test wants to put its own bytes on
    // the line.
    RtuModel rtu;
    SimLine& line() { return m_line; }

    // The path is noted before the error is looked up, so refused attempts are listed as well. A
    // successful open starts with nothing pending, whatever an earlier one left unread.
    wincomm::Handle open(const QString& path) override {
        opened << path;
        const auto error = openErrors.find(path);
        if (error != openErrors.end()) {
            m_lastError = error->second;
            return nullptr;
        }
        ++handlesOpen;
        m_pending.clear();
        return &m_handle;
    }
    // Every open hands out the same address, so closing with null or a foreign pointer shows up
    // here.
    void close(wincomm::Handle handle) override {
        EXPECT_EQ(handle, &m_handle);
        --handlesOpen;
    }
    bool setState(wincomm::Handle, const wincomm::CommState& state) override {
        states.push_back(state);
        return succeeds(stateError);
    }
    bool isCommDevice(wincomm::Handle) override { return commDevice; }
    bool setTimeouts(wincomm::Handle, const wincomm::Timeouts& timeouts) override {
        ++timeoutSets;
        m_timeouts = timeouts;
        return true;
    }
    // Input can sit in two places, already taken over into m_pending or still on the line, and a
    // purge has to empty both.
    bool purge(wincomm::Handle) override {
        ++purges;
        m_pending.clear();
        m_line.clear();
        return true;
    }
    // Takes over what has arrived without waiting and without consuming it: the counted bytes stay
    // in m_pending for the next read.
    bool queued(wincomm::Handle, std::uint32_t* count) override {
        if (readError != 0) {
            return succeeds(readError);
        }
        m_pending += m_line.takeArrived();
        *count = std::uint32_t(m_pending.size());
        return true;
    }
    // Succeeds even when the time runs out, with *got telling how much came. Asked for 4 bytes
    // with 1 pending and a constant of 15, it waits up to 15 ms for the other three and returns
    // the single byte if they stay away.
    bool read(wincomm::Handle, char* into, std::uint32_t size, std::uint32_t* got) override {
        if (readError != 0) {
            return succeeds(readError);
        }
        // An interval would end the read at a gap between bytes, and a multiplier would make its
        // length depend on the size. The loop below models neither, so only the constant may be
        // set.
        EXPECT_TRUE(m_timeouts.readInterval == 0 && m_timeouts.readMultiplier == 0 &&
                    m_timeouts.readConstant > 0)
            << "a read without a total time-out waits for ever";
        m_pending += m_line.takeArrived();
        // Only a read that finds too little pending is recorded, so the list counts real waits and
        // not reads served at once.
        if (m_pending.size() < size) {
            blockingReads.push_back({size, m_timeouts.readConstant});
            // The deadline is fixed once, before the loop, so bytes trickling in do not extend it.
            const auto until = m_clock.now() + milliseconds(m_timeouts.readConstant);
            while (m_pending.size() < size && m_clock.now() < until) {
                // The wait may end with the first byte of several, so the loop counts again and
                // waits only for the time that is left.
                m_line.waitForInput(until - m_clock.now());
                m_pending += m_line.takeArrived();
            }
        }
        // The smaller of the two counts: fewer bytes than asked for after a time-out, and never
        // more than the caller's buffer holds. What is left over stays pending for the next read.
        const auto count = std::min<qsizetype>(size, m_pending.size());
        std::copy_n(m_pending.constData(), count, into);
        m_pending.remove(0, count);
        *got = std::uint32_t(count);
        return true;
    }
    bool write(wincomm::Handle, const char* from, std::uint32_t size, std::uint32_t* put) override {
        if (writeError != 0) {
            return succeeds(writeError);
        }
        *put = size - std::min(size, writeShortBy);
        // The model sees only the bytes that got through, so a shortened write reaches it as a
        // cut-off frame. The min above keeps the unsigned count from wrapping when a frame is
        // shorter than writeShortBy.
        const QByteArray bytes(from, qsizetype(*put));
        for (const auto& reply : rtu.receive(bytes, m_clock.now())) {
            // The fixed 5 ms comes on top of the model's own delay, so a reply is still under way
            // when write returns and the port has to wait for it.
            m_line.schedule(reply.bytes, 5ms + reply.delay);
        }
        return true;
    }
    std::uint32_t lastError() const override { return m_lastError; }
    // System messages end in a line break on Windows. The texts the tests expect have none, so the
    // port must strip it. Codes not listed give an empty text.
    QString errorText(std::uint32_t code) const override {
        switch (code) {
            case wincomm::kFileNotFound:
                return QStringLiteral("The system cannot find the file specified.\r\n");
            case wincomm::kAccessDenied:
                return QStringLiteral("Access is denied.\r\n");
            case wincomm::kBadCommand:
                return QStringLiteral("The device does not recognize the command.\r\n");
            default:
                return {};
        }
    }
    // The int is only a token: what counts is how long the caller keeps the pointer, which stands
    // for the lifetime of the named record.
    std::shared_ptr<void> publish(const QString& name, const QByteArray& record) override {
        publishedName = name;
        publishedText = record;
        auto held = std::make_shared<int>(0);
        publishedRecord = held;
        return held;
    }
    // The port's own record comes first while it is held. After that its name and text are stale
    // and are passed over, and only the other processes' records can answer.
    std::optional<QByteArray> lookUp(const QString& name) override {
        if (!publishedRecord.expired() && name == publishedName) {
            return publishedText;
        }
        const auto record = records.find(name);
        return record == records.end() ? std::nullopt : std::optional(record->second);
    }
    // The number that tells this process's own record from another holder's; the tests write it
    // into records of their own.
    std::uint32_t processId() const override { return 77; }
    QString programName() const override { return QStringLiteral("brevantor-update.exe"); }
    wincomm::AdapterFacts adapter(const QString&) override { return adapterFacts; }
    // A shared_ptr runs its deleter even when it holds null, so the count falls when the last copy
    // goes. The deleter uses this object, which must therefore outlive the holder.
    std::shared_ptr<void> fineTimer() override {
        ++fineTimers;
        return std::shared_ptr<void>(nullptr, [this](void*) { --fineTimers; });
    }
    int fineTimers = 0;  // asked for and not given back

private:
    // Stores the code on success too, so a zero replaces an older error.
    bool succeeds(std::uint32_t error) {
        m_lastError = error;
        return error == 0;
    }

    VirtualClock& m_clock;
    SimLine m_line;
    QByteArray m_pending;  // arrived, not yet read
    wincomm::Timeouts m_timeouts;
    std::uint32_t m_lastError = 0;
    // Only its address is used, as a handle that is not null.
    int m_handle = 0;
};

// The port on Com 1 leading to `device`, over the fake.
struct WinRig {
    explicit WinRig(const QString& device = QStringLiteral("COM5"))
        : api(clock),
          port(comOne(device), api),
          log(folder.filePath(QStringLiteral("LogFile.txt"))),
          link(port, clock, log, [this](const QString& text) { warnings << text; }) {}

    // Static, because it runs in the initializer list while the rig is still being built.
    static PortMap comOne(const QString& device) {
        PortMap map;
        map.setDevice(1, device);
        return map;
    }

    // The order of these members matters: each is built from ones above it, and destruction runs
    // the other way, so the port gives back its handle, record and timer while the fake still
    // exists.
    VirtualClock clock;
    FakeWinComm api;
    WinSerialPort port;
    QTemporaryDir folder;
    DiagnosticLog log;
    QStringList warnings;
    Link link;
};

}  // namespace

TEST(WinComm, DeviceNamesAsCreateFileTakesThem) {
    // Bare names get the device prefix, which CreateFile needs from COM10 upwards. Names that
    // already hold a path, with either kind of slash, pass through unchanged.
    const std::pair<const char*, const char*> paths[] = {
        {"COM1", R"(\\.\COM1)"},          {"COM12", R"(\\.\COM12)"},
        {"com3", R"(\\.\com3)"},          {R"(\\.\COM12)", R"(\\.\COM12)"},
        {"CNCA0", R"(\\.\CNCA0)"},        {R"(C:\Users\Zoë\port)", R"(C:\Users\Zoë\port)"},
        {"/dev/ttyUSB0", "/dev/ttyUSB0"},
    };
    for (const auto& [device, path] : paths) {
        EXPECT_EQ(wincomm::devicePath(QString::fromUtf8(device)), QString::fromUtf8(path))
            << device;
    }
    EXPECT_EQ(wincomm::portName(R"(\\.\com12)"), "COM12");
    // Two programs may spell the same port differently, and they must still meet at one record
    // name.
    EXPECT_EQ(wincomm::holderRecordName("com5"), wincomm::holderRecordName(R"(\\.\COM5)"));
}

TEST(WinSerialPort, OpensExclusivelyWithTheLineSettingsAndPublishesItsHolder) {
    WinRig rig(QStringLiteral("COM12"));
    ASSERT_TRUE(rig.port.open()) << rig.port.errorString().toStdString();
    EXPECT_EQ(rig.api.opened, QStringList{R"(\\.\COM12)"});
    ASSERT_EQ(rig.api.states.size(), 1u);
    EXPECT_EQ(rig.api.states.back(), wincomm::CommState{});  // 19200 8N1, no handshaking
    EXPECT_EQ(rig.api.purges, 1);
    EXPECT_EQ(rig.api.publishedName, wincomm::holderRecordName("COM12"));
    const auto holder = wincomm::parseHolderRecord(rig.api.publishedText);
    ASSERT_TRUE(holder);
    EXPECT_EQ(holder->pid, 77);
    EXPECT_EQ(holder->program, "brevantor-update.exe");

    rig.port.close();
    EXPECT_FALSE(rig.port.isOpen());
    EXPECT_EQ(rig.api.handlesOpen, 0);
    EXPECT_TRUE(rig.api.publishedRecord.expired());
}

// The system's 1 ms timer is asked for while a port is open and given back when it closes, also
// when the open fails after the handle came.
TEST(WinSerialPort, AFineTimerWhileThePortIsOpen) {
    WinRig rig;
    EXPECT_EQ(rig.api.fineTimers, 0);
    ASSERT_TRUE(rig.port.open());
    EXPECT_EQ(rig.api.fineTimers, 1);
    rig.port.close();
    EXPECT_EQ(rig.api.fineTimers, 0);
    rig.api.stateError = wincomm::kAccessDenied;  // the driver refuses the settings
    EXPECT_FALSE(rig.port.open());
    EXPECT_EQ(rig.api.fineTimers, 0);
}

TEST(WinSerialPort, LineSettingsAndHandshakingBecomeTheCommState) {
    struct Case {
        const char* settings;
        int handshaking;
        wincomm::CommState state;
    };
    // The state lists baud rate, data bits, parity and stop bits, then two flags. Parity O, E, M,
    // S becomes 1, 2, 3, 4, and stop bits 1, 1.5, 2 become 0, 1, 2. Handshaking 1 sets the last
    // flag, 2 the one before it, 3 both.
    const Case cases[] = {
        {"9600,E,7,2", 0, {9600, 7, 2, 2, false, false}},
        {"19200,O,8,1.5", 1, {19200, 8, 1, 1, false, true}},
        {"115200,M,8,1", 2, {115200, 8, 3, 0, true, false}},
        {"19200,S,8,1", 3, {19200, 8, 4, 0, true, true}},
    };
    WinRig rig;
    ASSERT_TRUE(rig.port.open());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.settings);
        ASSERT_TRUE(rig.port.setHandshaking(c.handshaking));
        ASSERT_TRUE(rig.port.setSettings(QString::fromLatin1(c.settings)));
        // The port is already open, so changes reach the driver directly; the last state must
        // carry both the handshaking and the settings.
        EXPECT_EQ(rig.api.states.back(), c.state);
    }
}

// The same open failures as on Linux, in Windows's codes: a missing port is no-device, a held
// one busy (never permission), with the holder named where another copy of the tool holds it.
TEST(WinSerialPort, OpenFailuresAreClassedAsOnLinux) {
    using diagnose::Trouble;
    const QString device = QStringLiteral("COM7");
    const QString path = QStringLiteral(R"(\\.\COM7)");
    struct Case {
        const char* name;
        std::function<void(FakeWinComm&)> arrange;
        QString portError;
        Trouble trouble;
        QString message;  // what every command says
    };
    // The case that uses this record sets no open error, so the fake itself would open the path.
    // The record alone, with a PID other than 77, must make the port refuse and the probe say
    // busy.
    const QByteArray otherCopy = wincomm::holderRecord(4242, "brevantor-update-tool.exe");
    const Case cases[] = {
        {"no such port", [&](FakeWinComm& api) { api.openErrors[path] = wincomm::kFileNotFound; },
         "COM7: The system cannot find the file specified.", Trouble::NoDevice,
         "COM7: The system cannot find the file specified. " +
             QString::fromLatin1(port_diagnosis::kNoDeviceFix)},
        {"held by another program",
         [&](FakeWinComm& api) { api.openErrors[path] = wincomm::kAccessDenied; },
         "COM7: Access is denied.", Trouble::Busy,
         "COM7 is held by another program, and the system does not say which: close the "
         "program that uses it (a terminal, another service tool), then try again."},
        {"held by another copy of the tool",
         [&](FakeWinComm& api) { api.records[wincomm::holderRecordName(device)] = otherCopy; },
         "COM7: Access is denied.", Trouble::Busy,
         "COM7 is held by brevantor-update-tool.exe (PID 4242): close that program, then try "
         "again."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinRig rig(device);
        c.arrange(rig.api);
        EXPECT_FALSE(rig.port.open());
        EXPECT_FALSE(rig.port.isOpen());
        EXPECT_EQ(rig.port.errorString(), c.portError);
        // The error string alone cannot name the holder; the probe looks at the device separately
        // and supplies what the message and the diagnosis are chosen from.
        const port_diagnosis::DeviceState state = wincomm::probe(device, rig.api);
        EXPECT_EQ(port_diagnosis::openFailureText(device, rig.port.errorString(), state),
                  c.message);
        const diagnose::Diagnosis diagnosis = diagnose::judge({device, state, {}, {}});
        EXPECT_EQ(diagnosis.trouble, c.trouble);
        // Covers the probe as well as the failed open: neither may keep a handle.
        EXPECT_EQ(rig.api.handlesOpen, 0);
    }
}

TEST(WinSerialPort, ProbeTellsAFreePortAFileAndItsOwnRecordApart) {
    VirtualClock clock;
    FakeWinComm api(clock);
    port_diagnosis::DeviceState free = wincomm::probe("COM3", api);
    EXPECT_TRUE(free.exists && free.serial && !free.busy);
    EXPECT_EQ(api.handlesOpen, 0);

    api.commDevice = false;
    const port_diagnosis::DeviceState file = wincomm::probe(R"(C:\Users\Zoë\notes.txt)", api);
    EXPECT_TRUE(file.exists);
    EXPECT_FALSE(file.serial);

    // This process's own record is no other holder.
    api.commDevice = true;
    // The program name differs from the one programName gives, so it is the PID that marks the
    // record as our own.
    api.records[wincomm::holderRecordName("COM3")] = wincomm::holderRecord(77, "ourselves");
    EXPECT_FALSE(wincomm::probe("COM3", api).busy);
}

TEST(WinSerialPort, SettingsTheDriverRefusesFailTheOpen) {
    WinRig rig;
    // The path itself opens, so the failure comes with a handle in hand, and that handle has to be
    // closed again.
    rig.api.stateError = wincomm::kAccessDenied;
    EXPECT_FALSE(rig.port.open());
    EXPECT_FALSE(rig.port.isOpen());
    EXPECT_EQ(rig.port.errorString(), "COM5: Access is denied.");
    EXPECT_EQ(rig.api.handlesOpen, 0);
}

// A reply that comes byte by byte, or in two parts, ends the wait once, with its last byte:
// one blocking read for the count still missing.
TEST(WinSerialPort, AReplyWakesTheWaitOnceAtItsLastByte) {
    struct Case {
        const char* name;
        std::function<void(SimLine&, const QByteArray&)> deliver;
    };
    const Case cases[] = {
        {"whole", [](SimLine& line, const QByteArray& reply) { line.schedule(reply, 6ms); }},
        {"byte by byte",
         [](SimLine& line, const QByteArray& reply) { line.scheduleBytewise(reply, 2ms, 1ms); }},
        {"in two parts",
         [](SimLine& line, const QByteArray& reply) { line.scheduleSplit(reply, 1, 2ms, 9ms); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinRig rig;
        ASSERT_TRUE(rig.port.open());
        // Mutes the model from the first request on, so the only bytes that arrive are those the
        // case delivers.
        rig.api.rtu.faults().silentFrom = 1;
        const QByteArray reply = hex("02601262");
        // Scheduled before the request goes out, with the first byte 2 ms away at the earliest.
        // Byte by byte, the four arrive after 2, 3, 4 and 5 ms.
        c.deliver(rig.api.line(), reply);
        const Link::Reply got = rig.link.Transact(readFrame(0x005FF0), 4, 1);
        EXPECT_EQ(got.how, Link::Exchange::Replied);
        EXPECT_EQ(got.bytes, reply);
        // A port that woke at each byte would leave several shorter reads here instead of one for
        // all four.
        ASSERT_EQ(rig.api.blockingReads.size(), 1u);
        EXPECT_EQ(rig.api.blockingReads.front().size, 4u);
        EXPECT_LE(milliseconds(rig.api.blockingReads.front().totalTimeout), Link::kWaitSlice);
        EXPECT_TRUE(rig.warnings.isEmpty()) << rig.warnings.join('\n').toStdString();
    }
}

TEST(WinSerialPort, AnRtuThatSaysNothingTimesOutInVirtualTime) {
    WinRig rig;
    ASSERT_TRUE(rig.port.open());
    rig.api.rtu.faults().silentFrom = 1;
    const auto start = rig.clock.now();
    const Link::Reply reply = rig.link.Transact(readFrame(0x005FF0), 4, 1);
    EXPECT_EQ(reply.how, Link::Exchange::TimedOut);
    EXPECT_GE(rig.clock.now() - start, 1s);
    // The extra slice leaves room for a last wait that began just before the time was up. All of
    // this passes on the virtual clock, not in real seconds.
    EXPECT_LE(rig.clock.now() - start, 2s + Link::kWaitSlice);
    EXPECT_TRUE(reply.sent);
    EXPECT_EQ(reply.received, 0);
    for (const auto& read : rig.api.blockingReads) {
        EXPECT_LE(milliseconds(read.totalTimeout), Link::kWaitSlice);
    }
}

// The simulated RTU answers the real frames through the Windows port, exchange after exchange.
TEST(WinSerialPort, ExchangesWithTheSimulatedRtu) {
    WinRig rig;
    ASSERT_TRUE(rig.port.open());
    for (const std::uint32_t address : {0x005FF0u, 0x003FFCu, 0x003FFEu}) {
        const Link::Reply reply = rig.link.Transact(readFrame(address), 4, 1);
        EXPECT_EQ(reply.how, Link::Exchange::Replied);
        EXPECT_EQ(reply.bytes.left(1), QByteArray(1, char(rtu::kStx)));
    }
    // One request for each exchange, so no reply came only after a repeat.
    EXPECT_EQ(rig.api.rtu.requests().size(), 3u);
    EXPECT_TRUE(rig.link.lineClean(Link::Clean::StaysQuiet));
}

// A pulled adapter fails the calls on the open handle: the exchange fails, the port is closed
// and says so, and the link knows the port is lost.
TEST(WinSerialPort, ADeviceGoneMidOperationLosesThePort) {
    struct Case {
        const char* name;
        std::function<void(FakeWinComm&)> pull;
    };
    const Case cases[] = {
        {"read", [](FakeWinComm& api) { api.readError = wincomm::kBadCommand; }},
        {"write", [](FakeWinComm& api) { api.writeError = wincomm::kDeviceRemoved; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WinRig rig;
        ASSERT_TRUE(rig.port.open());
        // Pulled only after the open, so the error strikes a handle that was working.
        c.pull(rig.api);
        EXPECT_EQ(rig.link.Transact(readFrame(0x005FF0), 4, 1).how, Link::Exchange::PortFailure);
        EXPECT_FALSE(rig.port.isOpen());
        EXPECT_TRUE(rig.link.portLost());
        // One warning with the same words, though the two cases fail in different calls with
        // different codes.
        EXPECT_EQ(rig.warnings, QStringList{"COM5: device disconnected"});
        EXPECT_EQ(rig.api.handlesOpen, 0);
        EXPECT_TRUE(rig.api.publishedRecord.expired());
    }
}

TEST(WinSerialPort, AWriteTheLineHoldsBackFailsAndKeepsThePort) {
    WinRig rig;
    ASSERT_TRUE(rig.port.open());
    // The call reports success with three bytes missing, so the port can notice only by comparing
    // the counts.
    rig.api.writeShortBy = 3;
    EXPECT_FALSE(rig.port.write(readFrame(0x005FF0)));
    EXPECT_EQ(rig.port.errorString(), "COM5: Write timed out");
    EXPECT_TRUE(rig.port.isOpen());
}

TEST(WinSerialPort, WaitForInputEndsAtOneNewByteOrWhenTheTimeIsUp) {
    WinRig rig;
    ASSERT_TRUE(rig.port.open());
    const auto start = rig.clock.now();
    rig.port.waitForInput(15ms);
    EXPECT_EQ(rig.clock.now() - start, 15ms);
    EXPECT_EQ(rig.port.bytesWaiting(), 0);

    // Due at 15 + 4 = 19 ms and 15 + 7 = 22 ms after the start.
    rig.api.line().scheduleBytewise(hex("0102"), 4ms, 3ms);
    rig.port.waitForInput(15ms);
    EXPECT_EQ(rig.clock.now() - start, 19ms);
    EXPECT_EQ(rig.port.bytesWaiting(), 1);
    // Bytes the caller has not counted yet end the wait at once.
    rig.port.waitForCount(2, 15ms);
    // The wait for two bytes ends with the second one, not at its own limit of 19 + 15 = 34 ms.
    EXPECT_EQ(rig.clock.now() - start, 22ms);
    // The last count the caller saw was 1 and two bytes are there now, so no time passes.
    rig.port.waitForInput(15ms);
    EXPECT_EQ(rig.clock.now() - start, 22ms);
    EXPECT_EQ(rig.port.readAll(), hex("0102"));
}

// Where Linux asks the driver for low latency, Windows can only name the driver's setting.
TEST(WinSerialPort, NamesTheFtdiLatencyTimerOncePerStart) {
    WinRig rig;
    rig.api.adapterFacts = {QStringLiteral("0403:6001"), QStringLiteral("FTDIBUS"), 16,
                            std::nullopt};
    QStringList warnings;
    rig.port.setWarningHandler([&warnings](const QString& text) { warnings << text; });
    // The same port object opens twice, and the second open must stay silent.
    for (int open = 0; open < 2; ++open) {
        ASSERT_TRUE(rig.port.open());
        rig.port.close();
    }
    ASSERT_EQ(warnings.size(), 1);
    for (const char* part : {"COM5", "16 ms", "Device Manager", "Latency Timer (msec)"}) {
        EXPECT_TRUE(warnings.first().contains(QLatin1String(part))) << part;
    }
    // The description is still available after the port has closed.
    EXPECT_EQ(rig.port.adapterText(), "USB adapter 0403:6001, driver FTDIBUS, latency timer 16 ms");

    // The same adapter with its timer at 1 ms gives no reason to warn.
    WinRig quick;
    quick.api.adapterFacts = {QStringLiteral("0403:6001"), QStringLiteral("FTDIBUS"), 1,
                              std::nullopt};
    QStringList none;
    quick.port.setWarningHandler([&none](const QString& text) { none << text; });
    ASSERT_TRUE(quick.port.open());
    EXPECT_TRUE(none.isEmpty());
    EXPECT_TRUE(WinRig().port.adapterText().isEmpty());
}
