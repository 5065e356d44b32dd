#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>
#include <vector>

// The service record's events: what one operation on an RTU did, who did it, where and with
// what, as it started, once the RTU was identified before its first change, and as it finished.
// Each event is one JSON object with sorted keys; its hash covers that text and the hash of the
// event before it in its chain.
namespace history {

// The operations, by the command line's names.
enum class Operation {
    Read,
    Upgrade,
    Verify,
    NodeAddress,
    IpAddress,
    Restore,
    Backup,
    Diagnose,
    Batch,  // a job refused before any unit started
};
QString operationName(Operation operation);
std::optional<Operation> operationNamed(const QString& name);
QStringList operationNames();
// As a sentence names it: "upgrade", "node address download", ...
QString operationTitle(const QString& name);
// Upgrade, node address, IP address and restore write to the RTU.
bool changesRtu(Operation operation);

enum class Kind { Started, Identified, Finished };
QString kindName(Kind kind);

// "interrupted" is never written: it is an operation that started and has no finished event.
enum class Result { Complete, Failed, Refused, Interrupted };
QString resultName(Result result);
std::optional<Result> resultNamed(const QString& name);

// What was read from the RTU, as the readout writes each value; empty where it was not read.
struct Readings {
    QString mac;
    QString kernel;
    QString main;
    QString base;
    QString node;
    QString ip;
    QString mask;
    QString gateway;

    bool isEmpty() const;
    QJsonObject toJson() const;
    static Readings fromJson(const QJsonObject& object);
    bool operator==(const Readings&) const = default;
};

// Each value of a readings by its JSON name and the readout's label: the order every listing
// and the drift warning follow.
struct ReadingField {
    const char* key;
    const char* label;
    QString Readings::*value;
};
const std::vector<ReadingField>& readingFields();

// The serial port as the system describes it; empty where it does not say.
struct PortFacts {
    QString device;
    QString description;
    QString vidPid;  // "0403:6001"
    QString serialNumber;
};

// The front ends, as the record names them.
inline const QString kWindow = QStringLiteral("window");
inline const QString kCommandLine = QStringLiteral("command line");
inline const QString kBatch = QStringLiteral("batch");

// Who asks, on which computer, with which tool, through which front end and port: the same in
// every event of one operation.
struct Context {
    QString user;
    QString computer;
    QString tool;
    QString frontEnd;  // "window", "command line", "batch"
    QString jobFile;   // batch only
    int jobLine = 0;   // batch only
    PortFacts port;
    QJsonObject policy;  // the machine policy in force: where it was read, the keys it set
};

// How a finished operation ended.
struct Outcome {
    Result result = Result::Failed;
    QString reason;  // empty when complete
    int attempts = 0;
    qint64 durationMs = 0;
    qint64 bytesWritten = 0;  // data bytes the RTU acknowledged
    int exchanges = 0;        // request frames sent
};

// One event as an operation makes it, before the store gives it its place in a chain.
struct Draft {
    QString eventId;
    QString operationId;
    Kind kind = Kind::Started;
    QDateTime time;  // local, with its offset
    Context context;
    Operation operation = Operation::Read;
    QJsonObject inputs;  // what the operator asked, by the operation's own keys
    QString change;      // the work order, empty when none was given
    Readings read;       // an operation that only reads
    Readings readBefore;
    Readings readAfter;
    std::optional<Outcome> outcome;  // finished only
    QJsonObject approval;            // an upgrade file's verdict
};

// The event's JSON object at place `seq` of chain `chain`.
QJsonObject contentOf(const Draft& draft, const QString& chain, qint64 seq);
QString compactText(const QJsonObject& object);

// What the chain puts before the first event.
inline const QString kGenesis = QString(64, QLatin1Char('0'));
// SHA-256, in lower-case hexadecimal, of the previous event's hash, a line end and the content.
QString chainHash(const QString& previous, const QString& content);

// An event as the store holds it and an export carries it.
struct StoredEvent {
    QString chain;
    qint64 seq = 0;
    QString content;  // the compact JSON text the hash covers
    QString previous;
    QString hash;
};

// The values the store keeps beside an event's content to find it by; each must equal what the
// content says.
struct Columns {
    QString id;
    QString operationId;
    QString kind;
    QString time;  // UTC, ISO 8601 with milliseconds and "Z"
    QString operation;
    QString mac;  // the one the event read, if any
    QString result;
    QString chain;
    qint64 seq = 0;
    bool operator==(const Columns&) const = default;
};
// Empty id when the content is no event.
Columns columnsOf(const QJsonObject& content);

// What the event vouches the RTU held at its time: an identification's readings before the
// change, else those of an operation that only reads, else those after the change.
Readings latestReadings(const QJsonObject& content);

QString utcText(const QDateTime& time);
// A new id for an event, an operation or a store: a random UUID without braces.
QString newId();
QString offsetText(const QDateTime& time);

}  // namespace history
