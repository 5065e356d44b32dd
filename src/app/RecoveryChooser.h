#pragma once

#include <QDialog>
#include <functional>
#include <vector>

#include "operations/RecoveryFile.h"

class QTableWidget;

// The recovery lines of one device, newest first, in a table of their values. It does not wait:
// `chosen` runs with the line chosen once the technician says Restore.
class RecoveryChooser final : public QDialog {
    Q_OBJECT

public:
    using Chosen = std::function<void(const recovery::Entry& entry)>;

    RecoveryChooser(std::vector<recovery::Entry> entries, Chosen chosen, QWidget* parent);

    const std::vector<recovery::Entry>& entries() const { return m_entries; }
    QTableWidget* table() const { return m_table; }

    // Opens one that closes itself.
    static void ask(QWidget* parent, std::vector<recovery::Entry> entries, Chosen chosen);

private:
    std::vector<recovery::Entry> m_entries;
    QTableWidget* m_table;
};
