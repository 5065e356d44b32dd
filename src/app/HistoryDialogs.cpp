/*
 * Shows the service history store in two dialogs, one for operations and one for the baselines of
 * the RTUs, and exports either as CSV. Both open the store for reading just as long as a query
 * takes and keep the result in a member, which feeds the table and the export alike. In the
 * history dialog a change to a filter runs refresh(), and selecting a row fetches that operation's
 * events. A store that cannot be read is reported as text inside the dialog, which stays usable.
 */
#include "HistoryDialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QDialogButtonBox>
#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSaveFile>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

#include "SaveDialog.h"
#include "history/Listing.h"
#include "rtu/Values.h"

namespace {
// The label doubles as a marker: filter() compares the chosen text with it and then leaves the RTU
// open.
const QString kAllRtus = QStringLiteral("All RTUs");
const QString kAllResults = QStringLiteral("All results");

void fill(QTableWidget* table, const QStringList& header, const std::vector<QStringList>& rows) {
    // clear() removes the header labels along with the cells, so they are set again below.
    table->clear();
    table->setColumnCount(int(header.size()));
    table->setRowCount(int(rows.size()));
    table->setHorizontalHeaderLabels(header);
    for (int row = 0; row < int(rows.size()); ++row) {
        for (int column = 0; column < int(rows[std::size_t(row)].size()); ++column) {
            table->setItem(row, column, new QTableWidgetItem(rows[std::size_t(row)][column]));
        }
    }
    table->resizeColumnsToContents();
}

QTableWidget* newTable(const char* name, QWidget* parent) {
    auto* table = new QTableWidget(parent);
    table->setObjectName(QLatin1String(name));
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // One row at a time, because showDetails() works from the single current row.
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->verticalHeader()->hide();
    table->horizontalHeader()->setStretchLastSection(true);
    return table;
}

// Saved whole or not at all; a problem is said in the dialog's own box.
void saveCsv(QWidget* parent, const QString& suggested, const QByteArray& csv) {
    // The callback holds its own copy of the bytes, as the callers pass a temporary.
    askSavePath(
        parent, QStringLiteral("frmSaveCsv"), QStringLiteral("Export CSV"), suggested,
        QStringLiteral("CSV files (*.csv)"), [parent, csv](const QString& path) {
            QSaveFile file(path);
            // QSaveFile writes to a temporary file that commit() moves over the target. After a
            // failed open or a short write the commit is skipped, and a file already at that path
            // stays as it was.
            if (file.open(QIODevice::WriteOnly) && file.write(csv) == csv.size() && file.commit()) {
                return;
            }
            auto* box =
                new QMessageBox(QMessageBox::Warning, parent->windowTitle(),
                                QStringLiteral("%1 cannot be written: %2")
                                    .arg(QDir::toNativeSeparators(path), file.errorString()),
                                QMessageBox::Ok, parent);
            // open() returns at once, so the box has to delete itself when it is closed.
            box->setAttribute(Qt::WA_DeleteOnClose);
            box->open();
        });
}

QPushButton* exportButton(QWidget* parent) {
    auto* button = new QPushButton(QStringLiteral("Export CSV\u2026"), parent);
    button->setObjectName(QStringLiteral("btnExportCsv"));
    return button;
}

QDialogButtonBox* closeButtons(QDialog* dialog, QPushButton* exportCsv) {
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, dialog);
    // The action role keeps the dialog open after an export; Close has the reject role, which is
    // why rejected is the signal connected below.
    buttons->addButton(exportCsv, QDialogButtonBox::ActionRole);
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}
}  // namespace

ServiceHistoryDialog::ServiceHistoryDialog(const QString& storePath, const QString& mac,
                                           QWidget* parent)
    : QDialog(parent),
      m_storePath(storePath),
      m_rtu(new QComboBox(this)),
      m_fromGiven(new QCheckBox(QStringLiteral("From"), this)),
      m_from(new QDateEdit(QDate::currentDate().addMonths(-1), this)),
      m_toGiven(new QCheckBox(QStringLiteral("To"), this)),
      m_to(new QDateEdit(QDate::currentDate(), this)),
      m_result(new QComboBox(this)),
      m_problem(new QLabel(this)),
      m_table(newTable("tblHistory", this)),
      m_details(new QPlainTextEdit(this)),
      m_export(exportButton(this)) {
    setObjectName(QStringLiteral("frmServiceHistory"));
    setWindowTitle(QStringLiteral("Service History"));
    m_rtu->setObjectName(QStringLiteral("cboRtu"));
    m_fromGiven->setObjectName(QStringLiteral("chkFrom"));
    m_from->setObjectName(QStringLiteral("dteFrom"));
    m_toGiven->setObjectName(QStringLiteral("chkTo"));
    m_to->setObjectName(QStringLiteral("dteTo"));
    m_result->setObjectName(QStringLiteral("cboResult"));
    m_problem->setObjectName(QStringLiteral("lblProblem"));
    m_details->setObjectName(QStringLiteral("txtDetails"));
    for (QDateEdit* date : {m_from, m_to}) {
        date->setCalendarPopup(true);
        date->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
        // The dates start disabled because their boxes start unticked; filter() ignores a date
        // until its box is ticked.
        date->setEnabled(false);
    }
    m_result->addItems({kAllResults, QStringLiteral("complete"), QStringLiteral("failed"),
                        QStringLiteral("interrupted"), QStringLiteral("refused")});
    m_problem->setWordWrap(true);
    m_problem->hide();
    m_details->setReadOnly(true);
    m_details->setPlaceholderText(QStringLiteral("Choose an operation to see all it recorded."));

    // Every RTU the record knows, the one read last chosen.
    m_rtu->addItem(kAllRtus);
    try {
        for (const history::Baseline& baseline :
             history::Store(storePath, history::Store::Access::Read).baselines()) {
            m_rtu->addItem(baseline.mac);
        }
    } catch (const history::StoreError&) {
        // refresh() says what is wrong
    }
    // Dots are taken out before parsing, so 00.11.22 is read as 001122. A readout that does not
    // parse leaves "All RTUs" chosen.
    QString readout = mac;
    readout.remove(QLatin1Char('.'));
    if (const auto read = rtu::Mac::parse(readout)) {
        // An RTU the store does not know is added as well, so that the dialog opens on it with an
        // empty list instead of showing the operations of others.
        if (m_rtu->findText(read->text()) < 0) {
            m_rtu->addItem(read->text());
        }
        m_rtu->setCurrentText(read->text());
    }

    auto* filters = new QHBoxLayout;
    filters->addWidget(new QLabel(QStringLiteral("RTU:"), this));
    filters->addWidget(m_rtu);
    filters->addSpacing(12);
    filters->addWidget(m_fromGiven);
    filters->addWidget(m_from);
    filters->addWidget(m_toGiven);
    filters->addWidget(m_to);
    filters->addSpacing(12);
    filters->addWidget(new QLabel(QStringLiteral("Result:"), this));
    filters->addWidget(m_result);
    filters->addStretch();

    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(m_table);
    split->addWidget(m_details);
    split->setStretchFactor(0, 3);
    split->setStretchFactor(1, 1);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(filters);
    layout->addWidget(m_problem);
    layout->addWidget(split);
    layout->addWidget(closeButtons(this, m_export));

    // Connected after the boxes have been filled and preset, so that setting them up does not
    // query the store; the one call to refresh() at the end does the first load.
    connect(m_rtu, &QComboBox::currentTextChanged, this, &ServiceHistoryDialog::refresh);
    connect(m_result, &QComboBox::currentTextChanged, this, &ServiceHistoryDialog::refresh);
    for (const auto& [given, date] : {std::pair{m_fromGiven, m_from}, std::pair{m_toGiven, m_to}}) {
        connect(given, &QCheckBox::toggled, date, &QWidget::setEnabled);
        connect(given, &QCheckBox::toggled, this, &ServiceHistoryDialog::refresh);
        connect(date, &QDateEdit::dateChanged, this, &ServiceHistoryDialog::refresh);
    }
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &ServiceHistoryDialog::showDetails);
    connect(m_export, &QPushButton::clicked, this, &ServiceHistoryDialog::exportCsv);
    refresh();
    resize(980, 560);
}

history::Filter ServiceHistoryDialog::filter() const {
    history::Filter filter;
    if (m_rtu->currentText() != kAllRtus) {
        filter.mac = m_rtu->currentText();
    }
    if (m_fromGiven->isChecked()) {
        filter.since = QDateTime(m_from->date(), QTime(0, 0));
    }
    if (m_toGiven->isChecked()) {
        // The limit is the midnight that ends the chosen day, so that the day itself is covered:
        // 2024-03-31 becomes 2024-04-01 00:00.
        filter.until = QDateTime(m_to->date().addDays(1), QTime(0, 0));
    }
    filter.result = history::resultNamed(m_result->currentText());
    return filter;
}

void ServiceHistoryDialog::refresh() {
    // Emptied first, so that a failed read leaves no rows from the previous filter in the table or
    // the export.
    m_records.clear();
    m_problem->hide();
    try {
        m_records = history::Store(m_storePath, history::Store::Access::Read).operations(filter());
    } catch (const history::StoreError& e) {
        m_problem->setText(e.text());
        m_problem->show();
    }
    std::vector<QStringList> rows;
    for (const history::OperationRecord& record : m_records) {
        rows.push_back(history::operationRow(record));
    }
    // Table rows keep the order of m_records, which showDetails() relies on when it uses the row
    // number as an index. Sorting the table itself would break that link.
    fill(m_table, history::operationHeader(), rows);
    // Cleared after the table is refilled, because losing the selection can call showDetails() on
    // the way.
    m_details->clear();
    m_export->setEnabled(!m_records.empty());
}

void ServiceHistoryDialog::showDetails() {
    const int row = m_table->currentRow();
    // The current row is -1 when nothing is chosen, and during a refresh it may not match the
    // records just loaded.
    if (row < 0 || row >= int(m_records.size())) {
        m_details->clear();
        return;
    }
    const history::OperationRecord& record = m_records[std::size_t(row)];
    try {
        // The events are read when a row is chosen, not with the list, so the store is opened
        // again here and may fail even though the list loaded.
        const history::Store store(m_storePath, history::Store::Access::Read);
        m_details->setPlainText(
            QString::fromUtf8(history::operationText(record, store.eventsOf(record.id()))));
    } catch (const history::StoreError& e) {
        m_details->setPlainText(e.text());
    }
}

// Exports the records last loaded, so the file holds what the filters show and not the whole
// store. The suggested name carries today's date, as in service-history-2024-05-01.csv.
void ServiceHistoryDialog::exportCsv() {
    saveCsv(
        this,
        QStringLiteral("service-history-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate)),
        history::operationsCsv(m_records));
}

// Reads the baselines once, while it is being built; a later change to the store shows when the
// dialog is opened anew.
BaselinesDialog::BaselinesDialog(const QString& storePath, QWidget* parent)
    : QDialog(parent), m_table(newTable("tblBaselines", this)) {
    setObjectName(QStringLiteral("frmBaselines"));
    setWindowTitle(QStringLiteral("RTU Baselines"));
    auto* layout = new QVBoxLayout(this);
    auto* note = new QLabel(QStringLiteral("Per RTU what the service history last read, and the "
                                           "last change made to it."),
                            this);
    layout->addWidget(note);
    QPushButton* exportCsv = exportButton(this);
    try {
        m_baselines = history::Store(storePath, history::Store::Access::Read).baselines();
    } catch (const history::StoreError& e) {
        // The explanation gives way to the error, and the table below then has its header but no
        // rows.
        note->setText(e.text());
    }
    std::vector<QStringList> rows;
    for (const history::Baseline& baseline : m_baselines) {
        rows.push_back(history::baselineRow(baseline));
    }
    fill(m_table, history::baselineHeader(), rows);
    layout->addWidget(m_table);
    layout->addWidget(closeButtons(this, exportCsv));
    // With no baselines, after a failed read or from an empty store, there is nothing to export.
    exportCsv->setEnabled(!m_baselines.empty());
    connect(exportCsv, &QPushButton::clicked, this, &BaselinesDialog::exportCsv);
    resize(1100, 420);
}

void BaselinesDialog::exportCsv() {
    saveCsv(this,
            QStringLiteral("rtu-baselines-%1.csv").arg(QDate::currentDate().toString(Qt::ISODate)),
            history::baselinesCsv(m_baselines));
}
