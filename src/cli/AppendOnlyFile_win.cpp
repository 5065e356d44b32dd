#include <fcntl.h>
#include <io.h>

#include <cerrno>
#include <cstring>

#include "cli/AppendOnlyFile.h"

AppendOnlyFile::AppendOnlyFile(const QString& path) {
    m_fd = ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                    _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, 0644);
    m_error = m_fd < 0 ? errno : 0;
}

AppendOnlyFile::~AppendOnlyFile() {
    if (m_fd >= 0) {
        ::_close(m_fd);
    }
}

bool AppendOnlyFile::write(const QByteArray& bytes) {
    if (m_fd < 0) {
        return false;
    }
    const auto written = ::_write(m_fd, bytes.constData(), unsigned(bytes.size()));
    const bool synced = ::_commit(m_fd) == 0;
    if (written != bytes.size() || !synced) {
        m_error = written < 0 || !synced ? errno : EIO;
        return false;
    }
    return true;
}

QString AppendOnlyFile::errorText() const {
    return QString::fromLocal8Bit(std::strerror(m_error));
}
