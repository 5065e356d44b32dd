#include "link/DiagnosticLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>
#include <mutex>

namespace {
// Only a program run where it was built keeps its files beside it. An installed copy never
// writes into its own folder, not even for root: a file left in /usr/bin outlives the package.
bool isBuildFolder(const QString& folder) {
    const QString built = QFileInfo(QStringLiteral(BREVANTOR_BUILD_FOLDER)).canonicalFilePath();
    return !built.isEmpty() && QFileInfo(folder).canonicalFilePath() == built;
}
}  // namespace

DiagnosticLog::DiagnosticLog(QString path) : m_path(std::move(path)), m_file(m_path) {}

QString DiagnosticLog::defaultFolder() {
    // Qt fills its cache of the program's path on first use without a lock, and the units of a
    // batch each ask from their own thread at once: two fills leak one, or one reads the other's
    // half-written copy.
    static std::mutex firstUse;
    const std::lock_guard<std::mutex> lock(firstUse);
    const QString programFolder = QCoreApplication::applicationDirPath();
    // A build folder may still refuse files; probing is the only sure test.
    QTemporaryFile probe(programFolder + QStringLiteral("/.write-probe-XXXXXX"));
    if (!programFolder.isEmpty() && isBuildFolder(programFolder) && probe.open()) {
        return programFolder;
    }
    const QString userFolder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    QDir().mkpath(userFolder);
    return userFolder;
}

QString DiagnosticLog::defaultPath() {
    return QDir(defaultFolder()).filePath(QString::fromLatin1(kFileName));
}

void DiagnosticLog::appendLine(QByteArray& bytes, QByteArrayView latin1) {
    bytes.append('"');
    bytes.append(latin1);
    bytes.append("\"\r\n");
}

bool DiagnosticLog::open(QIODevice::OpenMode mode) {
    m_reported = false;
    close();
    m_file.setFileName(m_path);
    // Unbuffered: each line group reaches the file in one write, nothing waits in memory.
    if (!m_file.open(mode | QIODevice::WriteOnly | QIODevice::Unbuffered)) {
        reportOnce(m_file.errorString());
        return false;
    }
    return true;
}

bool DiagnosticLog::startNew() {
    if (!open(QIODevice::Truncate)) {
        return false;
    }
    writeLine(QString::fromLatin1(kHeader));
    const bool ok = !m_reported;
    close();
    return ok;
}

bool DiagnosticLog::openForAppend() {
    return open(QIODevice::Append);
}

void DiagnosticLog::close() {
    if (m_file.isOpen()) {
        m_file.close();
    }
}

void DiagnosticLog::writeLines(const QStringList& texts, bool endWithEmptyLine) {
    QByteArray bytes;
    for (const QString& text : texts) {
        appendLine(bytes, text.toLatin1());
    }
    if (endWithEmptyLine) {
        bytes.append("\r\n");
    }
    writeBytes(bytes);
}

void DiagnosticLog::writeLatin1Lines(std::initializer_list<QByteArrayView> texts,
                                     bool endWithEmptyLine) {
    qsizetype size = endWithEmptyLine ? 2 : 0;
    for (QByteArrayView text : texts) {
        size += text.size() + 4;
    }
    QByteArray bytes;
    bytes.reserve(size);
    for (QByteArrayView text : texts) {
        appendLine(bytes, text);
    }
    if (endWithEmptyLine) {
        bytes.append("\r\n");
    }
    writeBytes(bytes);
}

void DiagnosticLog::writeBytes(const QByteArray& bytes) {
    // Between operations the file stays closed for others to read; a line written then is
    // appended on its own rather than lost.
    const bool openHere = !m_file.isOpen();
    if (openHere) {
        m_file.setFileName(m_path);
        if (!m_file.open(QIODevice::Append | QIODevice::WriteOnly | QIODevice::Unbuffered)) {
            reportOnce(m_file.errorString());
            return;
        }
    }
    if (m_file.write(bytes) != bytes.size()) {
        reportOnce(m_file.errorString());
    }
    if (openHere) {
        m_file.close();
    }
}

void DiagnosticLog::reportOnce(const QString& text) {
    if (m_reported) {
        return;
    }
    m_reported = true;
    if (m_onTrouble) {
        m_onTrouble(QStringLiteral("The diagnostic log %1 cannot be written: %2")
                        .arg(QDir::toNativeSeparators(m_path), text));
    }
}
