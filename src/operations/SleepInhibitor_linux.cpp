/*
 * Keeps a Linux computer awake by asking logind over the system bus for an inhibitor lock. The
 * reply carries a file descriptor, which moves into the returned hold, so the lock's lifetime is
 * that of the hold object.
 */
#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusUnixFileDescriptor>

#include "operations/SleepInhibitor.h"

namespace {
// The call blocks the calling thread, so this bounds the wait for logind to five seconds.
constexpr int kCallTimeoutMs = 5000;

// logind holds the lock while the descriptor it handed out stays open; the descriptor object
// closes its copy when it goes.
class LogindHold final : public SleepHold {
public:
    explicit LogindHold(QDBusUnixFileDescriptor descriptor) : m_descriptor(std::move(descriptor)) {}

private:
    QDBusUnixFileDescriptor m_descriptor;
};

class LogindInhibitor final : public SleepInhibitor {
public:
    std::unique_ptr<SleepHold> hold(QString* problem) override {
        QDBusConnection bus = QDBusConnection::systemBus();
        if (!bus.isConnected()) {
            *problem = QStringLiteral("no system bus: %1").arg(bus.lastError().message());
            return nullptr;
        }
        QDBusMessage call = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
            QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
        // A "block" lock prevents sleep for as long as it is held, whereas a "delay" lock would
        // only postpone it for a short time.
        call << QStringLiteral("sleep:idle") << QCoreApplication::applicationName()
             << QStringLiteral("An RTU is being changed") << QStringLiteral("block");
        const QDBusReply<QDBusUnixFileDescriptor> reply =
            bus.call(call, QDBus::Block, kCallTimeoutMs);
        // A reply of the right type can still hold an invalid descriptor, which would hold no
        // lock.
        if (!reply.isValid() || !reply.value().isValid()) {
            *problem = QStringLiteral("logind refused: %1").arg(reply.error().message());
            return nullptr;
        }
        return std::make_unique<LogindHold>(reply.value());
    }
};
}  // namespace

std::unique_ptr<SleepInhibitor> systemSleepInhibitor() {
    return std::make_unique<LogindInhibitor>();
}
