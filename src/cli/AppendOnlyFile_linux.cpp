/*
 * Passes each append_only call straight to its Linux system call, which leaves any error in errno.
 */
#include <fcntl.h>
#include <unistd.h>

#include <QFile>

#include "cli/AppendOnlyFile.h"

namespace append_only {

int open(const QString& path) {
    // O_APPEND puts each write at the file's current end, even with other writers.
    return ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0644);
}

qint64 write(int fd, const QByteArray& bytes) {
    return ::write(fd, bytes.constData(), size_t(bytes.size()));
}

bool sync(int fd) {
    return ::fsync(fd) == 0;
}

void close(int fd) {
    ::close(fd);
}

}  // namespace append_only
