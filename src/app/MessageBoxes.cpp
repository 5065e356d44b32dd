/*
 * Shows warnings and messages one box at a time, in the order they were asked for, without
 * blocking the caller: each text joins a queue, and the end of one box brings up the next.
 */
#include "MessageBoxes.h"

#include <QMessageBox>

#include "Version.h"

MessageBoxes::MessageBoxes(QWidget* parent) : QObject(parent), m_parent(parent) {}

void MessageBoxes::warn(const QString& text) {
    m_waiting.append({true, text});
    showNext();
}

void MessageBoxes::inform(const QString& text) {
    m_waiting.append({false, text});
    showNext();
}

void MessageBoxes::showNext() {
    // Two calls in a row open one box; the second text stays queued until the first box's
    // finished() leads back here.
    if (m_open || m_waiting.isEmpty()) {
        return;
    }
    const Waiting next = m_waiting.takeFirst();
    auto* box = new QMessageBox(next.warning ? QMessageBox::Warning : QMessageBox::Information,
                                QString::fromLatin1(kApplicationName), next.text, QMessageBox::Ok,
                                m_parent);
    box->setObjectName(next.warning ? QStringLiteral("frmWarning") : QStringLiteral("frmMessage"));
    box->setAttribute(Qt::WA_DeleteOnClose);
    if (!next.warning) {
        box->setTextInteractionFlags(Qt::TextSelectableByMouse);
    }
    m_open = box;
    // Once this box has gone, the next one: queued, so that none opens inside another's close.
    connect(box, &QDialog::finished, this, [this] {
        // Must precede the queued call, since showNext() returns at once while m_open is set.
        m_open.clear();
        QMetaObject::invokeMethod(this, &MessageBoxes::showNext, Qt::QueuedConnection);
    });
    box->open();
}
