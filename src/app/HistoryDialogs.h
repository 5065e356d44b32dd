#pragma once

#include <QDialog>
#include <vector>

#include "history/Store.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QLabel;
class QPlainTextEdit;
class QPushButton;
class QTableWidget;

// Tools, Service History…: every operation on the RTUs, newest first, filtered by RTU (the one
// read last chosen at the start), dates and result; the chosen one's every field below; the
// rows shown saved as CSV. It reads the store on the window's thread, with its own connection.
class ServiceHistoryDialog final : public QDialog {
    Q_OBJECT

public:
    ServiceHistoryDialog(const QString& storePath, const QString& mac, QWidget* parent = nullptr);

    QTableWidget* table() const { return m_table; }

public slots:
    // Reads the store again with the filters as they are now.
    void refresh();

private:
    void showDetails();
    void exportCsv();
    history::Filter filter() const;

    QString m_storePath;
    QComboBox* m_rtu;
    QCheckBox* m_fromGiven;
    QDateEdit* m_from;
    QCheckBox* m_toGiven;
    QDateEdit* m_to;
    QComboBox* m_result;
    QLabel* m_problem;
    QTableWidget* m_table;
    QPlainTextEdit* m_details;
    QPushButton* m_export;
    std::vector<history::OperationRecord> m_records;
};

// Tools, RTU Baselines…: per RTU the last known versions and settings and its last change, and
// the same saved as CSV.
class BaselinesDialog final : public QDialog {
    Q_OBJECT

public:
    BaselinesDialog(const QString& storePath, QWidget* parent = nullptr);

    QTableWidget* table() const { return m_table; }

private:
    void exportCsv();

    QTableWidget* m_table;
    std::vector<history::Baseline> m_baselines;
};
