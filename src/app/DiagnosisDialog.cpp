/*
 * Builds the whole result window in its constructor from a finished diagnosis: verdict and fix as
 * selectable text, then a read-only table with one row per check. Nothing is updated afterwards,
 * and the diagnosis is not kept, since its texts are copied into the widgets.
 */
#include "DiagnosisDialog.h"

#include <QDialogButtonBox>
#include <QHeaderView>
#include <QLabel>
#include <QTableWidget>
#include <QVBoxLayout>

DiagnosisDialog::DiagnosisDialog(const diagnose::Diagnosis& diagnosis, QWidget* parent)
    : QDialog(parent), m_checks(new QTableWidget(int(diagnosis.checks.size()), 3, this)) {
    setObjectName(QStringLiteral("frmDiagnosis"));
    setWindowTitle(QStringLiteral("Diagnose Connection"));
    auto* layout = new QVBoxLayout(this);

    auto* verdict = new QLabel(diagnosis.verdict, this);
    verdict->setObjectName(QStringLiteral("lblVerdict"));
    QFont bold = verdict->font();
    bold.setBold(true);
    verdict->setFont(bold);
    verdict->setWordWrap(true);
    // Selectable, so that the text can be copied into a message or report.
    verdict->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(verdict);
    auto* fix = new QLabel(diagnosis.fix, this);
    fix->setObjectName(QStringLiteral("lblFix"));
    fix->setWordWrap(true);
    fix->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(fix);

    m_checks->setObjectName(QStringLiteral("tblChecks"));
    m_checks->setHorizontalHeaderLabels(
        {QStringLiteral("Check"), QStringLiteral("Result"), QStringLiteral("Detail")});
    m_checks->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_checks->setSelectionMode(QAbstractItemView::NoSelection);
    m_checks->verticalHeader()->hide();
    m_checks->horizontalHeader()->setStretchLastSection(true);
    m_checks->setWordWrap(true);
    int row = 0;
    for (const diagnose::Check& check : diagnosis.checks) {
        m_checks->setItem(row, 0, new QTableWidgetItem(check.name));
        auto* result =
            new QTableWidgetItem(check.ok ? QStringLiteral("ok") : QStringLiteral("failed"));
        result->setForeground(check.ok ? QColor(0, 110, 0) : QColor(200, 0, 0));
        m_checks->setItem(row, 1, result);
        m_checks->setItem(row, 2, new QTableWidgetItem(check.detail));
        ++row;
    }
    m_checks->resizeColumnsToContents();
    // Rows come after columns because the height of wrapped text depends on the column width.
    m_checks->resizeRowsToContents();
    // As tall as its rows: the list is short, and room below it would read as checks missing.
    int height = m_checks->horizontalHeader()->height() + 2 * m_checks->frameWidth();
    // Adds the rows to the header and both frame edges: a header of 24, a frame of 1 and three
    // rows of 30 give 24 + 2 + 90 = 116. The rows must have their final heights by now.
    for (int r = 0; r < m_checks->rowCount(); ++r) {
        height += m_checks->rowHeight(r);
    }
    m_checks->setFixedHeight(height);
    // The fixed height already holds the rows, and a scroll bar would take width from the detail
    // column.
    m_checks->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    layout->addWidget(m_checks);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
    resize(620, sizeHint().height());
}
