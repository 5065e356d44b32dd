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

// The system's own calls, one file a platform; each failure leaves its cause in errno.
namespace append_only {
// A descriptor, or -1.
int open(const QString& path);
// The bytes written, or -1.
qint64 write(int fd, const QByteArray& bytes);
bool sync(int fd);
void close(int fd);
}  // namespace append_only
