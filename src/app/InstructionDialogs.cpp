#include "InstructionDialogs.h"

#include <QDialog>
#include <QKeyEvent>
#include <QPushButton>

#include "ui_frmReadMAC.h"
#include "ui_frmSaveIP.h"
#include "ui_frmSaveNodeAddress.h"
#include "ui_frmUpgrade.h"

namespace {

using Dialog = InstructionDialogs::Dialog;

std::size_t indexOf(Dialog which) {
    return static_cast<std::size_t>(which);
}

// The dialogs a menu choice closes before it shows its own, in the order they are closed.
std::array<Dialog, 3> closedBefore(Dialog which) {
    switch (which) {
        case Dialog::ReadMAC:
            return {Dialog::SaveIP, Dialog::Upgrade, Dialog::SaveNodeAddress};
        case Dialog::Upgrade:
            return {Dialog::SaveIP, Dialog::ReadMAC, Dialog::SaveNodeAddress};
        case Dialog::SaveIP:
            return {Dialog::Upgrade, Dialog::ReadMAC, Dialog::SaveNodeAddress};
        case Dialog::SaveNodeAddress:
            break;
    }
    return {Dialog::Upgrade, Dialog::ReadMAC, Dialog::SaveIP};
}

// QDialog answers Escape with reject(), and since Qt 6.3 a rejected dialog is closed, not
// hidden: Escape must either hide the dialog like "Close" or be swallowed.
class InstructionDialog : public QDialog {
public:
    InstructionDialog(QWidget* parent, bool escapeHides)
        : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                              Qt::WindowCloseButtonHint),
          m_escapeHides(escapeHides) {}

protected:
    void keyPressEvent(QKeyEvent* event) override {
        if (!event->matches(QKeySequence::Cancel)) {
            QDialog::keyPressEvent(event);
            return;
        }
        if (m_escapeHides) {
            hide();
        }
        event->accept();
    }

private:
    bool m_escapeHides;
};

template <class Form>
void setUpForm(QDialog* dialog) {
    Form form;
    form.setupUi(dialog);
    QObject::connect(form.cmdClose, &QPushButton::clicked, dialog, &QWidget::hide);
}

}  // namespace

InstructionDialogs::InstructionDialogs(QWidget* parent) : QObject(parent), m_window(parent) {}

void InstructionDialogs::show(Dialog which) {
    for (Dialog other : closedBefore(which)) {
        close(other);
    }
    QDialog* shown = dialog(which);
    if (shown == nullptr) {
        shown = create(which);
    }
    shown->show();
    shown->raise();
    shown->activateWindow();
}

void InstructionDialogs::closeAll() {
    for (Dialog which :
         {Dialog::Upgrade, Dialog::ReadMAC, Dialog::SaveIP, Dialog::SaveNodeAddress}) {
        close(which);
    }
}

QDialog* InstructionDialogs::dialog(Dialog which) const {
    return m_dialogs[indexOf(which)].data();
}

bool InstructionDialogs::isVisible(Dialog which) const {
    const QDialog* shown = dialog(which);
    return shown != nullptr && shown->isVisible();
}

QDialog* InstructionDialogs::create(Dialog which) {
    const bool escapeHides = which == Dialog::SaveIP || which == Dialog::SaveNodeAddress;
    auto* created = new InstructionDialog(m_window, escapeHides);
    switch (which) {
        case Dialog::ReadMAC:
            setUpForm<Ui::frmReadMAC>(created);
            break;
        case Dialog::Upgrade:
            setUpForm<Ui::frmUpgrade>(created);
            break;
        case Dialog::SaveIP:
            setUpForm<Ui::frmSaveIP>(created);
            break;
        case Dialog::SaveNodeAddress:
            setUpForm<Ui::frmSaveNodeAddress>(created);
            break;
    }
    // A closed dialog is gone; the next menu choice builds it afresh.
    created->setAttribute(Qt::WA_DeleteOnClose);
    // The title-bar close box ends in finished(); Escape and "Close" only hide.
    connect(created, &QDialog::finished, this, [this, which, created] {
        if (dialog(which) == created) {
            forget(which);
        }
    });
    m_dialogs[indexOf(which)] = created;
    return created;
}

void InstructionDialogs::close(Dialog which) {
    if (QDialog* open = dialog(which)) {
        // A hidden dialog closes without finished(), so it is forgotten here.
        forget(which);
        open->close();
    }
}

void InstructionDialogs::forget(Dialog which) {
    m_dialogs[indexOf(which)] = nullptr;
}
