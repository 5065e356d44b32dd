#pragma once

#include <QByteArray>
#include <QString>

// The one place the batch records meet the system: a file opened for appending only, each write
// one call and synced to the disk before it returns, so that a crash leaves every earlier line
// whole.
class AppendOnlyFile {
public:
    explicit AppendOnlyFile(const QString& path);
    ~AppendOnlyFile();
    AppendOnlyFile(const AppendOnlyFile&) = delete;
    AppendOnlyFile& operator=(const AppendOnlyFile&) = delete;

    bool write(const QByteArray& bytes);
    // Why the open or the last write failed.
    QString errorText() const;

private:
    int m_fd = -1;
    int m_error = 0;
};
