#include <gtest/gtest.h>

#include <QFile>
#include <QLabel>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include "MainWindow.h"
#include "WindowRig.h"
#include "approval/TrustedKeys.h"
#include "testsupport/H86.h"
#include "testsupport/ProgramRun.h"
#include "ui_frmUpdateTool.h"

namespace {
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

// The line under the file name tells a technician what the file's approval is as soon as the
// file is chosen: green, amber or red, in plain words; a refused file never reaches the RTU.
TEST(ApprovalLine, ShowsTheVerdictOfTheFileChosenBeforeStartUpgrade) {
    const QString minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (minisign.isEmpty()) {
        GTEST_SKIP() << "no minisign program here (Debian package minisign)";
    }
    WindowRig rig;
    rig.startUp();
    rig.window.show();
    auto& ui = rig.window.form();
    const QString pub = rig.folder.filePath(QStringLiteral("office.pub"));
    const QString key = rig.folder.filePath(QStringLiteral("office.key"));
    ASSERT_EQ(runProgram(minisign, {"-G", "-W", "-p", pub, "-s", key}).exitCode, 0);
    QString problem;
    ASSERT_TRUE(
        approval::TrustedKeys::add(contentOf(pub), QStringLiteral("Release office"), &problem));
    const QByteArray content = h86::header("0150") + h86::segment(0) +
                               h86::dataRecords(QByteArray(32, char(0x22)), 0x8000, 16);
    const QString signed_ = rig.writeFile("signed.h86", content);
    ASSERT_EQ(runProgram(minisign, {"-S", "-s", key, "-m", signed_, "-t", "fw 01.50"}).exitCode, 0);
    QByteArray altered = content;
    altered[11] = 'Q';
    const QString changed = rig.writeFile("changed.h86", altered);
    QFile::copy(signed_ + ".minisig", changed + ".minisig");
    const QString unsigned_ = rig.writeFile("unsigned.h86", content);

    const struct {
        QString file;
        const char* starts;
        QColor colour;
    } cases[] = {
        {signed_, "Approved: signed by Release office", QColor(0, 110, 0)},
        {unsigned_, "Not approved: no signature beside it", QColor(150, 80, 0)},
        {changed, "Do not use this file: the file does not match its signature", QColor(200, 0, 0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        ui.Text1->setText(c.file);  // as a click in the file list puts it there
        EXPECT_TRUE(ui.lblApproval->isVisible());
        EXPECT_TRUE(ui.lblApproval->text().startsWith(QLatin1String(c.starts)))
            << ui.lblApproval->text().toStdString();
        EXPECT_EQ(ui.lblApproval->palette().color(QPalette::WindowText), c.colour);
    }

    // Typed, it follows once the typing pauses; an empty path shows nothing.
    ui.Text1->setText(QString());
    EXPECT_FALSE(ui.lblApproval->isVisible());
    QTest::keyClicks(ui.Text1, signed_);
    for (int waited = 0; waited < 60'000 && !ui.lblApproval->isVisible(); waited += 50) {
        QTest::qWait(50);
    }
    EXPECT_TRUE(ui.lblApproval->text().startsWith(QLatin1String("Approved")))
        << ui.lblApproval->text().toStdString();

    // START UPGRADE with the changed file: refused before any frame, the verdict said.
    ui.Text1->setText(changed);
    QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
    EXPECT_EQ(rig.status(), DeviceSession::kNotStarted);
    EXPECT_TRUE(rig.reason().contains(QLatin1String("does not match its signature")));
    EXPECT_TRUE(rig.rtu.requests().empty());

    // Where approval is required, an unsigned file is said to be refused before the press.
    QSettings().setValue(approval::kRequiredSetting, true);
    ui.Text1->setText(unsigned_);
    EXPECT_TRUE(ui.lblApproval->text().contains(QLatin1String("START UPGRADE will refuse it")));
    QSettings().remove(approval::kRequiredSetting);
}

// A long file name in the line breaks within the left column: the column keeps its width, and
// the settings on the right stay whole inside the window.
TEST(ApprovalLine, ALongFileNameWrapsWithinTheColumn) {
    WindowRig rig;
    rig.startUp();
    rig.window.show();
    auto& ui = rig.window.form();
    QCoreApplication::processEvents();
    const int columnWidth = ui.Text1->width();
    const QString name = QStringLiteral("backup-006035123456-2026-12-18.h86");
    ui.Text1->setText(rig.writeFile(name.toLatin1().constData(), "BREVANTOR 0150\r\n"));
    // Until the layout has given the line the height its words take, or a minute has passed.
    static_cast<void>(QTest::qWaitFor(
        [&ui] {
            return ui.lblApproval->isVisible() &&
                   ui.lblApproval->heightForWidth(ui.lblApproval->width()) <=
                       ui.lblApproval->height();
        },
        60'000));
    ASSERT_TRUE(ui.lblApproval->isVisible());
    EXPECT_EQ(ui.Text1->width(), columnWidth);
    EXPECT_LE(ui.lblApproval->width(), columnWidth);
    const QRect settings(ui.Text10->mapTo(&rig.window, QPoint(0, 0)), ui.Text10->size());
    EXPECT_TRUE(rig.window.rect().contains(settings));
    EXPECT_GT(ui.lblApproval->height(), ui.lblApproval->fontMetrics().height());  // wrapped
    EXPECT_LE(ui.lblApproval->heightForWidth(ui.lblApproval->width()), ui.lblApproval->height());
}
