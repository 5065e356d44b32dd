#pragma once

#include <QObject>
#include <QPointer>
#include <array>

class QDialog;
class QWidget;

// The four modeless dialogs of the Instructions menu. Each is closed (no dialog exists),
// visible, or hidden by its "Close" button; at most one is visible at a time.
class InstructionDialogs : public QObject {
    Q_OBJECT

public:
    enum class Dialog { ReadMAC, Upgrade, SaveIP, SaveNodeAddress };

    // The parent is the main window: the dialogs open centred on it.
    explicit InstructionDialogs(QWidget* parent);

    // Closes the other three dialogs, then shows this one, creating it when it is closed.
    void show(Dialog which);
    // Closes frmUpgrade, frmReadMAC, frmSaveIP and frmSaveNodeAddress, in this order.
    void closeAll();

    // nullptr while the dialog is closed.
    QDialog* dialog(Dialog which) const;
    bool isVisible(Dialog which) const;

private:
    static constexpr std::size_t kCount = 4;

    QDialog* create(Dialog which);
    void close(Dialog which);
    void forget(Dialog which);

    QWidget* m_window;
    std::array<QPointer<QDialog>, kCount> m_dialogs;
};
