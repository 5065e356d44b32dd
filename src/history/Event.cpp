/*
 * Defines how an event of the history is written and read back. contentOf turns a Draft into a
 * JSON object, compactText makes text of it, and chainHash binds a text to the hash before it. In
 * the other direction columnsOf and latestReadings pull out of a stored object what the rest of
 * the history needs. The name functions and the table of reading fields serve both directions, so
 * their strings are part of the stored form: changing one makes older events unreadable in that
 * place.
 */
#include "history/Event.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QTimeZone>
#include <QUuid>
#include <array>

namespace history {

namespace {
struct Named {
    Operation operation;
    const char* name;
};
// Searched in both directions, and its order is the order of operationNames(). The size is written
// out, so a new row does not compile until the 9 is raised.
constexpr std::array<Named, 9> kOperations{{
    {Operation::Read, "read"},
    {Operation::Upgrade, "upgrade"},
    {Operation::Verify, "verify"},
    {Operation::NodeAddress, "node-address"},
    {Operation::IpAddress, "ip-address"},
    {Operation::Restore, "restore-config"},
    {Operation::Backup, "backup"},
    {Operation::Diagnose, "diagnose"},
    {Operation::Batch, "batch"},
}};

// The same three keys are used to write readings and to find them again.
const QString kRead = QStringLiteral("read");
const QString kReadBefore = QStringLiteral("read_before");
const QString kReadAfter = QStringLiteral("read_after");

// Empty text leaves no key at all. Reading a missing key gives empty text again, so nothing is
// lost.
void putText(QJsonObject& object, const char* key, const QString& text) {
    if (!text.isEmpty()) {
        object.insert(QLatin1String(key), text);
    }
}

// An absent key therefore means that nothing was read, which BaselineFold relies on when it looks
// for "read_after".
void putReadings(QJsonObject& object, const QString& key, const Readings& readings) {
    if (!readings.isEmpty()) {
        object.insert(key, readings.toJson());
    }
}
}  // namespace

QString operationName(Operation operation) {
    for (const Named& named : kOperations) {
        if (named.operation == operation) {
            return QString::fromLatin1(named.name);
        }
    }
    return {};
}

// The match is exact, upper and lower case included; an unknown name gives nothing, and the caller
// decides what that means.
std::optional<Operation> operationNamed(const QString& name) {
    for (const Named& named : kOperations) {
        if (name == QLatin1String(named.name)) {
            return named.operation;
        }
    }
    return std::nullopt;
}

QStringList operationNames() {
    QStringList names;
    for (const Named& named : kOperations) {
        names << QString::fromLatin1(named.name);
    }
    return names;
}

// A name that is not known takes the Batch path and comes back as it is, so an event with an
// unfamiliar operation can still be shown.
QString operationTitle(const QString& name) {
    switch (operationNamed(name).value_or(Operation::Batch)) {
        case Operation::Read:
            return QStringLiteral("read");
        case Operation::Upgrade:
            return QStringLiteral("upgrade");
        case Operation::Verify:
            return QStringLiteral("verify");
        case Operation::NodeAddress:
            return QStringLiteral("node address download");
        case Operation::IpAddress:
            return QStringLiteral("IP address download");
        case Operation::Restore:
            return QStringLiteral("configuration restore");
        case Operation::Backup:
            return QStringLiteral("backup");
        case Operation::Diagnose:
            return QStringLiteral("diagnosis");
        case Operation::Batch:
            break;
    }
    return name;
}

// BaselineFold lets only these operations set the last change and mark an RTU's state as unknown.
// An operation that alters an RTU has to be added here, or its events count as mere readings.
bool changesRtu(Operation operation) {
    return operation == Operation::Upgrade || operation == Operation::NodeAddress ||
           operation == Operation::IpAddress || operation == Operation::Restore;
}

// Finished leaves the switch for the last return, which gives every path a value.
QString kindName(Kind kind) {
    switch (kind) {
        case Kind::Started:
            return QStringLiteral("started");
        case Kind::Identified:
            return QStringLiteral("identified");
        case Kind::Finished:
            break;
    }
    return QStringLiteral("finished");
}

QString resultName(Result result) {
    switch (result) {
        case Result::Complete:
            return QStringLiteral("complete");
        case Result::Failed:
            return QStringLiteral("failed");
        case Result::Refused:
            return QStringLiteral("refused");
        case Result::Interrupted:
            break;
    }
    return QStringLiteral("interrupted");
}

// Searches through resultName, so the two directions cannot disagree. A new Result must also join
// this list, or its stored name will not be recognised.
std::optional<Result> resultNamed(const QString& name) {
    for (Result result : {Result::Complete, Result::Failed, Result::Refused, Result::Interrupted}) {
        if (resultName(result) == name) {
            return result;
        }
    }
    return std::nullopt;
}

// Ties each key and label to a member of Readings, so that writing, reading back, folding and
// comparing all loop over one list. The key is used in the JSON and in Baseline::values, the label
// in warnings, and the order here is the order of the warnings.
const std::vector<ReadingField>& readingFields() {
    static const std::vector<ReadingField> fields{
        {"mac", "MAC Address", &Readings::mac},
        {"kernel", "Kernel Version", &Readings::kernel},
        {"main", "Main Version", &Readings::main},
        {"base", "Base Type", &Readings::base},
        {"ip", "IP Address", &Readings::ip},
        {"mask", "Sub Net Mask", &Readings::mask},
        {"gateway", "Default Gateway", &Readings::gateway},
        {"node", "RTU Node Address", &Readings::node},
    };
    return fields;
}

bool Readings::isEmpty() const {
    return *this == Readings{};
}

QJsonObject Readings::toJson() const {
    QJsonObject object;
    for (const ReadingField& field : readingFields()) {
        putText(object, field.key, this->*field.value);
    }
    return object;
}

// Keys that are not in the table are ignored, and missing ones leave their member empty.
Readings Readings::fromJson(const QJsonObject& object) {
    Readings readings;
    for (const ReadingField& field : readingFields()) {
        readings.*field.value = object.value(QLatin1String(field.key)).toString();
    }
    return readings;
}

// 08:15:30.250 at +01:00 becomes "07:15:30.250Z" behind its date. Every part has a fixed width, so
// for years of four digits the texts sort in order of time.
QString utcText(const QDateTime& time) {
    return time.toUTC().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzzZ"));
}

QString newId() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

// For -12600 seconds, 210 minutes give 3 and 30, so "-03:30". The sign comes from `seconds`
// because `minutes` has lost it, and zero gives "+00:00". The six characters are what
// offsetSeconds in the baseline code expects.
QString offsetText(const QDateTime& time) {
    const int seconds = time.offsetFromUtc();
    const int minutes = std::abs(seconds) / 60;
    return QStringLiteral("%1%2:%3")
        .arg(seconds < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'));
}

// The keys in this first list are present in every event, even with empty text. Those added after
// it appear only when there is something to say, so a reader must expect them to be missing.
QJsonObject contentOf(const Draft& draft, const QString& chain, qint64 seq) {
    QJsonObject object{
        {QStringLiteral("chain"), chain},
        {QStringLiteral("seq"), seq},
        {QStringLiteral("event"), draft.eventId},
        {QStringLiteral("operation_id"), draft.operationId},
        {QStringLiteral("kind"), kindName(draft.kind)},
        {QStringLiteral("time"), utcText(draft.time)},
        {QStringLiteral("offset"), offsetText(draft.time)},
        {QStringLiteral("user"), draft.context.user},
        {QStringLiteral("computer"), draft.context.computer},
        {QStringLiteral("tool"), draft.context.tool},
        {QStringLiteral("front_end"), draft.context.frontEnd},
        {QStringLiteral("operation"), operationName(draft.operation)},
    };
    // The line number has a meaning only together with a job file, so the file's name decides for
    // both.
    if (!draft.context.jobFile.isEmpty()) {
        object.insert(QStringLiteral("job"),
                      QJsonObject{{QStringLiteral("file"), draft.context.jobFile},
                                  {QStringLiteral("line"), draft.context.jobLine}});
    }
    QJsonObject port;
    putText(port, "device", draft.context.port.device);
    putText(port, "description", draft.context.port.description);
    putText(port, "vid_pid", draft.context.port.vidPid);
    putText(port, "serial_number", draft.context.port.serialNumber);
    if (!port.isEmpty()) {
        object.insert(QStringLiteral("port"), port);
    }
    if (!draft.context.policy.isEmpty()) {
        object.insert(QStringLiteral("policy"), draft.context.policy);
    }
    if (!draft.inputs.isEmpty()) {
        object.insert(QStringLiteral("inputs"), draft.inputs);
    }
    putText(object, "change", draft.change);
    putReadings(object, kRead, draft.read);
    putReadings(object, kReadBefore, draft.readBefore);
    putReadings(object, kReadAfter, draft.readAfter);
    if (!draft.approval.isEmpty()) {
        object.insert(QStringLiteral("approval"), draft.approval);
    }
    // An event without an outcome has no "result" key, and columnsOf then gives an empty result.
    // With an outcome the numbers are written even when they are 0, while an empty reason is left
    // out.
    if (draft.outcome) {
        const Outcome& outcome = *draft.outcome;
        object.insert(QStringLiteral("result"), resultName(outcome.result));
        putText(object, "reason", outcome.reason);
        object.insert(QStringLiteral("attempts"), outcome.attempts);
        object.insert(QStringLiteral("duration_ms"), outcome.durationMs);
        object.insert(QStringLiteral("bytes_written"), outcome.bytesWritten);
        // The key differs from the member's name: `exchanges` is stored as "frames".
        object.insert(QStringLiteral("frames"), outcome.exchanges);
    }
    return object;
}

// Qt keeps the keys of an object sorted, so equal objects give equal text whatever the order they
// were filled in. A hash over the text needs that.
QString compactText(const QJsonObject& object) {
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

// Hashes the previous hash, a line break and the content, and returns 64 hexadecimal digits. As
// each hash takes in the one before, altering an early event changes every later hash. The line
// break marks where the first part ends; without it "ab" with "c" would hash like "a" with "bc".
QString chainHash(const QString& previous, const QString& content) {
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(previous.toUtf8());
    hash.addData("\n");
    hash.addData(content.toUtf8());
    return QString::fromLatin1(hash.result().toHex());
}

Readings latestReadings(const QJsonObject& content) {
    // A finished event repeats what was read before the change; after a failed change those
    // values may no longer hold, so only the identification vouches for them.
    if (content.value(QStringLiteral("kind")).toString() == kindName(Kind::Identified)) {
        return Readings::fromJson(content.value(kReadBefore).toObject());
    }
    const QJsonObject read = content.value(kRead).toObject();
    // A plain reading goes first, then what was read after a change. An event with neither gives
    // empty readings, which leave the baseline's values alone.
    return Readings::fromJson(read.isEmpty() ? content.value(kReadAfter).toObject() : read);
}

// Missing keys give empty text, and a missing "seq" gives 0, so an incomplete object does not fail
// here.
Columns columnsOf(const QJsonObject& content) {
    Columns columns;
    columns.id = content.value(QStringLiteral("event")).toString();
    columns.operationId = content.value(QStringLiteral("operation_id")).toString();
    columns.kind = content.value(QStringLiteral("kind")).toString();
    columns.time = content.value(QStringLiteral("time")).toString();
    columns.operation = content.value(QStringLiteral("operation")).toString();
    columns.result = content.value(QStringLiteral("result")).toString();
    columns.chain = content.value(QStringLiteral("chain")).toString();
    columns.seq = content.value(QStringLiteral("seq")).toInteger();
    // The RTU the event names: the one it read, else the one identified before the change.
    for (const QString& key : {kRead, kReadAfter, kReadBefore}) {
        // An absent object yields an empty one and then empty text, so the search simply moves on
        // to the next key.
        const QString mac = content.value(key).toObject().value(QStringLiteral("mac")).toString();
        if (!mac.isEmpty()) {
            columns.mac = mac;
            break;
        }
    }
    return columns;
}

}  // namespace history
