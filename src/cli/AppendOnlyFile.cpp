/*
 * Owns one descriptor from construction to destruction; a failed open is remembered, and every
 * later write() then returns false.
 */
#include "cli/AppendOnlyFile.h"

#include <cerrno>
#include <cstring>

AppendOnlyFile::AppendOnlyFile(const QString& path) : m_fd(append_only::open(path)) {
    m_error = m_fd < 0 ? errno : 0;
}

AppendOnlyFile::~AppendOnlyFile() {
    if (m_fd >= 0) {
        append_only::close(m_fd);
    }
}

bool AppendOnlyFile::write(const QByteArray& bytes) {
    if (m_fd < 0) {
        return false;
    }
    const qint64 written = append_only::write(m_fd, bytes);
    const bool synced = append_only::sync(m_fd);
    if (written != bytes.size() || !synced) {
        // A short write sets no errno, so EIO stands in for the cause.
        m_error = written < 0 || !synced ? errno : EIO;
        return false;
    }
    return true;
}

QString AppendOnlyFile::errorText() const {
    return QString::fromLocal8Bit(std::strerror(m_error));
}
