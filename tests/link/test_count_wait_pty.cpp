// The real port's wait for a whole reply, over a pseudo-terminal whose other end the test
// writes as the RTU would.

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <memory>

#include "link/Clock.h"
#include "link/DiagnosticLog.h"
#include "link/Link.h"
#include "link/PortMap.h"
#include "link/TtySerialPort_linux.h"

#if defined(__linux__)
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <thread>
#endif

using namespace std::chrono_literals;

namespace {

#if defined(__linux__)

QByteArray fromHex(const char* text) {
    return QByteArray::fromHex(QByteArray(text));
}

// Moves on with every look, so that a time-out of seconds passes in a few real slices.
class SteppingClock final : public Clock {
public:
    std::chrono::milliseconds now() const override { return m_now += 50ms; }

private:
    mutable std::chrono::milliseconds m_now{1'000'000};
};

class CountWaitPty : public testing::Test {
protected:
    void SetUp() override {
        m_master = ::posix_openpt(O_RDWR | O_NOCTTY);
        if (m_master < 0 || ::grantpt(m_master) != 0 || ::unlockpt(m_master) != 0) {
            GTEST_SKIP() << "no pseudo-terminals on this machine";
        }
        const QString device = QString::fromLocal8Bit(::ptsname(m_master));
        // Opened before the port, which then locks others out: termios belongs to the device,
        // so this descriptor shows what the port leaves set, and how much the kernel holds.
        m_observer = ::open(::ptsname(m_master), O_RDWR | O_NOCTTY);
        ASSERT_GE(m_observer, 0);
        PortMap map;
        map.setDevice(1, device);
        m_port = std::make_unique<TtySerialPort>(map, low_latency::System{});
        ASSERT_TRUE(m_port->open()) << m_port->errorString().toStdString();
        m_before = wakeCount();
    }
    void TearDown() override {
        m_port.reset();
        if (m_observer >= 0) {
            ::close(m_observer);
        }
        if (m_master >= 0) {
            ::close(m_master);
        }
    }

    // The RTU's side sends; returns once the kernel holds it for the port, so that no test
    // depends on how soon the pseudo-terminal passes bytes on.
    void send(const QByteArray& bytes) {
        const int before = held();
        ASSERT_EQ(::write(m_master, bytes.constData(), size_t(bytes.size())), bytes.size());
        for (int i = 0; i < 10'000 && held() < before + bytes.size(); ++i) {
            std::this_thread::sleep_for(1ms);
        }
        ASSERT_EQ(held(), before + bytes.size());
    }
    int held() const {
        int count = 0;
        return ::ioctl(m_observer, FIONREAD, &count) == 0 ? count : -1;
    }
    int wakeCount() const {
        termios line{};
        return ::tcgetattr(m_observer, &line) == 0 ? line.c_cc[VMIN] : -1;
    }
    QByteArray sentToRtu() {
        QByteArray bytes(64, Qt::Uninitialized);
        const ssize_t got = ::read(m_master, bytes.data(), size_t(bytes.size()));
        return bytes.first(got > 0 ? got : 0);
    }

    int m_master = -1;
    int m_observer = -1;
    std::unique_ptr<TtySerialPort> m_port;
    int m_before = -1;
};

// A reply that comes a byte at a time ends the wait once, with its last byte, whatever part
// of it was taken in before. A wait cut short leaves the device waking at a single byte; a
// whole reply leaves it at the count, ready for the next reply, until a wait for input, which
// a single byte must end.
TEST_F(CountWaitPty, TheWaitEndsWithTheWholeReply) {
    send(fromHex("06"));
    m_port->waitForCount(2, 50ms);
    EXPECT_EQ(m_port->bytesWaiting(), 1);  // a wait that ran out takes in what came
    EXPECT_EQ(wakeCount(), m_before);

    std::thread rtu([this] {
        for (const char* byte : {"02", "01", "01"}) {
            std::this_thread::sleep_for(5ms);
            const QByteArray bytes = fromHex(byte);
            static_cast<void>(::write(m_master, bytes.constData(), 1));
        }
    });
    m_port->waitForCount(4, 60s);
    EXPECT_EQ(m_port->bytesWaiting(), 4);
    rtu.join();
    EXPECT_EQ(m_port->readAll(), fromHex("06020101"));
    EXPECT_EQ(wakeCount(), 3);

    send(fromHex("06"));
    m_port->waitForInput(10s);  // the byte is there already: only a raised count would sleep
    EXPECT_EQ(m_port->bytesWaiting(), 1);
    EXPECT_EQ(wakeCount(), m_before);
}

// Between operations the window's event loop reads the port; once the operation settles it,
// a single stray byte reaches the buffer, where the next exchange finds it stale.
TEST_F(CountWaitPty, ASettledPortHearsEveryByteAgain) {
    send(fromHex("06020101"));
    m_port->waitForCount(4, 10s);
    ASSERT_EQ(m_port->readAll(), fromHex("06020101"));
    ASSERT_EQ(wakeCount(), 4);

    m_port->settle();
    EXPECT_EQ(wakeCount(), m_before);
    send(fromHex("02"));
    for (QDeadlineTimer most(10s); m_port->bytesWaiting() == 0 && !most.hasExpired();) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(m_port->bytesWaiting(), 1);
}

// Whatever the wait left with the kernel is read and logged when the exchange ends, whole or
// cut short or too long.
TEST_F(CountWaitPty, EveryByteThatCameIsLogged) {
    struct Case {
        const char* sent;
        Link::Exchange result;
        const char* rxLine;
        bool countLeftRaised;
    };
    const Case cases[] = {
        {"06020101", Link::Exchange::Replied, "\"rx: 6 2 1 1 \"\r\n", true},
        {"0602", Link::Exchange::TimedOut, "\"rx: 6 2 \"\r\n", false},
        {"06020101", Link::Exchange::Replied, "\"rx: 6 2 1 1 \"\r\n", true},
        {"0602010106", Link::Exchange::TimedOut, "\"rx: 6 2 1 1 6 \"\r\n", false},
    };
    QTemporaryDir folder;
    for (const Case& c : cases) {
        DiagnosticLog log(folder.filePath(QStringLiteral("LogFile.txt")));
        log.startNew();
        SteppingClock clock;
        Link link(*m_port, clock, log, {});
        send(fromHex(c.sent));
        const Link::Reply reply = link.Transact(fromHex("020306005FF058"), 4, 1);
        EXPECT_EQ(reply.how, c.result) << c.sent;
        EXPECT_EQ(sentToRtu(), fromHex("020306005FF058")) << c.sent;
        QFile file(log.path());
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll().endsWith("\"tx: 2 3 6 0 5F F0 58 \"\r\n" + QByteArray(c.rxLine) +
                                            "\r\n"))
            << c.sent;
        EXPECT_TRUE(reply.bytes.startsWith(fromHex("0602"))) << c.sent;
        EXPECT_EQ(held(), 0) << c.sent;
        EXPECT_EQ(wakeCount(), c.countLeftRaised ? 4 : m_before) << c.sent;
    }
}

#endif

}  // namespace
