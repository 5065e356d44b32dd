/*
 * Checks that operations land in the service history store, and that the history, baselines and
 * work-order boxes show or ask for the right things. The first two tests use a rig with a
 * simulated RTU, where a click or an accepted box has done its work by the time it returns. The
 * last runs the window beside separate processes, each unit with its own simulator, so it waits
 * for signals and process ends before it opens the store to count and verify what was written.
 */
#include <gtest/gtest.h>

#include <QComboBox>
#include <QDeadlineTimer>
#include <QFile>
#include <QInputDialog>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QSettings>
#include <QSignalSpy>
#include <QTableWidget>
#include <QTest>
#include <memory>

#include "HistoryDialogs.h"
#include "MainWindow.h"
#include "WindowRig.h"
#include "history/Recorder.h"
#include "history/Store.h"
#include "link/PortFactory.h"
#include "testsupport/H86.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"
#include "testsupport/SlowClock.h"
#include "ui_frmUpdateTool.h"

namespace {
const QByteArray kUpgradeFile = "BREVANTOR 0150\r\n:020000020000FC\r\n:04800000DEADBEEF44\r\n";

// The one of that name on the screen: a closed box lingers until it is deleted.
template <typename T>
T* shown(const QWidget& window, const char* name) {
    // Searches all descendants by object name. Null when none is visible, which a test also uses
    // to show that no box was opened.
    for (T* found : window.findChildren<T*>(QLatin1String(name))) {
        if (found->isVisible()) {
            return found;
        }
    }
    return nullptr;
}

QStringList column(const QTableWidget* table, int column) {
    QStringList texts;
    for (int row = 0; row < table->rowCount(); ++row) {
        // Each cell of the column must hold an item, as item() gives null for an empty one. The
        // texts come in the table's row order, so comparisons check the sorting too.
        texts << table->item(row, column)->text();
    }
    return texts;
}

// Columns count from 0, so these are the fourth and sixth.
constexpr int kOperationColumn = 3;
constexpr int kResultColumn = 5;

struct HistoryWindowRig : WindowRig {
    HistoryWindowRig() {
        startUp();
        window.show();
    }
    // QSettings outlive the rig. Left behind, the setting would make the changes of later tests
    // stop and ask for a work order; the destructor also runs when an ASSERT leaves the test
    // early.
    ~HistoryWindowRig() { QSettings().remove(history::kRequireChangeSetting); }
    std::vector<history::OperationRecord> operations() const {
        // Opens the store anew at each call, so the list holds what has been written up to then.
        // The newest operation comes first, hence index 0 for the latest.
        return history::Store(historyPath(), history::Store::Access::Read).operations({});
    }
};
}  // namespace

// Tools, Service History… as a technician uses it: the RTU read last chosen, the filters, an
// operation's every field, and the rows shown saved as CSV; then the baselines.
TEST(ServiceHistoryWindow, ShowsFiltersAndExportsWhatTheWindowRecorded) {
    HistoryWindowRig rig;
    auto& ui = rig.window.form();
    QTest::mouseClick(ui.ReadVersion, Qt::LeftButton);
    rig.chooseUpgradeFile(kUpgradeFile);
    QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
    ASSERT_EQ(rig.status(), QStringLiteral("Complete"));
    // 99 is refused, which gives the history a third row with another result than the two complete
    // ones.
    ui.txtRTUaddress->setText(QStringLiteral("99"));
    QTest::mouseClick(ui.cmdDownloadRTUaddress, Qt::LeftButton);

    // The dialog must open without blocking: a nested exec() would keep trigger() from returning
    // and the test would hang here.
    rig.item("mnuServiceHistory")->trigger();
    auto* dialog = shown<ServiceHistoryDialog>(rig.window, "frmServiceHistory");
    ASSERT_NE(dialog, nullptr);
    auto* rtus = dialog->findChild<QComboBox*>(QStringLiteral("cboRtu"));
    auto* results = dialog->findChild<QComboBox*>(QStringLiteral("cboResult"));
    QTableWidget* table = dialog->table();
    EXPECT_EQ(rtus->currentText(), QStringLiteral("00:60:35:12:34:56"));
    // The refused download never read the RTU: it is not among this RTU's operations.
    EXPECT_EQ(column(table, kOperationColumn), (QStringList{"upgrade", "read"}));

    rtus->setCurrentIndex(rtus->findText(QStringLiteral("All RTUs")));
    EXPECT_EQ(column(table, kOperationColumn), (QStringList{"node-address", "upgrade", "read"}));
    results->setCurrentIndex(results->findText(QStringLiteral("refused")));
    EXPECT_EQ(column(table, kOperationColumn), QStringList{"node-address"});
    EXPECT_EQ(column(table, kResultColumn), QStringList{"refused"});
    // Back to no filter on the result, so that the details and the export below work on all three
    // rows.
    results->setCurrentIndex(0);

    // Newest first, the rows are node-address, upgrade, read: row 1 is the upgrade, the one with a
    // file and a version read afterwards.
    table->selectRow(1);
    const QString details =
        dialog->findChild<QPlainTextEdit*>(QStringLiteral("txtDetails"))->toPlainText();
    EXPECT_TRUE(details.contains(QLatin1String("inputs.file.sha256: "))) << details.toStdString();
    EXPECT_TRUE(details.contains(QLatin1String("read_after.main: 01.50")));

    // Set before the export is started and answered, since the file is opened under this path
    // afterwards.
    rig.csvPath = rig.folder.filePath(QStringLiteral("history.csv"));
    QTest::mouseClick(dialog->findChild<QPushButton*>(QStringLiteral("btnExportCsv")),
                      Qt::LeftButton);
    rig.respond();
    QFile csv(rig.csvPath);
    ASSERT_TRUE(csv.open(QIODevice::ReadOnly));
    // The file ends in a newline, so the split leaves an empty last piece, counted below.
    const QList<QByteArray> lines = csv.readAll().split('\n');
    EXPECT_TRUE(lines[0].startsWith("operation_id,started_utc"));
    EXPECT_EQ(lines.size(), 1 + 3 + 1);  // header, three rows, the end of the last line
    dialog->close();

    rig.item("mnuBaselines")->trigger();
    auto* baselines = shown<BaselinesDialog>(rig.window, "frmBaselines");
    ASSERT_NE(baselines, nullptr);
    // One row per RTU, although both a read and an upgrade ran on it; the version is the one after
    // the upgrade. The assertion also keeps item() below from giving null.
    ASSERT_EQ(baselines->table()->rowCount(), 1);
    EXPECT_EQ(baselines->table()->item(0, 0)->text(), QStringLiteral("00:60:35:12:34:56"));
    EXPECT_EQ(baselines->table()->item(0, 2)->text(), QStringLiteral("01.50"));
    baselines->close();
}

// Where every change needs a work order, the window asks before it starts; one left empty is
// refused before any frame and recorded so.
TEST(ServiceHistoryWindow, AsksForTheWorkOrderBeforeAChange) {
    HistoryWindowRig rig;
    QSettings().setValue(history::kRequireChangeSetting, true);
    auto& ui = rig.window.form();
    rig.chooseUpgradeFile(kUpgradeFile);
    QTest::mouseClick(ui.btn_Start, Qt::LeftButton);
    auto* ask = shown<QInputDialog>(rig.window, "frmChangeReference");
    ASSERT_NE(ask, nullptr);
    EXPECT_TRUE(rig.rtu.requests().empty());  // nothing before the answer
    ask->setTextValue(QStringLiteral("WO-5"));
    // Accepting carries the upgrade through to its end, so the status and the record can be
    // checked at once.
    ask->accept();
    EXPECT_EQ(rig.status(), QStringLiteral("Complete"));
    ASSERT_EQ(rig.operations().size(), 1u);
    EXPECT_EQ(rig.operations()[0].finished->value("change").toString(), QStringLiteral("WO-5"));

    // Offered again at the next change; emptied, the change is refused.
    const std::size_t sent = rig.rtu.requests().size();
    ui.txtRTUaddress->setText(QStringLiteral("150"));
    QTest::mouseClick(ui.cmdDownloadRTUaddress, Qt::LeftButton);
    ask = shown<QInputDialog>(rig.window, "frmChangeReference");
    ASSERT_NE(ask, nullptr);
    EXPECT_EQ(ask->textValue(), QStringLiteral("WO-5"));
    ask->setTextValue(QString());
    ask->accept();
    EXPECT_EQ(rig.status(), DeviceSession::kNotStarted);
    EXPECT_EQ(rig.rtu.requests().size(), sent);
    // Index 0 is now the refused download; the upgrade has moved to index 1.
    EXPECT_EQ(rig.operations()[0].result(), history::Result::Refused);

    // A read needs none.
    QTest::mouseClick(ui.ReadVersion, Qt::LeftButton);
    // The two boxes answered above may still exist as children, but they are hidden and do not
    // count.
    EXPECT_EQ(shown<QInputDialog>(rig.window, "frmChangeReference"), nullptr);
    EXPECT_EQ(rig.status(), QStringLiteral("Complete"));
}

// The window, command lines and a batch of two units write one store at the same time, each
// against its own simulator at the line's pace: every operation lands whole and the chain holds.
TEST(ServiceHistoryWindow, WindowCommandLineAndBatchWritingAtOnceLoseNothing) {
    REQUIRE_PTY();
    const QStringList paced{QStringLiteral("--pace"), QStringLiteral("19200")};
    std::vector<std::unique_ptr<SimProcess>> sims;
    // Simulator 0 serves the window, 1 to 3 the command lines, 4 and 5 the batch, so the store is
    // all that the writers share.
    for (int i = 0; i < 6; ++i) {
        sims.push_back(std::make_unique<SimProcess>(paced));
        ASSERT_FALSE(sims.back()->devicePath().isEmpty()) << sims.back()->failure().toStdString();
    }
    PortMap ports;
    ports.setDevice(1, sims[0]->devicePath());
    const std::unique_ptr<SerialPort> port = makeSerialPort(ports);
    SlowClock clock;
    WindowRig rig(*port, clock, ports);
    // The spy has to exist before startUp(), and wait() counts only signals that arrive after it
    // is called.
    QSignalSpy settled(&rig.window, &MainWindow::settled);
    rig.window.startUp();
    ASSERT_TRUE(settled.wait(int(SimProcess::kStartLimit.count())));
    const QString store = rig.historyPath();

    const QString job = rig.folder.filePath(QStringLiteral("job.csv"));
    QFile file(job);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QStringLiteral("port,node\n%1,150\n%2,151\n")
                   .arg(sims[4]->devicePath(), sims[5]->devicePath())
                   .toUtf8());
    // Closing flushes the job to disk before the batch process is started to read it.
    file.close();
    std::vector<std::unique_ptr<QProcess>> others;
    // Returns without waiting, so the processes overlap with each other and with the window's
    // reads. The vector keeps each QProcess alive, as destroying one kills its process.
    const auto start = [&others, &store](const QStringList& arguments) {
        others.push_back(std::make_unique<QProcess>());
        others.back()->start(programs::commandLine(),
                             QStringList{QStringLiteral("--history"), store} + arguments);
    };
    for (int i = 1; i <= 3; ++i) {
        start(
            {QStringLiteral("--port"), sims[std::size_t(i)]->devicePath(), QStringLiteral("--log"),
             rig.folder.filePath(QStringLiteral("LogFile-%1.txt").arg(i)), QStringLiteral("read")});
    }
    start({QStringLiteral("batch"), job});

    QSignalSpy finished(&rig.window, &MainWindow::operationFinished);
    // The window's own reads go one after another, each waited for, while the other processes
    // write.
    for (int read = 0; read < 3; ++read) {
        rig.window.form().ReadVersion->click();
        ASSERT_TRUE(finished.wait(int(SimProcess::kStartLimit.count())));
        EXPECT_EQ(rig.status(), QStringLiteral("Complete"));
    }
    for (const auto& other : others) {
        // waitForFinished() returns false for a process that has already ended, so only a running
        // one is waited for.
        if (other->state() != QProcess::NotRunning) {
            ASSERT_TRUE(other->waitForFinished(int(SimProcess::kStartLimit.count())));
        }
        EXPECT_EQ(other->exitStatus(), QProcess::NormalExit);
        EXPECT_EQ(other->exitCode(), 0) << other->readAllStandardError().toStdString();
    }

    // Opened only after the last writer has ended, so the counts are final.
    const history::Store written(store, history::Store::Access::Read);
    const auto operations = written.operations({});
    std::map<QString, int> byFrontEnd;
    for (const history::OperationRecord& operation : operations) {
        EXPECT_EQ(operation.result(), history::Result::Complete);
        ++byFrontEnd[operation.latest().value("front_end").toString()];
    }
    EXPECT_EQ(byFrontEnd[history::kWindow], 3);
    EXPECT_EQ(byFrontEnd[history::kCommandLine], 3);
    // Two operations for each of the batch's two units.
    EXPECT_EQ(byFrontEnd[history::kBatch], 4);
    const history::VerifyReport report = written.verify();
    EXPECT_FALSE(report.problem) << report.problem->text.toStdString();
    // 3 + 3 + 4 makes 10 operations, so 20 events and the two identified: 22. A lost or doubled
    // event changes the sum.
    EXPECT_EQ(report.events, 10 * 2 + 2);  // each started and finished; two identified
}
