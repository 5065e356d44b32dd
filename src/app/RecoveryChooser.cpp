#include "RecoveryChooser.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

int chooseRecoveryEntry(QWidget* parent, const std::vector<recovery::Entry>& entries) {
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("frmRestoreConfiguration"));
    dialog.setWindowTitle(QStringLiteral("Restore Configuration"));
    auto* layout = new QVBoxLayout(&dialog);
    layout->addWidget(new QLabel(
        QStringLiteral("Configurations saved for this port, newest first. The one chosen is "
                       "written to the RTU after its block is erased."),
        &dialog));
    const QStringList headers{"Saved", "MAC", "IP", "Mask", "Gateway", "Node"};
    auto* table = new QTableWidget(int(entries.size()), int(headers.size()), &dialog);
    table->setHorizontalHeaderLabels(headers);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::SingleSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->verticalHeader()->hide();
    for (int row = 0; row < int(entries.size()); ++row) {
        const config::Configuration& c = entries[row].configuration;
        const QStringList cells{
            entries[row].time,
            c.mac.text(),
            config::addressIn(c.network, config::Address::Ip).text(),
            config::addressIn(c.network, config::Address::SubnetMask).text(),
            config::addressIn(c.network, config::Address::DefaultGateway).text(),
            config::nodeText(c.node)};
        for (int column = 0; column < int(cells.size()); ++column) {
            table->setItem(row, column, new QTableWidgetItem(cells[column]));
        }
    }
    table->resizeColumnsToContents();
    table->selectRow(0);
    layout->addWidget(table);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("Restore"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    QObject::connect(table, &QTableWidget::cellDoubleClicked, &dialog, &QDialog::accept);
    layout->addWidget(buttons);
    dialog.resize(table->horizontalHeader()->length() + 60, dialog.sizeHint().height());
    if (dialog.exec() != QDialog::Accepted || table->selectedItems().isEmpty()) {
        return -1;
    }
    return table->currentRow();
}
