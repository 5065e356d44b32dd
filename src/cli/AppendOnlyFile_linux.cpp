#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <cerrno>
#include <cstring>

#include "cli/AppendOnlyFile.h"

AppendOnlyFile::AppendOnlyFile(const QString& path) {
    m_fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC,
                  0644);
    m_error = m_fd < 0 ? errno : 0;
}

AppendOnlyFile::~AppendOnlyFile() {
    if (m_fd >= 0) {
        ::close(m_fd);
    }
}

bool AppendOnlyFile::write(const QByteArray& bytes) {
    if (m_fd < 0) {
        return false;
    }
    const auto written = ::write(m_fd, bytes.constData(), size_t(bytes.size()));
    const bool synced = ::fsync(m_fd) == 0;
    if (written != bytes.size() || !synced) {
        m_error = written < 0 || !synced ? errno : EIO;
        return false;
    }
    return true;
}

QString AppendOnlyFile::errorText() const {
    return QString::fromLocal8Bit(std::strerror(m_error));
}
