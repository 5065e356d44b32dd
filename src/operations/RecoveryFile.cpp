/*
 * Saves a configuration read from an RTU as one line of text, and finds and parses such lines
 * again. append writes a time followed by key=value words, and parseLine takes them apart, so the
 * two must agree on keys and separators. savedThrough gathers a device's lines from its own file
 * and the shared one; entriesFor lists those that parse, while chosen picks a single line and says
 * why when it cannot be used. Failures come back as false or an empty optional with the text in
 * `error`, which must not be null.
 */
#include "operations/RecoveryFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMap>
#include <QRegularExpression>
#include <algorithm>

#include "link/PortMap.h"
#include "rtu/RtuProtocol.h"

namespace recovery {

QString fileName(const QString& device) {
    return QStringLiteral("ConfigRecovery-%1.txt").arg(PortMap::fileTag(device));
}

// A relative log path is resolved against the current directory first, so the result is absolute.
QString pathBesideLog(const QString& logPath, const QString& device) {
    return QFileInfo(logPath).absoluteDir().filePath(fileName(device));
}

bool append(const QString& path, const QString& device, const config::Configuration& configuration,
            QString* error) {
    using config::Address;
    const auto address = [&configuration](Address which) {
        return config::addressIn(configuration.network, which).text();
    };
    QFile file(path);
    // The readers split at blanks and take the first word as the time, so the time must stay in
    // front and no value may hold a blank. One arg call fills all the places together, so a
    // percent sign inside a value is not taken for a place marker.
    const QString line =
        QStringLiteral("%1 device=%2 mac=%3 ip=%4 mask=%5 gateway=%6 node=%7\r\n")
            .arg(QDateTime::currentDateTime().toString(Qt::ISODate), device,
                 configuration.mac.text(), address(Address::Ip), address(Address::SubnetMask),
                 address(Address::DefaultGateway), config::nodeText(configuration.node));
    const QByteArray bytes = line.toUtf8();
    // Appending keeps the earlier lines. The flush pushes the bytes out of the file's buffer here,
    // so that a failure such as a full disk shows while the caller can still hold back the erase.
    if (path.isEmpty() || !file.open(QIODevice::WriteOnly | QIODevice::Append) ||
        file.write(bytes) != bytes.size() || !file.flush()) {
        *error = QStringLiteral(
                     "The configuration read from the RTU cannot be saved to %1 (%2), "
                     "so nothing was erased.")
                     .arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
        return false;
    }
    return true;
}

std::optional<config::Configuration> parseLine(const QString& line, QString* error) {
    QMap<QString, QString> fields;
    for (const QString& word : line.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        // Skips words without a key, such as the leading time. The split is at the first "=", and
        // a key that comes twice keeps its last value.
        if (equals > 0) {
            fields.insert(word.left(equals), word.mid(equals + 1));
        }
    }
    config::Configuration configuration;
    const QString macField = fields.value(QStringLiteral("mac"));
    const std::optional<rtu::Mac> mac = rtu::Mac::parse(macField);
    // The file has always written it with colons.
    if (!mac || !macField.contains(QLatin1Char(':'))) {
        *error = QStringLiteral("no MAC address (mac=AA:BB:CC:DD:EE:FF) in the line");
        return std::nullopt;
    }
    configuration.mac = *mac;
    // The index is cast to config::Address below, so this order must follow the enumerators: 0 is
    // the IP address, 1 the mask, 2 the gateway.
    const char* const names[] = {"ip", "mask", "gateway"};
    for (int n = 0; n < 3; ++n) {
        const auto address = rtu::Ipv4::parse(fields.value(QString::fromLatin1(names[n])));
        if (!address) {
            *error = QStringLiteral("no %1 address in the line").arg(QString::fromLatin1(names[n]));
            return std::nullopt;
        }
        config::setAddress(configuration.network, config::Address(n), *address);
    }
    const std::optional<rtu::Node> node = rtu::Node::parse(fields.value(QStringLiteral("node")));
    if (!node) {
        *error = QStringLiteral("no node address in the line");
        return std::nullopt;
    }
    configuration.node = node->value();
    return configuration;
}

QStringList readLines(const QString& path) {
    QFile file(path);
    // A file that cannot be opened looks the same as an empty one; chosen() therefore opens its
    // file itself first to report the error.
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    // Empty lines are dropped before counting, so line numbers count only lines with text: after a
    // line, an empty line and another line, the last is number 2.
    return QString::fromUtf8(file.readAll())
        .split(QRegularExpression(QStringLiteral("\r?\n")), Qt::SkipEmptyParts);
}

namespace {
// A line saved through one device, as it stands in its file.
struct Saved {
    QString file;
    // Counts from 1, as the operator is told it.
    int line = 0;
    QString time;
    QString text;
};

// The lines of both files saved through `device`, newest first. Lines start with their ISO date
// and time; within a file, the later line is the newer.
std::vector<Saved> savedThrough(const QString& path, const QString& device) {
    const QString shared = QFileInfo(path).dir().filePath(QString::fromLatin1(kSharedFileName));
    QStringList files{path};
    // When `path` is itself the shared file it is read once; otherwise each of its lines would be
    // listed twice.
    if (QFileInfo(shared) != QFileInfo(path)) {
        // The shared file goes first, so that after the reversal below the device's own file wins
        // between lines of the same time.
        files.prepend(shared);
    }
    std::vector<Saved> saved;
    for (const QString& file : files) {
        const QStringList lines = readLines(file);
        for (qsizetype i = 0; i < lines.size(); ++i) {
            const QStringList words = lines[i].split(QLatin1Char(' '), Qt::SkipEmptyParts);
            // Compares whole words, so device=COM1 does not pick up the lines of device=COM10.
            if (!words.isEmpty() && words.contains(QStringLiteral("device=") + device)) {
                saved.push_back({file, int(i) + 1, words.first(), lines[i]});
            }
        }
    }
    std::stable_sort(saved.begin(), saved.end(),
                     [](const Saved& a, const Saved& b) { return a.time < b.time; });
    std::reverse(saved.begin(), saved.end());
    return saved;
}

std::optional<Entry> parsedOrError(const QString& text, int line, const QString& file,
                                   QString* error) {
    QString problem;
    const auto configuration = parseLine(text, &problem);
    if (!configuration) {
        *error = QStringLiteral("Line %1 of %2: %3")
                     .arg(line)
                     .arg(QDir::toNativeSeparators(file), problem);
        return std::nullopt;
    }
    // Skipping empty sections yields the first word even after leading blanks, the same time that
    // savedThrough() takes.
    return Entry{line, file, text.section(QLatin1Char(' '), 0, 0, QString::SectionSkipEmpty),
                 *configuration};
}
}  // namespace

std::vector<Entry> entriesFor(const QString& path, const QString& device) {
    std::vector<Entry> entries;
    for (const Saved& saved : savedThrough(path, device)) {
        QString problem;
        // Lines that do not parse are left out without a word, so this list may lack the very line
        // that chosen() would report as faulty.
        if (const auto configuration = parseLine(saved.text, &problem)) {
            entries.push_back({saved.line, saved.file, saved.time, *configuration});
        }
    }
    return entries;
}

std::optional<Entry> chosen(const QString& file, int line, const QString& path,
                            const QString& device, QString* error) {
    // With neither file nor line given, the newest line saved through the device is meant. A file
    // alone means its last line, and a line alone means that line of `path`.
    if (file.isEmpty() && line == 0) {
        // The newest line is the one saved before the erase that went wrong: a line that does
        // not read is said, never passed over for an older one.
        const std::vector<Saved> saved = savedThrough(path, device);
        if (saved.empty()) {
            *error = QStringLiteral("%1 holds no configuration saved through %2.")
                         .arg(QDir::toNativeSeparators(path), QDir::toNativeSeparators(device));
            return std::nullopt;
        }
        return parsedOrError(saved.front().text, saved.front().line, saved.front().file, error);
    }
    // From here the number counts all lines of this one file, whichever device they were saved
    // through.
    const QString source = file.isEmpty() ? path : file;
    QFile readable(source);
    if (!readable.open(QIODevice::ReadOnly)) {
        *error = QStringLiteral("The recovery file %1 cannot be read: %2")
                     .arg(QDir::toNativeSeparators(source), readable.errorString());
        return std::nullopt;
    }
    const QStringList lines = readLines(source);
    // In an empty file the last line comes out as number 0, which the range check below turns into
    // an error, as it does a negative number.
    const int number = line == 0 ? int(lines.size()) : line;
    if (number < 1 || number > lines.size()) {
        *error = QStringLiteral("The recovery file %1 has %2 line(s); there is no line %3.")
                     .arg(QDir::toNativeSeparators(source))
                     .arg(lines.size())
                     .arg(number);
        return std::nullopt;
    }
    return parsedOrError(lines[number - 1], number, source, error);
}

}  // namespace recovery
