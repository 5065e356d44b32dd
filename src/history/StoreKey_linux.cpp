#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "history/StoreKey.h"

namespace history::seal {

// The file's mode keeps others out; there is nothing more to seal with.
QByteArray sealed(const QByteArray& secret) {
    return secret;
}

std::optional<QByteArray> unsealed(const QByteArray& stored) {
    return stored;
}

bool writeOwnerOnly(const QString& path, const QByteArray& bytes, QString* problem) {
    const QByteArray name = QFile::encodeName(path);
    // A stale key file from a store that was removed is replaced, never written through.
    ::unlink(name.constData());
    const int fd = ::open(name.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        return false;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const ssize_t written = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            *problem = QString::fromLocal8Bit(std::strerror(errno));
            ::close(fd);
            ::unlink(name.constData());
            return false;
        }
        done += written;
    }
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced) {
        *problem = QString::fromLocal8Bit(std::strerror(errno));
        ::unlink(name.constData());
    }
    return synced;
}

}  // namespace history::seal
