#include <gtest/gtest.h>

#include <QDir>
#include <QTemporaryDir>
#include <memory>

#include "link/Link.h"
#include "sim/VirtualClock.h"

namespace {
// A port with no device whose warnings the test raises, as the Qt adapter raises its slow
// adapter warning; it tells whether a handler is wired.
class WarningPort final : public SerialPortBase {
public:
    using SerialPortBase::warn;

    void setWarningHandler(Warn warn) override {
        wired = static_cast<bool>(warn);
        SerialPortBase::setWarningHandler(std::move(warn));
    }

    bool isOpen() const override { return false; }
    bool open() override { return fail(QStringLiteral("no device")); }
    void close() override {}
    QString deviceName() const override { return QStringLiteral("test:COM1"); }
    bool write(const QByteArray&) override { return fail(portNotOpenText()); }
    qint64 bytesWaiting() override { return -1; }
    QByteArray readAll() override { return {}; }
    void waitForInput(std::chrono::milliseconds) override {}

    bool wired = false;
};
}  // namespace

// The front end wires only the link's warning; the log's trouble and the port's own warnings
// reach it while the link lives, and nothing of the link is called once it is gone.
TEST(LinkWarnings, LogAndPortWarnThroughTheLinkOnlyWhileItLives) {
    QTemporaryDir dir;
    // A folder where the file should be: every line is trouble.
    const QString path = dir.filePath(QStringLiteral("LogFile.txt"));
    ASSERT_TRUE(QDir().mkpath(path));
    DiagnosticLog log(path);
    WarningPort port;
    VirtualClock clock;
    QStringList warnings;

    // On the heap, so that a handler left pointing at it is a use after free to the sanitizer.
    auto link = std::make_unique<Link>(port, clock, log,
                                       [&warnings](const QString& text) { warnings << text; });
    EXPECT_TRUE(port.wired);
    port.warn(QStringLiteral("slow adapter"));
    log.writeLine(QStringLiteral("tx: 2 "));
    ASSERT_EQ(warnings.size(), 2);
    EXPECT_EQ(warnings[0], QStringLiteral("slow adapter"));
    EXPECT_TRUE(warnings[1].contains(QDir::toNativeSeparators(path)));

    link.reset();
    EXPECT_FALSE(port.wired);
    port.warn(QStringLiteral("slow adapter"));
    // Opening reports its trouble anew.
    EXPECT_FALSE(log.openForAppend());
    log.writeLine(QStringLiteral("tx: 2 "));
    EXPECT_EQ(warnings.size(), 2);
}
