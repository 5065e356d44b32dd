/*
 * Turns the outcome of a unit's run into one line of JSON, appends it to the records file and
 * reads such files back. recordObject and recordLine build the line, appendRecordLine stores it,
 * and lastRecords finds the newest record of each row. contentsOf tells what a row asks for now
 * and contentsIn what a record says it asked for then; runBatch compares the two to decide whether
 * the row may be passed over.
 */
#include "cli/BatchRecords.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <array>

#include "Version.h"
#include "cli/AppendOnlyFile.h"
#include "files/RegularFile.h"

namespace batch {
namespace {

// Null stands for a value not known; toString() on it gives the empty text again when the record
// is read back.
QJsonValue textOrNull(const QString& text) {
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonObject versionsObject(const Versions& versions) {
    return {{QStringLiteral("kernel"), textOrNull(versions.kernel)},
            {QStringLiteral("main"), textOrNull(versions.main)}};
}

QString utcText(const QDateTime& time) {
    return time.toUTC().toString(Qt::ISODateWithMs);
}

// Whether the file ends in the middle of a line, as a crash during a write can leave it.
bool endsTorn(const QString& path) {
    QFile file;
    QString ignored;
    // A file that is empty or cannot be opened counts as not torn, as there is no line to end.
    if (!files::openRegular(file, path, &ignored) || file.size() == 0) {
        return false;
    }
    file.seek(file.size() - 1);
    return file.read(1) != "\n";
}

const QString kRowKey = QStringLiteral("row");

// The names of RowContents' fields in a record, in its order.
const std::array<std::pair<const char*, QString RowContents::*>, 8> kContentKeys{{
    {"port", &RowContents::port},
    {"upgrade", &RowContents::upgrade},
    {"sha256", &RowContents::sha256},
    {"node", &RowContents::node},
    {"ip", &RowContents::ip},
    {"mask", &RowContents::mask},
    {"gateway", &RowContents::gateway},
    {"change", &RowContents::change},
}};

// Writes through the same table that contentsIn reads with. A member added to RowContents needs an
// entry there too: otherwise it reads back empty, and a row that sets it would never match its
// record.
QJsonObject contentsObject(const RowContents& contents) {
    QJsonObject object;
    for (const auto& [key, member] : kContentKeys) {
        object.insert(QLatin1String(key), contents.*member);
    }
    return object;
}

}  // namespace

RowContents contentsOf(const Row& row, const QString& change, const QString& sha256) {
    // The order must follow the members of RowContents: all are QString, so a swapped pair would
    // still compile. The path takes native separators here because the record stores it that way,
    // and the two are compared as text.
    return {row.port,
            QDir::toNativeSeparators(row.upgrade),
            row.upgrades() ? sha256 : QString(),
            row.node,
            row.ip,
            row.mask,
            row.gateway,
            change};
}

std::optional<RowContents> contentsIn(const QJsonObject& record) {
    const QJsonObject object = record.value(kRowKey).toObject();
    RowContents contents;
    for (const auto& [key, member] : kContentKeys) {
        const QJsonValue value = object.value(QLatin1String(key));
        // One absent or non-text field voids the whole result, while an empty text is a valid
        // value. A record without the row object fails at the first key.
        if (!value.isString()) {
            return std::nullopt;
        }
        contents.*member = value.toString();
    }
    return contents;
}

QString defaultRecordsPath(const QString& jobPath) {
    return jobPath + kRecordsSuffix;
}

QString UnitRecord::reason() const {
    for (const StepRecord& step : steps) {
        if (!step.complete) {
            return step.step + QStringLiteral(": ") + step.reason;
        }
    }
    return {};
}

// Adds up the time spent in steps, which is not the span from started to finished.
double UnitRecord::seconds() const {
    double total = 0;
    for (const StepRecord& step : steps) {
        total += step.seconds;
    }
    return total;
}

QJsonObject recordObject(const UnitRecord& record) {
    QJsonArray steps;
    for (const StepRecord& step : record.steps) {
        steps.append(QJsonObject{{QStringLiteral("step"), step.step},
                                 {QStringLiteral("result"), step.complete ? kComplete : kFailed},
                                 {QStringLiteral("reason"), step.reason},
                                 {QStringLiteral("attempts"), step.attempts},
                                 {QStringLiteral("seconds"), step.seconds}});
    }
    QJsonObject object{
        {QStringLiteral("line"), record.line},
        {QStringLiteral("port"), record.port},
        {QStringLiteral("mac"), textOrNull(record.mac)},
        {QStringLiteral("before"), versionsObject(record.before)},
        {QStringLiteral("after"), versionsObject(record.after)},
        {QStringLiteral("steps"), steps},
        {QStringLiteral("result"), record.complete ? kComplete : kFailed},
        {QStringLiteral("started"), utcText(record.started)},
        {QStringLiteral("finished"), utcText(record.finished)},
        {QStringLiteral("tool"), QString::fromLatin1(kProgramVersion)},
        {kRowKey, contentsObject(record.contents)},
    };
    // Left out altogether when the row upgrades nothing, unlike an unknown MAC address, which is
    // written as null.
    if (record.upgrade) {
        object.insert(
            QStringLiteral("upgrade"),
            QJsonObject{{QStringLiteral("path"), QDir::toNativeSeparators(record.upgrade->path)},
                        {QStringLiteral("sha256"), record.upgrade->sha256},
                        {QStringLiteral("version"), record.upgrade->version},
                        {QStringLiteral("expectedRegionSum"), record.upgrade->expectedRegionSum}});
    }
    return object;
}

QByteArray recordLine(const UnitRecord& record) {
    // Compact JSON holds no line breaks, and those inside texts are escaped, so a record is always
    // one line.
    return QJsonDocument(recordObject(record)).toJson(QJsonDocument::Compact) + '\n';
}

bool appendRecordLine(const QString& path, const QByteArray& line, QString* error) {
    // Without the extra '\n' the new record would be joined to the torn rest and neither would
    // parse. Looking and writing are separate steps, so calls for one file must not overlap;
    // runBatch holds a mutex around them.
    const QByteArray whole = endsTorn(path) ? '\n' + line : line;
    AppendOnlyFile file(path);
    if (!file.write(whole)) {
        *error = QStringLiteral("The record cannot be written to %1: %2")
                     .arg(QDir::toNativeSeparators(path), file.errorText());
        return false;
    }
    return true;
}

std::optional<std::map<RowKey, QJsonObject>> lastRecords(const QString& path, QString* problem) {
    std::map<RowKey, QJsonObject> last;
    if (!QFileInfo::exists(path)) {
        // An empty map, not nothing: runBatch refuses the job on nothing, but a first run has no
        // records yet.
        return last;
    }
    const std::optional<QByteArray> text = files::readRegular(path, kRecordsFileCap, problem);
    if (!text) {
        return std::nullopt;
    }
    for (const QByteArray& line : text->split('\n')) {
        QJsonParseError error{};
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        const QJsonObject object = document.object();
        // This also drops the empty piece that split() leaves after the final '\n'.
        if (error.error != QJsonParseError::NoError || !document.isObject() ||
            !object.value(QStringLiteral("line")).isDouble() ||
            !object.value(QStringLiteral("port")).isString()) {
            continue;
        }
        // Later lines replace earlier ones, so a row that failed and then completed counts as
        // completed, and the other way round.
        last[{object.value(QStringLiteral("line")).toInt(),
              object.value(QStringLiteral("port")).toString()}] = object;
    }
    return last;
}

// A record with no result, or one that is not text, counts as not complete, so its row is run
// again.
bool isComplete(const QJsonObject& record) {
    return record.value(QStringLiteral("result")).toString() == kComplete;
}

}  // namespace batch
