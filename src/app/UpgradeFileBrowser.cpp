#include "UpgradeFileBrowser.h"

#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QListWidget>
#include <QSignalBlocker>
#include <QStyle>
#include <QStyledItemDelegate>

namespace {
const QString kUpgradeFilePattern = QStringLiteral("*.h86");
constexpr int kPathRole = Qt::UserRole;
constexpr int kDepthRole = Qt::UserRole + 1;

// Indents each folder by its depth in the drawing only: the item's text stays the bare name,
// so that typing a name's first letters finds it.
class FolderIndent final : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

protected:
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override {
        QStyledItemDelegate::initStyleOption(option, index);
        option->rect.adjust(indent(*option, index), 0, 0, 0);
    }
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        return QStyledItemDelegate::sizeHint(option, index) + QSize(indent(option, index), 0);
    }

private:
    static int indent(const QStyleOptionViewItem& option, const QModelIndex& index) {
        return index.data(kDepthRole).toInt() * option.fontMetrics.averageCharWidth() * 2;
    }
};
}  // namespace

UpgradeFileBrowser::UpgradeFileBrowser(QWidget* parent) : QGroupBox(parent) {}

void UpgradeFileBrowser::takeControls(QComboBox* drives, QListWidget* folders, QListWidget* files,
                                      QLineEdit* path) {
    m_drives = drives;
    m_folders = folders;
    m_files = files;
    m_path = path;
    // A change only: picking the chosen drive again must not take the folder list to its root.
    connect(m_drives, &QComboBox::currentIndexChanged, this, &UpgradeFileBrowser::driveChosen);
    m_folders->setItemDelegate(new FolderIndent(m_folders));
    connect(m_folders, &QListWidget::itemActivated, this, &UpgradeFileBrowser::folderActivated);
    // A file chosen with the arrow keys counts as a click, as in the file list of old; a click
    // or Enter on the chosen file takes it again after Text1 was edited.
    connect(m_files, &QListWidget::itemSelectionChanged, this, [this] {
        const QList<QListWidgetItem*> chosen = m_files->selectedItems();
        if (!chosen.isEmpty()) {
            fileChosen(chosen.first());
        }
    });
    connect(m_files, &QListWidget::itemClicked, this, &UpgradeFileBrowser::fileChosen);
    connect(m_files, &QListWidget::itemActivated, this, &UpgradeFileBrowser::fileChosen);
}

void UpgradeFileBrowser::fillDrives() {
    const QSignalBlocker quiet(m_drives);
    m_drives->clear();
    for (const QFileInfo& drive : QDir::drives()) {
        m_drives->addItem(QDir::toNativeSeparators(drive.absoluteFilePath()),
                          drive.absoluteFilePath());
    }
}

QString UpgradeFileBrowser::path() const {
    return m_path->text();
}

void UpgradeFileBrowser::setFolder(const QString& path) {
    const QDir dir(path);
    if (!dir.exists() || !dir.isReadable()) {
        emit problem(QStringLiteral("Path not found or not readable: %1")
                         .arg(QDir::toNativeSeparators(path)));
        return;
    }
    m_folder = dir.absolutePath();
    m_folders->clear();
    // The folder list shows the chain of folders down to the current one, then its subfolders.
    QStringList chain;
    for (QDir up(m_folder);;) {
        chain.prepend(up.absolutePath());
        if (!up.cdUp()) {
            break;
        }
    }
    const QIcon openFolder = style()->standardIcon(QStyle::SP_DirOpenIcon);
    const QIcon closedFolder = style()->standardIcon(QStyle::SP_DirClosedIcon);
    int depth = 0;
    for (const QString& folder : chain) {
        const QString name = QFileInfo(folder).fileName().isEmpty()
                                 ? QDir::toNativeSeparators(folder)
                                 : QFileInfo(folder).fileName();
        auto* item = new QListWidgetItem(openFolder, name, m_folders);
        item->setData(kPathRole, folder);
        item->setData(kDepthRole, depth);
        ++depth;
    }
    m_folders->setCurrentRow(m_folders->count() - 1);
    for (const QFileInfo& sub :
         dir.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase)) {
        auto* item = new QListWidgetItem(closedFolder, sub.fileName(), m_folders);
        item->setData(kPathRole, sub.absoluteFilePath());
        item->setData(kDepthRole, depth);
    }
    showDriveOf(m_folder);
    refreshFiles();
}

void UpgradeFileBrowser::showDriveOf(const QString& folder) {
    // Set without its change event: the drive follows the folder here, not the other way.
    const QSignalBlocker quiet(m_drives);
    const QString root = QDir(QFileInfo(folder).absoluteFilePath()).rootPath();
    int index = m_drives->findData(root);
    // A root the system does not list as a drive (a network share, a mapped folder) is shown
    // all the same, rather than another drive's letter.
    if (index < 0) {
        m_drives->addItem(QDir::toNativeSeparators(root), root);
        index = m_drives->count() - 1;
    }
    m_drives->setCurrentIndex(index);
}

void UpgradeFileBrowser::refreshFiles() {
    const QListWidgetItem* current = m_files->currentItem();
    const QString chosen = current != nullptr ? current->text() : QString();
    m_files->clear();
    const QDir dir(m_folder);
    m_files->addItems(
        dir.entryList({kUpgradeFilePattern}, QDir::Files, QDir::Name | QDir::IgnoreCase));
    const QList<QListWidgetItem*> same = m_files->findItems(chosen, Qt::MatchExactly);
    if (!chosen.isEmpty() && !same.isEmpty()) {
        m_files->setCurrentItem(same.first());
    }
}

void UpgradeFileBrowser::driveChosen(int index) {
    if (index < 0) {
        return;
    }
    const QString root = m_drives->itemData(index).toString();
    if (!QDir(root).isReadable()) {
        emit problem(QStringLiteral("Device unavailable: %1").arg(QDir::toNativeSeparators(root)));
        // Back to the drive of the folder shown, so that choosing it again tries again.
        showDriveOf(m_folder);
        return;
    }
    setFolder(root);
}

void UpgradeFileBrowser::folderActivated() {
    if (const QListWidgetItem* item = m_folders->currentItem()) {
        setFolder(item->data(kPathRole).toString());
    }
}

void UpgradeFileBrowser::fileChosen(const QListWidgetItem* item) {
    if (item) {
        m_path->setText(QDir::toNativeSeparators(QDir(m_folder).filePath(item->text())));
    }
}
