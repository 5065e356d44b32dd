/*
 * Keeps the current work order and stamps it on jobs that change the RTU before handing them to
 * the caller's function. Jobs that change nothing pass straight through, and where the setting
 * demands a reference the job waits inside the dialog's callback.
 */
#include "ChangeReference.h"

#include <QInputDialog>
#include <QWidget>

#include "history/Recorder.h"

ChangeReference::ChangeReference(QWidget* parent) : QObject(parent), m_parent(parent) {}

void ChangeReference::ask(std::function<void()> answered) {
    auto* dialog = new QInputDialog(m_parent);
    dialog->setObjectName(QStringLiteral("frmChangeReference"));
    dialog->setWindowTitle(QStringLiteral("Change Reference"));
    dialog->setLabelText(
        QStringLiteral("The work order this change to the RTU belongs to, for the service "
                       "history:"));
    dialog->setTextValue(m_current);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // This signal comes with OK; cancelling drops the callback, so a waiting job does not run and
    // m_current stays as it was.
    connect(dialog, &QInputDialog::textValueSelected, this,
            [this, answered = std::move(answered)](const QString& text) {
                m_current = text.trimmed();
                emit changed(m_current);
                if (answered) {
                    answered();
                }
            });
    dialog->open();
}

void ChangeReference::prepare(Job job, std::function<void(Job)> run) {
    if (!history::changesRtu(job.operation)) {
        run(std::move(job));
        return;
    }
    if (!history::Recorder::requireChange()) {
        job.change = m_current;
        run(std::move(job));
        return;
    }
    ask([this, job = std::move(job), run = std::move(run)]() mutable {
        job.change = m_current;
        run(std::move(job));
    });
}
