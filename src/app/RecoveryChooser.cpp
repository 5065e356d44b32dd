/*
 * Lets the technician pick one saved configuration from a table and hands the entry behind the
 * chosen row to a callback. The rows are filled in the order of the entries and never sorted, so a
 * row number is also an index into them. The Restore button and a double click both end in accept,
 * which runs the callback; Cancel just closes the dialog.
 */
#include "RecoveryChooser.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

RecoveryChooser::RecoveryChooser(std::vector<recovery::Entry> entries, Chosen chosen,
                                 QWidget* parent)
    : QDialog(parent), m_entries(std::move(entries)) {
    setObjectName(QStringLiteral("frmRestoreConfiguration"));
    setWindowTitle(QStringLiteral("Restore Configuration"));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(
        QStringLiteral("Configurations saved for this port, newest first. The one chosen is "
                       "written to the RTU after its block is erased."),
        this));
    // These stand in the same order as the cells below; a new column needs a place in both.
    const QStringList headers{"Saved", "MAC", "IP", "Mask", "Gateway", "Node"};
    m_table = new QTableWidget(int(m_entries.size()), int(headers.size()), this);
    m_table->setHorizontalHeaderLabels(headers);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    // The cells are only a view: the callback gets the stored entry, so an edited text would have
    // no effect.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->hide();
    for (int row = 0; row < int(m_entries.size()); ++row) {
        const config::Configuration& c = m_entries[std::size_t(row)].configuration;
        const QStringList cells{
            m_entries[std::size_t(row)].time,
            c.mac.text(),
            config::addressIn(c.network, config::Address::Ip).text(),
            config::addressIn(c.network, config::Address::SubnetMask).text(),
            config::addressIn(c.network, config::Address::DefaultGateway).text(),
            config::nodeText(c.node)};
        for (int column = 0; column < int(cells.size()); ++column) {
            // The table takes ownership of the item.
            m_table->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
    }
    m_table->resizeColumnsToContents();
    // The first row is the newest entry, so Restore without a further click takes that one.
    m_table->selectRow(0);
    layout->addWidget(m_table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Restore"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &QDialog::accept);
    layout->addWidget(buttons);
    // Needs the columns at their final width, hence after the fill and the resize: columns of 400
    // together make a dialog 460 wide.
    resize(m_table->horizontalHeader()->length() + 60, sizeHint().height());
    connect(this, &QDialog::accepted, this, [this, chosen = std::move(chosen)] {
        const int row = m_table->currentRow();
        // A row can stay current after its selection is taken back, and an empty table has row -1.
        // Neither counts as a choice, and the dialog then closes without calling `chosen`.
        if (!m_table->selectedItems().isEmpty() && row >= 0 && row < int(m_entries.size())) {
            // The reference points into this dialog's list, so a callback that needs the entry
            // later has to copy it.
            chosen(m_entries[std::size_t(row)]);
        }
    });
}

void RecoveryChooser::ask(QWidget* parent, std::vector<recovery::Entry> entries, Chosen chosen) {
    auto* dialog = new RecoveryChooser(std::move(entries), std::move(chosen), parent);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // Returns at once; the dialog deletes itself on closing, so no pointer to it is kept.
    dialog->open();
}
