#pragma once

#include <QGroupBox>
#include <QString>

class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;

// The frame "Select the Upgrade file." (Frame1): the drive list Drive1, the folder list Dir1 and
// the file list File1 of "*.h86" files, linked so that a new drive refreshes the folders and a
// new folder the files; a file chosen puts its full path into Text1, where it may be edited.
// Its controls are the form's; the form hands them over once it has made them.
class UpgradeFileBrowser final : public QGroupBox {
    Q_OBJECT

public:
    explicit UpgradeFileBrowser(QWidget* parent = nullptr);

    void takeControls(QComboBox* drives, QListWidget* folders, QListWidget* files, QLineEdit* path);

    // The drives as they are now, then the folder lists on `path`; a folder that is gone or
    // cannot be read leaves the lists as they were and says so.
    void fillDrives();
    void setFolder(const QString& path);
    QString folder() const { return m_folder; }
    // The upgrade file as Text1 holds it now.
    QString path() const;
    // The files of the folder again, the chosen one kept chosen.
    void refreshFiles();

signals:
    void problem(const QString& text);

private:
    void driveChosen(int index);
    void showDriveOf(const QString& folder);
    void folderActivated();
    void fileChosen(const QListWidgetItem* item);

    QComboBox* m_drives = nullptr;
    QListWidget* m_folders = nullptr;
    QListWidget* m_files = nullptr;
    QLineEdit* m_path = nullptr;
    QString m_folder;
};
