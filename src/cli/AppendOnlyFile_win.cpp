/*
 * Windows side of the append-only file, built on the C runtime's descriptor calls; paths go in as
 * UTF-16, so non-ASCII names open as well.
 */
#include <fcntl.h>
#include <io.h>

#include "cli/AppendOnlyFile.h"

namespace append_only {

int open(const QString& path) {
    // _O_BINARY keeps '\n' from being turned into "\r\n" on the way out.
    return ::_wopen(reinterpret_cast<const wchar_t*>(path.utf16()),
                    _O_WRONLY | _O_APPEND | _O_CREAT | _O_BINARY, 0644);
}

qint64 write(int fd, const QByteArray& bytes) {
    return ::_write(fd, bytes.constData(), unsigned(bytes.size()));
}

bool sync(int fd) {
    return ::_commit(fd) == 0;
}

void close(int fd) {
    ::_close(fd);
}

}  // namespace append_only
