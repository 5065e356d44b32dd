#include "SaveDialog.h"

#include <QFileDialog>

void askSavePath(QWidget* parent, const QString& name, const QString& title,
                 const QString& suggested, const QString& filter,
                 std::function<void(const QString& path)> chosen) {
    auto* dialog = new QFileDialog(parent, title, QString(), filter);
    dialog->setObjectName(name);
    dialog->setAcceptMode(QFileDialog::AcceptSave);
    dialog->selectFile(suggested);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [chosen = std::move(chosen)](const QString& path) {
                         if (!path.isEmpty()) {
                             chosen(path);
                         }
                     });
    dialog->open();
}
