/*
 * Chooses between the system's sleep inhibitor and one from a replacement factory, which a mutex
 * guards.
 */
#include "operations/SleepInhibitor.h"

#include <QMutex>

namespace {
QMutex& factoryLock() {
    static QMutex lock;
    return lock;
}
SleepInhibitor::Factory& replacement() {
    static SleepInhibitor::Factory factory;
    return factory;
}
}  // namespace

std::unique_ptr<SleepInhibitor> SleepInhibitor::forThisComputer() {
    const QMutexLocker locked(&factoryLock());
    // The factory runs with the lock held, so it must not call either of these functions: the
    // mutex is not recursive.
    return replacement() ? replacement()() : systemSleepInhibitor();
}

void SleepInhibitor::replaceForTests(Factory factory) {
    const QMutexLocker locked(&factoryLock());
    replacement() = std::move(factory);
}

QString sleepNotHeldText(const QString& problem) {
    return QStringLiteral(
               "The computer cannot be kept from sleeping while the RTU is changed (%1). Keep "
               "it awake until the operation has ended.")
        .arg(problem);
}
