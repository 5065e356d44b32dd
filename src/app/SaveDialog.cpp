/*
 * Opens a save dialog that offers a folder and a file name, and passes the accepted path to a
 * callback.
 */
#include "SaveDialog.h"

#include <QFileDialog>
#include <QFileInfo>

void askSavePath(QWidget* parent, const QString& name, const QString& title,
                 const QString& suggested, const QString& filter,
                 std::function<void(const QString& path)> chosen) {
    // The folder and the name apart: a native dialog takes only the name from a selected path.
    const QFileInfo offered(suggested);
    // A suggested path that is relative is resolved against the working directory here.
    auto* dialog = new QFileDialog(parent, title, offered.absolutePath(), filter);
    dialog->setObjectName(name);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(offered.fileName());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // The signal comes only when the dialog is accepted, which is why cancelling needs no
    // handling.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen = std::move(chosen)](const QString& path) {
                         if (!path.isEmpty()) {
                             chosen(path);
                         }
                     });
    dialog->open();
}
