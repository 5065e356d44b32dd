#include "operations/RecoveryFile.h"

#include <QFile>
#include <QRegularExpression>

namespace recovery {

QStringList readLines(const QString& path) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return QString::fromUtf8(file.readAll())
        .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
}

std::vector<Entry> entriesFor(const QString& path, const QString& device) {
    const QStringList lines = readLines(path);
    std::vector<Entry> entries;
    for (qsizetype i = lines.size() - 1; i >= 0; --i) {
        const QStringList words = lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty() || !words.contains(QStringLiteral("device=") + device)) {
            continue;
        }
        QString problem;
        if (const auto configuration = config::parseRecoveryLine(lines[i], &problem)) {
            entries.push_back({int(i) + 1, words.first(), device, *configuration});
        }
    }
    return entries;
}

}  // namespace recovery
