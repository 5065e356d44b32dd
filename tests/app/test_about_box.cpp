/*
 * Opens the About box through the last menu of the menu bar and compares its text with the
 * version, the file places of the rig and the machine policy in force. The first test expects the
 * whole text under a policy that sets nothing; the second sets two policy values and checks the
 * parts that must then change. Triggering the action returns while the box is open, so each test
 * looks the box up by object name and closes it itself.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QSettings>
#include <QTemporaryDir>

#include "MainWindow.h"
#include "Version.h"
#include "WindowRig.h"
#include "testsupport/TestPolicy.h"

TEST(AboutBox, HelpAboutTellsTheVersionAndWhereTheToolKeepsItsFiles) {
    WindowRig rig;
    MainWindow& window = rig.window;
    const QTemporaryDir& folder = rig.folder;

    const QList<QAction*> menus = window.menuBar()->actions();
    ASSERT_FALSE(menus.isEmpty());
    QMenu* help = menus.last()->menu();
    ASSERT_NE(help, nullptr);
    EXPECT_EQ(help->objectName().toStdString(), "mnuHelp");
    EXPECT_EQ(help->title().toStdString(), "&Help");
    ASSERT_EQ(help->actions().size(), 1);
    QAction* about = help->actions().first();
    EXPECT_EQ(about->objectName().toStdString(), "mnuAbout");
    EXPECT_EQ(about->text().toStdString(), "&About");

    // The box does not block: operations and menus go on while it is open.
    about->trigger();
    auto* box = window.findChild<QMessageBox*>(QStringLiteral("frmAbout"));
    ASSERT_NE(box, nullptr);
    EXPECT_TRUE(box->isVisible());
    EXPECT_EQ(box->windowTitle(), kApplicationTitle);
    // The text is compared whole, so a changed line, space or order fails here; the paths go
    // through toNativeSeparators because the box shows them in the platform's form.
    const QString expected =
        QStringLiteral(
            "Brevantor System Update Tool, version %1\n\nDiagnostic log: %2\n"
            "Recovery file: %3\nService history: %4\nStored settings: %5\n\n"
            "Machine policy: %6\n  nothing set")
            .arg(QLatin1String(kProgramVersion),
                 QDir::toNativeSeparators(folder.filePath(QStringLiteral("LogFile.txt"))),
                 QDir::toNativeSeparators(
                     folder.filePath(QStringLiteral("ConfigRecovery-sim-COM1.txt"))),
                 QDir::toNativeSeparators(rig.historyPath()),
                 QDir::toNativeSeparators(QSettings().fileName()),
                 TestPolicy::path() + QStringLiteral(" (test)"));
    EXPECT_EQ(box->text().toStdString(), expected.toStdString());
    box->close();
}

// Under a policy that pins the store the window records there, and About says so.
TEST(AboutBox, HelpAboutShowsTheMachinePolicyAndThePinnedStore) {
    QTemporaryDir shared;
    const QString pinned = shared.filePath(QStringLiteral("ServiceHistory.sqlite"));
    // The policy is set before the rig builds its window, and as a local declared earlier it is
    // also destroyed after the rig.
    const TestPolicy policy({{policy::kApprovalRequired, true}, {policy::kHistoryPath, pinned}});
    WindowRig rig;
    rig.window.menuBar()->actions().last()->menu()->actions().first()->trigger();
    auto* box = rig.window.findChild<QMessageBox*>(QStringLiteral("frmAbout"));
    ASSERT_NE(box, nullptr);
    const QString text = box->text();
    EXPECT_TRUE(text.contains(
        QStringLiteral("Service history: %1\n").arg(QDir::toNativeSeparators(pinned))))
        << text.toStdString();
    // The text must end here, so a third policy line after these two would fail.
    EXPECT_TRUE(text.endsWith(QStringLiteral("\n  Approval/Required = true\n  History/Path = %1")
                                  .arg(QDir::toNativeSeparators(pinned))))
        << text.toStdString();
    box->close();
}
