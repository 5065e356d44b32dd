// The tool's real port over a pseudo-terminal served by the simulator program.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>
#include <memory>

#include "link/Clock.h"
#include "link/DiagnosticLog.h"
#include "link/Link.h"
#include "link/PortMap.h"
#include "link/PortSelection.h"
#include "link/TtySerialPort_linux.h"
#include "rtu/RtuProtocol.h"
#include "sim/RtuModel.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"

#if defined(__linux__)
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;
using std::chrono::milliseconds;

namespace {

#if defined(__linux__)

QByteArray fromHex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

PortMap comOneAt(const QString& device) {
    PortMap map;
    map.setDevice(1, device);
    return map;
}

// Exchanges that do not test the time-out itself get the longest one in use, so that a late
// answer from a loaded machine stays an answer; they can still tell a wait that the reply ended
// (shorter than this) from one that ran into the time-out.
constexpr int kPatientSeconds = 10;
// A time-out longer than CTest gives a test: an exchange that must end at the port's loss, not
// at its time-out, ends the test in CTest's time-out when it does not.
constexpr int kBeyondTheTestSeconds = 3600;
// How long a test waits for the simulator to do something on its own (save, reappear).
constexpr milliseconds kSimulatorLimit{20'000};

// The tool's side of the line: its real port on Com 1, a wall clock, the log, the warnings.
struct ToolSide {
    ToolSide(const QString& device, const QString& logPath)
        : port(comOneAt(device)),
          log(logPath),
          link(port, clock, log, [this](const QString& text) { warnings << text; }) {
        log.startNew();
    }

    bool select() { return selectComPort(link, 1); }

    // One exchange and how long it took, which only the simulator's own delays may bound.
    struct Exchanged {
        Link::Reply reply;
        milliseconds took;
        bool failed() const { return reply.how != Link::Exchange::Replied; }
        QByteArray head(int count) const { return reply.bytes.left(count); }
    };
    Exchanged transact(const QByteArray& request, int expectedLength,
                       int timeoutSeconds = kPatientSeconds) {
        const auto start = clock.now();
        const Link::Reply reply = link.Transact(request, expectedLength, timeoutSeconds);
        return {reply, duration_cast<milliseconds>(clock.now() - start)};
    }

    QByteArray logBytes() {
        QFile file(log.path());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    TtySerialPort port;
    SteadyClock clock;
    DiagnosticLog log;
    QStringList warnings;
    Link link;
};

class PtyEndToEnd : public testing::Test {
protected:
    void SetUp() override {
        REQUIRE_PTY();
        ASSERT_TRUE(m_folder.isValid());
    }

    // The simulator with these arguments and the tool's port selected on its device.
    std::unique_ptr<ToolSide> connect(const QStringList& arguments) {
        m_sim = std::make_unique<SimProcess>(arguments);
        if (m_sim->devicePath().isEmpty()) {
            ADD_FAILURE() << m_sim->failure().toStdString();
            return nullptr;
        }
        auto tool = attach(m_sim->devicePath());
        return tool && tool->select() ? std::move(tool) : nullptr;
    }
    std::unique_ptr<ToolSide> attach(const QString& device) {
        return std::make_unique<ToolSide>(device, m_folder.filePath(QStringLiteral("LogFile.txt")));
    }
    QString path(const char* name) const { return m_folder.filePath(QLatin1String(name)); }

    QTemporaryDir m_folder;
    std::unique_ptr<SimProcess> m_sim;
};

struct ReadCase {
    std::uint32_t address;
    const char* reply;
    const char* txLine;
    const char* rxLine;
};

TEST_F(PtyEndToEnd, ReadWordExchangesGiveTheSimulatedSettingsAndLogThem) {
    auto tool =
        connect({QStringLiteral("--mac"), QStringLiteral("00:60:35:AB:CD:EF"),
                 QStringLiteral("--ip"), QStringLiteral("10.20.30.40"), QStringLiteral("--node"),
                 QStringLiteral("150"), QStringLiteral("--main-version"), QStringLiteral("0211"),
                 QStringLiteral("--kernel-version"), QStringLiteral("0107"),
                 QStringLiteral("--base-type"), QStringLiteral("FFFF")});
    ASSERT_TRUE(tool);
    // Choosing the open port again sets the line again; a pseudo-terminal's refusal of
    // modem-line requests must not show as a failure.
    EXPECT_TRUE(tool->select());
    EXPECT_EQ(tool->port.settings(), QStringLiteral("19200,N,8,1"));

    const ReadCase cases[] = {
        {0x005FF0, "02 60 00 62", "tx: 2 3 6 0 5F F0 58 ", "rx: 2 60 0 62 "},
        {0x005FF2, "02 AB 35 E2", "tx: 2 3 6 0 5F F2 5A ", "rx: 2 AB 35 E2 "},
        {0x005FE0, "02 14 0A 20", "tx: 2 3 6 0 5F E0 48 ", "rx: 2 14 A 20 "},
        {0x005FF6, "02 96 96 2E", "tx: 2 3 6 0 5F F6 5E ", "rx: 2 96 96 2E "},
        {0x003FFC, "02 FF FF 00", "tx: 2 3 6 0 3F FC 44 ", "rx: 2 FF FF 0 "},
        {0x003FFE, "02 07 01 0A", "tx: 2 3 6 0 3F FE 46 ", "rx: 2 7 1 A "},
        {0x03FFFC, "02 11 02 15", "tx: 2 3 6 3 FF FC 7 ", "rx: 2 11 2 15 "},
    };
    QByteArray expectedLog = "\"Brevantor Debug File\"\r\n";
    for (const ReadCase& c : cases) {
        SCOPED_TRACE(c.address);
        const auto read = tool->transact(rtu::readWordFrame(c.address), 4);
        EXPECT_FALSE(read.failed());
        EXPECT_EQ(read.head(4).toHex(' '), fromHex(c.reply).toHex(' '));
        expectedLog += QByteArray("\"") + c.txLine + "\"\r\n\"" + c.rxLine + "\"\r\n\r\n";
    }
    EXPECT_TRUE(tool->warnings.isEmpty()) << tool->warnings.join(QLatin1Char('\n')).toStdString();
    EXPECT_EQ(tool->logBytes(), expectedLog);
}

// What waiting costs each side is the benchmark's figure (upgrade_bench --parts silent).
TEST_F(PtyEndToEnd, ASilentRtuFailsTheExchangeWithAnEmptyReplyLogged) {
    auto tool = connect({QStringLiteral("--silent-from"), QStringLiteral("1")});
    ASSERT_TRUE(tool);
    EXPECT_TRUE(tool->transact(rtu::readWordFrame(rtu::kMacAddress), 4, 1).failed());
    EXPECT_TRUE(tool->warnings.isEmpty());
    EXPECT_TRUE(tool->logBytes().endsWith("\"rx: \"\r\n\r\n"));
}

TEST_F(PtyEndToEnd, LateReplyComesAfterTheTimeOut) {
    auto tool = connect({QStringLiteral("--fault"), QStringLiteral("1=late-reply")});
    ASSERT_TRUE(tool);
    const auto late = tool->transact(rtu::readWordFrame(rtu::kMacAddress), 4, 1);
    EXPECT_TRUE(late.failed());
    EXPECT_TRUE(late.reply.bytes.isEmpty());
    EXPECT_TRUE(tool->warnings.isEmpty());
}

TEST_F(PtyEndToEnd, PacingAndFlashLatencyDelayTheReplies) {
    // At 1200 baud a byte takes 8.3 ms: 7 request bytes, then 4 reply bytes, 91.7 ms in all.
    // Only the least each takes: a loaded machine makes them longer, never shorter.
    auto tool = connect({QStringLiteral("--pace"), QStringLiteral("1200"),
                         QStringLiteral("--flash-latency"), QStringLiteral("1500")});
    ASSERT_TRUE(tool);
    const auto read = tool->transact(rtu::readWordFrame(rtu::kMacAddress), 4);
    EXPECT_FALSE(read.failed());
    EXPECT_EQ(read.head(4), fromHex("02 60 00 62"));
    EXPECT_GE(read.took, 91ms);

    const auto erase = tool->transact(rtu::eraseSectorFrame(rtu::kConfigurationSectorLow), 4);
    EXPECT_FALSE(erase.failed());
    EXPECT_EQ(erase.head(4), fromHex("06 02 01 01"));
    EXPECT_GE(erase.took, 1580ms);
}

TEST_F(PtyEndToEnd, PortLossFailsTheNextExchangeWithThePortsErrorText) {
    auto tool = connect({QStringLiteral("--close-after"), QStringLiteral("1")});
    ASSERT_TRUE(tool);
    const auto first = tool->transact(rtu::readWordFrame(rtu::kMacAddress), 4);
    ASSERT_FALSE(first.failed()) << "the reply to the last request still arrives";
    EXPECT_EQ(first.head(4), fromHex("02 60 00 62"));

    EXPECT_TRUE(
        tool->transact(rtu::readWordFrame(rtu::kMacAddress), 4, kBeyondTheTestSeconds).failed());
    ASSERT_EQ(tool->warnings.size(), 1);
    EXPECT_FALSE(tool->warnings[0].isEmpty());
    EXPECT_EQ(tool->warnings[0], tool->port.errorString());
    EXPECT_FALSE(tool->port.isOpen());

    // From now on every exchange fails at once, with nothing logged.
    const QByteArray logBefore = tool->logBytes();
    EXPECT_TRUE(
        tool->transact(rtu::readWordFrame(rtu::kMacAddress), 4, kBeyondTheTestSeconds).failed());
    ASSERT_EQ(tool->warnings.size(), 2);
    EXPECT_EQ(tool->warnings[1], SerialPortBase::portNotOpenText());
    EXPECT_EQ(tool->logBytes(), logBefore);
}

TEST_F(PtyEndToEnd, ReappearedDeviceServesTheSameRtu) {
    auto tool = connect({QStringLiteral("--close-after"), QStringLiteral("1"),
                         QStringLiteral("--reappear-after"), QStringLiteral("200")});
    ASSERT_TRUE(tool);
    const auto erase = tool->transact(rtu::eraseSectorFrame(rtu::kConfigurationSectorLow), 4);
    ASSERT_FALSE(erase.failed());
    EXPECT_EQ(erase.head(4), fromHex("06 02 01 01"));
    // The device goes when the tool goes on.
    EXPECT_TRUE(tool->transact(rtu::readWordFrame(rtu::kMacAddress), 4).failed());

    const QString line = m_sim->nextLine(kSimulatorLimit);
    ASSERT_TRUE(line.startsWith(QStringLiteral("reappeared /dev/"))) << line.toStdString();
    tool.reset();
    auto again = attach(line.section(QLatin1Char(' '), 1));
    ASSERT_TRUE(again->select()) << again->warnings.join(QLatin1Char('\n')).toStdString();
    const auto read = again->transact(rtu::readWordFrame(rtu::kMacAddress), 4);
    EXPECT_FALSE(read.failed());
    EXPECT_EQ(read.head(4), fromHex("02 FF FF 00")) << "the erase before the loss holds";
}

TEST_F(PtyEndToEnd, LostDeviceIsNotOpenedAgainUnderItsName) {
    // A lost device's name can come back on another device at any moment: the next adapter
    // plugged in, the machine's next pseudo-terminal. Here the stable name leads to another RTU
    // by the time the tool finds its device gone; the tool must not carry on with that one.
    m_sim = std::make_unique<SimProcess>(
        QStringList{QStringLiteral("--close-after"), QStringLiteral("1")});
    ASSERT_FALSE(m_sim->devicePath().isEmpty()) << m_sim->failure().toStdString();
    SimProcess other;
    ASSERT_FALSE(other.devicePath().isEmpty()) << other.failure().toStdString();
    const QString name = path("rtu");
    ASSERT_TRUE(QFile::link(m_sim->devicePath(), name));
    auto tool = attach(name);
    ASSERT_TRUE(tool->select());
    ASSERT_FALSE(tool->transact(rtu::readWordFrame(rtu::kMacAddress), 4).failed());

    ASSERT_TRUE(QFile::remove(name));
    ASSERT_TRUE(QFile::link(other.devicePath(), name));
    EXPECT_TRUE(
        tool->transact(rtu::readWordFrame(rtu::kMacAddress), 4, kBeyondTheTestSeconds).failed());
    ASSERT_EQ(tool->warnings.size(), 1);
    EXPECT_EQ(tool->warnings[0], tool->port.errorString());
    EXPECT_FALSE(tool->port.isOpen());

    // The other RTU is free for whoever opens it by choice.
    auto chosen = attach(other.devicePath());
    EXPECT_TRUE(chosen->select()) << chosen->warnings.join(QLatin1Char('\n')).toStdString();
}

TEST_F(PtyEndToEnd, BytesWaitingBeforeTheOpenAreNotRead) {
    m_sim = std::make_unique<SimProcess>();
    ASSERT_FALSE(m_sim->devicePath().isEmpty()) << m_sim->failure().toStdString();
    // Another program asks and goes away before reading the answer.
    const QByteArray device = m_sim->devicePath().toLocal8Bit();
    const int other = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(other, 0);
    const QByteArray frame = rtu::readWordFrame(rtu::kBaseType);
    ASSERT_EQ(::write(other, frame.constData(), size_t(frame.size())), frame.size());
    int queued = 0;
    for (const QDeadlineTimer limit(kSimulatorLimit); queued < 4 && !limit.hasExpired();) {
        pollfd wait{other, POLLIN, 0};
        ::poll(&wait, 1, 10);
        ::ioctl(other, FIONREAD, &queued);
    }
    ::close(other);
    ASSERT_EQ(queued, 4) << "the answer waits in the device";

    auto tool = attach(m_sim->devicePath());
    ASSERT_TRUE(tool->select());
    tool->port.waitForInput(100ms);
    QCoreApplication::processEvents();
    EXPECT_EQ(tool->port.bytesWaiting(), 0);

    const auto read = tool->transact(rtu::readWordFrame(rtu::kMacAddress), 4);
    EXPECT_FALSE(read.failed());
    EXPECT_EQ(read.head(4), fromHex("02 60 00 62"));
    EXPECT_TRUE(tool->logBytes().endsWith("\"rx: 2 60 0 62 \"\r\n\r\n"));
}

// Reply bytes gathered by a modelled USB adapter reach the client in bursts: a packet of 62
// when that many have gathered, the rest when the timer runs out. What is certain whatever the
// machine's speed is an upper bound on the number of reads (a slow reader only joins bursts)
// and, with a timer far longer than the test, that nothing comes before 62 bytes have gathered.
TEST_F(PtyEndToEnd, AdapterLatencyDeliversRepliesInBursts) {
    struct Case {
        const char* latency;
        int requests;
        int mostReads;
        int leastFirstRead;
    };
    // 31 read replies are 124 bytes, two full packets; 20 are 80 bytes, a packet and a rest
    // that waits for the timer, which may also run out once while the replies come in.
    const Case cases[] = {{"60000", 31, 2, 62}, {"1000", 20, 2 + 2, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.latency);
        m_sim = std::make_unique<SimProcess>(
            QStringList{"--pace", "19200", "--adapter-latency", QString::fromLatin1(c.latency)});
        ASSERT_FALSE(m_sim->devicePath().isEmpty()) << m_sim->failure().toStdString();
        const QByteArray device = m_sim->devicePath().toLocal8Bit();
        const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        ASSERT_GE(fd, 0);
        QByteArray requests;
        QByteArray expected;
        for (int k = 0; k < c.requests; ++k) {
            requests += rtu::readWordFrame(rtu::kMacAddress);
            expected += fromHex("02 60 00 62");
        }
        ASSERT_EQ(::write(fd, requests.constData(), size_t(requests.size())), requests.size());
        QByteArray received;
        std::vector<int> reads;
        // Only a guard against a hang; the bursts are judged by their count.
        const auto giveUp = std::chrono::steady_clock::now() + 30s;
        while (received.size() < expected.size() && std::chrono::steady_clock::now() < giveUp) {
            pollfd wait{fd, POLLIN, 0};
            if (::poll(&wait, 1, 100) <= 0) {
                continue;
            }
            char buffer[512];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got > 0) {
                received.append(buffer, int(got));
                reads.push_back(int(got));
            }
        }
        ::close(fd);
        EXPECT_EQ(received, expected);
        ASSERT_FALSE(reads.empty());
        EXPECT_LE(int(reads.size()), c.mostReads);
        EXPECT_GE(reads.front(), c.leastFirstRead);
        m_sim.reset();
    }
}

// The simulator program's garbled line, as diagnose and the tool's line check meet it: the
// reply to a read of the default MAC address, each byte as two.
TEST_F(PtyEndToEnd, GarbledLineSendsEachReplyByteAsTwo) {
    m_sim = std::make_unique<SimProcess>(QStringList{QStringLiteral("--garble")});
    ASSERT_FALSE(m_sim->devicePath().isEmpty()) << m_sim->failure().toStdString();
    const QByteArray device = m_sim->devicePath().toLocal8Bit();
    const int fd = ::open(device.constData(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    const QByteArray frame = rtu::readWordFrame(rtu::kMacAddress);
    ASSERT_EQ(::write(fd, frame.constData(), size_t(frame.size())), frame.size());
    QByteArray received;
    // Only a guard against a hang; what came is judged, not when.
    for (const QDeadlineTimer limit(kSimulatorLimit); received.size() < 8 && !limit.hasExpired();) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, 100) > 0) {
            char buffer[64];
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            received.append(buffer, int(std::max<ssize_t>(got, 0)));
        }
    }
    ::close(fd);
    EXPECT_EQ(received.toHex(' '), QByteArray("80 f2 86 f0 80 f0 86 f2"));
}

TEST_F(PtyEndToEnd, ClosingAndReopeningThePortKeepsWorking) {
    auto tool = connect({});
    ASSERT_TRUE(tool);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        const auto read = tool->transact(rtu::readWordFrame(rtu::kMacAddress), 4);
        EXPECT_FALSE(read.failed());
        EXPECT_EQ(read.head(4), fromHex("02 60 00 62"));
        tool->port.close();
        ASSERT_TRUE(tool->select()) << tool->warnings.join(QLatin1Char('\n')).toStdString();
    }
    EXPECT_TRUE(tool->warnings.isEmpty());
}

TEST_F(PtyEndToEnd, ImageKeepsTheFlashBetweenRuns) {
    const QString image = path("rtu.img");
    auto tool = connect({QStringLiteral("--image"), image});
    ASSERT_TRUE(tool);
    ASSERT_TRUE(QFile::exists(image)) << "a new image is written at start";
    ASSERT_FALSE(tool->transact(rtu::eraseSectorFrame(rtu::kConfigurationSectorLow), 4).failed());

    // Saved while serving, not only at exit.
    auto macInImage = [&image] {
        QFile file(image);
        return file.open(QIODevice::ReadOnly) && file.seek(rtu::kMacAddress) ? file.read(2)
                                                                             : QByteArray();
    };
    for (const QDeadlineTimer limit(kSimulatorLimit);
         macInImage() != fromHex("FF FF") && !limit.hasExpired();) {
        QThread::msleep(10);
    }
    EXPECT_EQ(macInImage(), fromHex("FF FF"));
    tool.reset();
    EXPECT_EQ(m_sim->stop(), 0);

    // The next run starts from the image; a content option given is applied on top.
    tool = connect(
        {QStringLiteral("--image"), image, QStringLiteral("--node"), QStringLiteral("120")});
    ASSERT_TRUE(tool);
    struct Case {
        std::uint32_t address;
        const char* reply;
    };
    for (const Case& c :
         {Case{rtu::kMacAddress, "02 FF FF 00"}, Case{rtu::kNodeAddress, "02 78 78 F2"},
          Case{rtu::kBaseType, "02 00 01 03"}}) {
        EXPECT_EQ(tool->transact(rtu::readWordFrame(c.address), 4).head(4), fromHex(c.reply))
            << c.address;
    }
    tool.reset();
    EXPECT_EQ(m_sim->stop(), 0);
    QFile saved(image);
    ASSERT_TRUE(saved.open(QIODevice::ReadOnly));
    const QByteArray flash = saved.readAll();
    ASSERT_EQ(flash.size(), qsizetype(RtuModel::kFlashSize));
    EXPECT_EQ(flash.mid(rtu::kNodeAddress, 2), fromHex("78 78")) << "saved at exit";
}

#endif  // __linux__

TEST(RtuSimProgram, BadOptionValuesExitWithStatusTwo) {
    REQUIRE_PTY();
    const QStringList cases[] = {
        {QStringLiteral("--mac"), QStringLiteral("00:60:35:12:34")},
        {QStringLiteral("--ip"), QStringLiteral("10.0.0.256")},
        {QStringLiteral("--mask"), QStringLiteral("255.255.0")},
        {QStringLiteral("--node"), QStringLiteral("300")},
        {QStringLiteral("--main-version"), QStringLiteral("13")},
        {QStringLiteral("--base-type"), QStringLiteral("XYZW")},
        {QStringLiteral("--fault"), QStringLiteral("2=sometimes")},
        {QStringLiteral("--fault"), QStringLiteral("0=no-reply")},
        {QStringLiteral("--pace"), QStringLiteral("fast")},
        {QStringLiteral("--adapter-latency"), QStringLiteral("-1")},
        {QStringLiteral("--pace-spin"), QStringLiteral("soon")},
        {QStringLiteral("--reappear-after"), QStringLiteral("100")},
        {QStringLiteral("--no-such-option")},
    };
    for (const QStringList& arguments : cases) {
        SCOPED_TRACE(arguments.join(QLatin1Char(' ')).toStdString());
        const ProgramRun sim = runProgram(programs::simulator(), arguments);
        EXPECT_EQ(sim.exitCode, 2) << sim.failure.toStdString();
        EXPECT_TRUE(sim.outBytes.isEmpty());
        EXPECT_FALSE(sim.errBytes.trimmed().isEmpty());
    }
}

// Both help options print the same help, its exit status, files and examples included, and
// serve nothing: no device path comes first.
TEST(RtuSimProgram, HelpAndHelpAllPrintTheHelp) {
    REQUIRE_PTY();
    const ProgramRun help = runProgram(programs::simulator(), {QStringLiteral("--help")});
    ASSERT_EQ(help.exitCode, 0) << help.failure.toStdString();
    const ProgramRun all = runProgram(programs::simulator(), {QStringLiteral("--help-all")});
    ASSERT_EQ(all.exitCode, 0) << all.failure.toStdString();
    EXPECT_EQ(all.outBytes, help.outBytes);
    ASSERT_FALSE(all.out.isEmpty());
    EXPECT_TRUE(all.out.first().startsWith(QLatin1String("Usage: ")))
        << all.out.first().toStdString();
    for (const char* line : {"*Exit status*", "Files:", "Examples:"}) {
        EXPECT_TRUE(all.out.contains(QLatin1String(line))) << line;
    }
    EXPECT_TRUE(all.outBytes.contains("--image <FILE>"));
    EXPECT_TRUE(all.errBytes.isEmpty());
}

}  // namespace
