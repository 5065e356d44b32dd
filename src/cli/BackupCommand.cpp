/*
 * Turns the words after the backup command into a request, or into nothing with the reason in
 * *error. An optional --range pair is checked first and cut off, so that exactly one word, the
 * file path, must remain.
 */
#include "cli/BackupCommand.h"

namespace {
// Takes digits with or without "0x"; text that is empty, not hexadecimal or too large for 32 bits
// gives nothing.
std::optional<std::uint32_t> hexAddress(QString text) {
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        text.remove(0, 2);
    }
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    return ok && !text.isEmpty() ? std::optional<std::uint32_t>(value) : std::nullopt;
}
}  // namespace

std::optional<BackupRequest> parseBackupArguments(const QStringList& words, QString* error) {
    BackupRequest request;
    QStringList rest = words;
    // Needs all three words, so a range without a file falls through to the usage error below.
    if (rest.size() == 3 && rest[0] == QLatin1String("--range")) {
        const QStringList ends = rest[1].split(QLatin1Char('-'));
        const auto first = ends.size() == 2 ? hexAddress(ends[0]) : std::nullopt;
        const auto last = ends.size() == 2 ? hexAddress(ends[1]) : std::nullopt;
        if (!first || !last) {
            *error = QStringLiteral(
                         "--range takes FIRST-LAST in hexadecimal, such as "
                         "0x020000-0x02FFFF, not \"%1\"")
                         .arg(rest[1]);
            return std::nullopt;
        }
        request.range = {*first, *last};
        const QString problem = backing_up::rangeProblem(request.range);
        if (!problem.isEmpty()) {
            *error = problem;
            return std::nullopt;
        }
        rest = rest.mid(2);
    }
    // A leading "--" is refused, so that a mistyped option is not taken for a file name.
    if (rest.size() != 1 || rest[0].startsWith(QLatin1String("--"))) {
        *error = QStringLiteral("backup takes [--range FIRST-LAST] FILE");
        return std::nullopt;
    }
    request.path = rest[0];
    return request;
}
