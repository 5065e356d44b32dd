#include <gtest/gtest.h>

#include <QApplication>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "Version.h"
#include "policy/MachinePolicy.h"
#include "testsupport/CountingSleep.h"

int main(int argc, char** argv) {
    // Each test process gets its own home, so stored settings never cross between processes
    // that run side by side, nor touch the user's own.
    QTemporaryDir home;
    qputenv("HOME", home.path().toLocal8Bit());
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QStandardPaths::setTestModeEnabled(true);
    // Nor does the machine's own policy count: the tests in the process and the programs they
    // start read one in that home, which is not there until a test writes it.
    const QString policyPath = home.filePath(QStringLiteral("policy.conf"));
    policy::setLocationForTests(
        policy::Location{policyPath, QSettings::IniFormat, policyPath + QStringLiteral(" (test)")});
    qputenv("BREVANTOR_TEST_POLICY", policyPath.toLocal8Bit());
    // The tests run as on a computer that can be kept awake; the seam's own tests hand in
    // theirs. The programs they start ask the system, as installed.
    SleepInhibitor::replaceForTests([] { return std::make_unique<CountingSleep>(); });
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
    QApplication::setApplicationName(QString::fromLatin1(kApplicationName));
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
