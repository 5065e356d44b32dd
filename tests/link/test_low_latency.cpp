/*
 * Checks how a serial port is asked for low latency and when a refusal turns into a warning. A
 * fake driver holds canned ioctl results and a canned latency_timer, and hands them out through
 * the callbacks of a low_latency::System while recording the flags set and the files written. One
 * test passes that System to low_latency::request over a table of outcomes. The other gives it to
 * a TtySerialPort opened twice on a pseudo-terminal, then repeats the opening with the port's own
 * system calls. The tests are built on Linux alone.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFileInfo>
#include <map>

#include "link/LowLatency_linux.h"
#include "link/TtySerialPort_linux.h"

#if defined(__linux__)
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

namespace {
// A driver and a sysfs as a case describes them, recording what the tool asked of them.
struct FakeDriver {
    // Lets a case give errors, flags and timer in one row of the table. The errors are errno
    // values and 0 stands for success.
    FakeDriver(int getError_, int setError_, int flags_, std::optional<QByteArray> timer_,
               bool timerWritable_ = false)
        : getError(getError_),
          setError(setError_),
          flags(flags_),
          timer(std::move(timer_)),
          timerWritable(timerWritable_) {}

    int getError = 0;
    int setError = 0;
    int flags = 0;
    std::optional<QByteArray> timer;  // latency_timer's content, nothing when there is none
    bool timerWritable = false;

    // Counts refused attempts too, since it goes up before setError is returned.
    int sets = 0;
    int flagsSet = 0;
    std::map<QString, QByteArray> written;

    // The callbacks hold this driver's address, so the driver must outlive the System, and a copy
    // made later would still record into the driver that built it.
    low_latency::System system() {
        low_latency::System s;
        // The error number is the return value itself, not -1 with errno set. The descriptor is
        // ignored, which is why a case can pass any number for it.
        s.ioctl = [this](int, unsigned long request, void* argument) {
            auto* serial = static_cast<serial_struct*>(argument);
            if (request == TIOCGSERIAL) {
                serial->flags = flags;
                return getError;
            }
            EXPECT_EQ(request, static_cast<unsigned long>(TIOCSSERIAL));
            ++sets;
            flagsSet = serial->flags;
            return setError;
        };
        // The path check fits ttyUSB0 alone; a test on another device has to replace this
        // callback.
        s.readFile = [this](const QString& path) {
            EXPECT_EQ(path, QStringLiteral("/sys/class/tty/ttyUSB0/device/latency_timer"));
            return timer;
        };
        // A refused write leaves the map empty, so its size tells whether the timer was lowered.
        s.writeFile = [this](const QString& path, const QByteArray& content) {
            if (timerWritable) {
                written[path] = content;
            }
            return timerWritable;
        };
        return s;
    }
};

struct LatencyCase {
    const char* name;
    FakeDriver driver;
    int sets;
    bool timerWritten;
    bool warns;
};
}  // namespace

TEST(LowLatency, RequestAndFallBack) {
    // Both drivers give their flags but refuse the change with EPERM, so the timer decides. At 16
    // it has to be lowered: the first refuses the write and a warning follows, the second takes it
    // and the request stays silent.
    const FakeDriver refused16{0, EPERM, 0, QByteArray("16\n")};
    const FakeDriver refusedWritable{0, EPERM, 0, QByteArray("16\n"), true};
    // ENOTTY and EINVAL from TIOCGSERIAL end the request quietly even with the timer at 16, while
    // EIO goes on to the timer and warns. A timer that is absent, not a number or already 1 gives
    // no warning.
    const std::vector<LatencyCase> cases{
        {"pseudo-terminal", FakeDriver{ENOTTY, 0, 0, QByteArray("16\n")}, 0, false, false},
        {"no serial information", FakeDriver{EINVAL, 0, 0, QByteArray("16\n")}, 0, false, false},
        {"taken", FakeDriver{0, 0, ASYNC_SPD_HI, QByteArray("16\n")}, 1, false, false},
        {"already low latency", FakeDriver{0, 0, ASYNC_LOW_LATENCY, QByteArray("16\n")}, 0, false,
         false},
        {"refused, timer not writable", refused16, 1, false, true},
        {"refused, timer lowered", refusedWritable, 1, true, false},
        {"refused, timer at 1 ms", FakeDriver{0, EPERM, 0, QByteArray("1\n")}, 1, false, false},
        {"refused, no timer", FakeDriver{0, EPERM, 0, std::nullopt}, 1, false, false},
        {"refused, unreadable timer", FakeDriver{0, EPERM, 0, QByteArray("fast\n")}, 1, false,
         false},
        {"serial information failed, timer not writable", FakeDriver{EIO, 0, 0, QByteArray("16\n")},
         0, false, true},
    };
    // Taken by value because the driver records into itself and the table is const; the callbacks
    // then point at this copy, the one inspected below.
    for (LatencyCase c : cases) {
        SCOPED_TRACE(c.name);
        const QString warning =
            low_latency::request(7, QStringLiteral("ttyUSB0"), c.driver.system());
        EXPECT_EQ(c.driver.sets, c.sets);
        // flagsSet means something only after a TIOCSSERIAL, so it is left alone when none is
        // expected.
        if (c.sets) {
            EXPECT_TRUE(c.driver.flagsSet & ASYNC_LOW_LATENCY);
            EXPECT_EQ(c.driver.flagsSet & ~ASYNC_LOW_LATENCY, c.driver.flags);  // others kept
        }
        EXPECT_EQ(c.driver.written.size(), c.timerWritten ? 1u : 0u);
        if (c.timerWritten) {
            EXPECT_EQ(c.driver.written.begin()->second, QByteArray("1"));
        }
        EXPECT_EQ(!warning.isEmpty(), c.warns) << warning.toStdString();
        if (c.warns) {
            EXPECT_TRUE(warning.contains(QStringLiteral("ttyUSB0")));
            EXPECT_TRUE(warning.contains(QStringLiteral("16 ms")));
            EXPECT_TRUE(warning.contains(QStringLiteral("Troubleshooting")));
            EXPECT_TRUE(warning.contains(
                QStringLiteral("echo 1 | sudo tee /sys/class/tty/ttyUSB0/device/latency_timer")));
        }
    }
}

// The real port asks on every open, but the operator hears of a slow adapter once per start; a
// pseudo-terminal stands in for the adapter, the driver is the fake.
TEST(LowLatency, TtySerialPortWarnsOncePerStartAndStillOpens) {
    // O_NOCTTY keeps the terminal from becoming the test's controlling one. It must be granted and
    // unlocked before its other end can be opened.
    const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0) {
        GTEST_SKIP() << "no pseudo-terminals here";
    }
    const QString device = QString::fromLocal8Bit(::ptsname(master));
    FakeDriver driver{0, EPERM, 0, QByteArray("16\n")};
    low_latency::System system = driver.system();
    // The pseudo-terminal has another name than ttyUSB0, so the path check in the driver's own
    // readFile would fail. It is replaced before the port receives the System.
    system.readFile = [&driver](const QString&) { return driver.timer; };
    PortMap map;
    map.setDevice(1, device);
    TtySerialPort port(map, system);
    QStringList warnings;
    port.setWarningHandler([&warnings](const QString& text) { warnings << text; });
    for (int open = 0; open < 2; ++open) {
        ASSERT_TRUE(port.open()) << port.errorString().toStdString();
        EXPECT_TRUE(port.isOpen());
        port.close();
    }
    // Two openings make two requests but one warning: the port keeps asking and remembers that it
    // has warned.
    EXPECT_EQ(driver.sets, 2);
    ASSERT_EQ(warnings.size(), 1);
    EXPECT_TRUE(warnings.first().contains(QFileInfo(device).fileName()));

    // The real system call on a pseudo-terminal: silent, and the port opens.
    TtySerialPort real(map);
    QStringList realWarnings;
    real.setWarningHandler([&realWarnings](const QString& text) { realWarnings << text; });
    ASSERT_TRUE(real.open()) << real.errorString().toStdString();
    real.close();
    EXPECT_TRUE(realWarnings.isEmpty());
    ::close(master);
}

#endif
