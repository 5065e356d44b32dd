#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>

#include "files/RegularFile.h"
#include "history/StoreParts.h"

// The end of an operation that the store could not take in time waits in a file beside it, so
// that an operation that said "Complete" is complete on the record, now or at the next opening.
namespace history {

using namespace detail;

namespace {
constexpr qint64 kMaxPendingFile = 64LL * 1024 * 1024;
}

QString pendingPath(const QString& storePath) {
    return storePath + QStringLiteral(".pending");
}

bool keepPending(const QString& storePath, const Draft& draft, QString* problem) {
    QJsonObject content = contentOf(draft, QString(), 0);
    content.remove(QStringLiteral("chain"));
    content.remove(QStringLiteral("seq"));
    QDir().mkpath(QFileInfo(storePath).absolutePath());
    QFile file(pendingPath(storePath));
    const QByteArray line = QJsonDocument(content).toJson(QJsonDocument::Compact) + '\n';
    // One write of a whole line in append mode: lines of several writers never mix.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append) || file.write(line) != line.size() ||
        !file.flush()) {
        *problem = QStringLiteral("%1 cannot be written: %2")
                       .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        return false;
    }
    return true;
}

void Store::appendPending() {
    const QString path = pendingPath(m_path);
    if (!QFileInfo::exists(path)) {
        return;
    }
    // Taken aside first, so that a line another writer adds meanwhile waits for the next open.
    const QString taken =
        path + QStringLiteral(".%1").arg(QDateTime::currentMSecsSinceEpoch()) + newId().left(8);
    if (!QFile::rename(path, taken)) {
        return;
    }
    QString problem;
    const std::optional<QByteArray> text = files::readRegular(taken, kMaxPendingFile, &problem);
    if (!text) {
        QFile::rename(taken, path);
        throw StoreError(QStringLiteral("The events waiting in %1 cannot be read: %2")
                             .arg(QDir::toNativeSeparators(path), problem));
    }
    std::vector<QJsonObject> late;
    const QString now = utcText(QDateTime::currentDateTime());
    guarded([&] {
        sqlite::Statement held = m_db->prepare("SELECT 1 FROM events WHERE id = :id");
        for (const QByteArray& line : text->split('\n')) {
            QJsonObject content = QJsonDocument::fromJson(line).object();
            const QString id = content.value(QStringLiteral("event")).toString();
            if (id.isEmpty()) {
                continue;  // a line cut short by a crash while it was written
            }
            held.reset();
            held.bind(":id", id);
            if (held.step()) {
                continue;
            }
            content.insert(QStringLiteral("late"),
                           QJsonObject{{QStringLiteral("written"), now},
                                       {QStringLiteral("why"),
                                        QStringLiteral("the service history could not take it "
                                                       "in time; it waited beside the store")}});
            late.push_back(std::move(content));
        }
    });
    try {
        if (!late.empty()) {
            appendContents(std::move(late));
        }
    } catch (const StoreError&) {
        QFile::rename(taken, path);
        throw;
    }
    QFile::remove(taken);
}

}  // namespace history
