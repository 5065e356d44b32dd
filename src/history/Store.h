#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <chrono>
#include <memory>
#include <optional>
#include <vector>

#include "history/Baseline.h"
#include "history/Event.h"

class QIODevice;
namespace sqlite {
class Database;
}

// The service history: one SQLite file per user that every front end appends to at once, each
// event in a transaction of its own, each chained to the one before it. Events are never changed
// or deleted. A Store is a connection of the thread that made it.
namespace history {

// The schema this tool writes; a store of a later one is read by nothing here and never written.
inline constexpr int kSchemaVersion = 2;
inline constexpr char kFileName[] = "ServiceHistory.sqlite";
// In the per-user data folder, whichever front end asks.
QString defaultPath();

// Why a store cannot be opened or written, for the operator.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString& text, bool busy = false)
        : std::runtime_error(text.toStdString()), m_busy(busy) {}
    QString text() const { return QString::fromUtf8(what()); }
    // Another program held the store longer than the wait.
    bool busy() const { return m_busy; }

private:
    bool m_busy;
};

struct Filter {
    QString mac;  // as Mac::text writes it
    std::optional<QDateTime> since;
    std::optional<QDateTime> until;  // exclusive
    std::optional<Operation> operation;
    std::optional<Result> result;
};

// One operation as its events tell it.
struct OperationRecord {
    QJsonObject started;
    std::optional<QJsonObject> identified;
    std::optional<QJsonObject> finished;

    QString id() const;
    Result result() const;
    // The most that is known, the finished event's first: front end, inputs, readings.
    QJsonObject latest() const;
    QString mac() const;
};

struct Problem {
    QString chain;
    qint64 seq = 0;
    QString eventId;
    QString text;
};

struct ChainHead {
    QString chain;
    qint64 events = 0;
    QString hash;
    QString time;
    bool local = false;
};

// A computer whose signed exports this store takes: known by its key's id and fingerprint.
struct ComputerKey {
    QString id;  // as minisign shows it
    QString fingerprint;
    QString name;
    QString publicKey;  // the base64 line
    QString added;      // UTC
};

// A head of an imported chain as an export showed it: the last event's place and hash, who
// signed it and when the store took it. A fork is an export whose events differed from those
// held: it was refused, and its head is kept as evidence.
struct SignedHead {
    QString chain;
    qint64 seq = 0;
    QString hash;
    QString accepted;  // UTC
    QString file;
    QString keyFingerprint;  // empty when the export was not signed by an enrolled key
    QString signature;       // the .minisig text; empty when unsigned
    bool fork = false;
    qint64 forkSeq = 0;  // a fork's first event that differs
    QString forkText;    // why it was refused
};

struct VerifyReport {
    std::optional<Problem> problem;  // the first one found
    qint64 events = 0;
    std::vector<ChainHead> heads;   // this store's own chain first
    std::vector<SignedHead> forks;  // rewritten histories refused at import
};

struct ImportOptions {
    bool requireSignature = false;  // refuse an export not signed by an enrolled computer
};

struct ImportReport {
    qint64 events = 0;
    qint64 added = 0;
    qint64 present = 0;
    int chains = 0;
    QString signedBy;  // "NAME (id ID, fingerprint ...)"; empty when taken unsigned
    QStringList warnings;
};

struct ExportReport {
    qint64 events = 0;
    QString signaturePath;  // empty when the export could not be signed
    QString warning;        // why it was not signed
};

class Store {
public:
    enum class Access { Write, Read };

    // Opens the store at `path`, creating it (and its folder) for writing. For Write the store is
    // brought to kSchemaVersion and its write lock taken once, so that a store that cannot be
    // written says so now. Throws StoreError.
    Store(const QString& path, Access access);
    ~Store();
    Store(const Store&) = delete;
    Store& operator=(const Store&) = delete;

    const QString& path() const { return m_path; }
    // This store's own chain; empty for a store opened to read that nobody wrote yet.
    const QString& id() const { return m_id; }

    // Writes the event at the head of this store's chain; throws StoreError.
    void append(const Draft& draft);
    // The same for several events in one transaction, in their order.
    void appendAll(const std::vector<Draft>& drafts);
    // How long a write waits for another program's lock before it fails as busy.
    void setBusyTimeout(std::chrono::milliseconds timeout);

    // This store's public key, as a minisign public key file; made at the store's first write.
    QByteArray publicKeyFile() const;
    QString publicKeyLine() const { return m_publicKey; }
    // Writes every event to `path` and signs it in `path`.minisig. Throws StoreError.
    ExportReport exportTo(const QString& path) const;

    // Newest first.
    std::vector<OperationRecord> operations(const Filter& filter) const;
    // The operation whose id is `idOrPrefix` or starts with it; nothing with a reason otherwise.
    std::optional<OperationRecord> operation(const QString& idOrPrefix, QString* error) const;
    // Its events in the order they were written.
    std::vector<QJsonObject> eventsOf(const QString& operationId) const;

    // Every event, chain by chain (this store's own first), in chain order.
    std::vector<StoredEvent> events() const;
    VerifyReport verify() const;
    // An export file (and FILE.minisig beside it), read as a stream and verified whole before
    // anything of it is written, then written in short transactions. Refused whole (StoreError)
    // when it does not verify, carries this store's own chain beyond what it holds, names another
    // chain's operation, differs from events held (kept as a fork), or grows a chain tied to
    // another computer's key.
    ImportReport importFile(const QString& path, const ImportOptions& options);
    // The same for events in hand, unsigned.
    ImportReport import(const std::vector<StoredEvent>& events);

    std::vector<ComputerKey> computerKeys() const;
    // Enrols a computer's public key file's text; refused (StoreError) when another key holds
    // its id.
    ComputerKey trustComputer(const QByteArray& publicKeyText, const QString& name);
    // The key removed; nothing when no key has that id.
    std::optional<ComputerKey> distrustComputer(const QString& id);
    std::vector<SignedHead> signedHeads() const;

    std::vector<Baseline> baselines() const;
    std::optional<Baseline> baselineOf(const QString& mac) const;

private:
    void useWriteAheadLog();
    void migrate();
    void makeKey();
    void appendPending();
    void appendContents(std::vector<QJsonObject> contents);
    std::vector<QJsonObject> contents(const char* sql, const QString& mac) const;
    ImportReport importStream(QIODevice& in, const QString& name, const QByteArray* signature,
                              const ImportOptions& options);
    void keepFork(const SignedHead& head);

    QString m_path;
    std::unique_ptr<sqlite::Database> m_db;
    QString m_id;
    QString m_publicKey;
    bool m_empty = false;  // opened to read, and nothing written there yet
};

// Where the last event of an operation waits when the store could not take it in time: a line
// per event, appended to the store first thing at its next opening for writing, marked as late.
QString pendingPath(const QString& storePath);
// Keeps `draft` there; false with why.
bool keepPending(const QString& storePath, const Draft& draft, QString* problem);

// Checks one chain event by event, as an import or a verification reads it; the first problem
// found is reported once.
class ChainCheck {
public:
    std::optional<Problem> add(const StoredEvent& event, const QJsonObject& content,
                               const Columns* columns = nullptr);
    std::optional<Problem> finish();

private:
    qint64 m_index = 0;
    QString m_previous = kGenesis;  // the hash the next event must name
    QString m_beforePrevious = kGenesis;
    std::optional<StoredEvent> m_last;
    qint64 m_expected = 1;
    // An event that names another before it waits for the next one to tell how it came there.
    std::optional<StoredEvent> m_misplaced;
    QString m_misplacedExpected;
    bool m_misplacedFirst = false;
    bool m_done = false;
};

// The events of an export's lines; throws StoreError naming the first line that is not one.
std::vector<StoredEvent> parseExport(const QByteArray& text);
// One line per event: its content with "prev_hash" and "hash" added.
QByteArray exportLine(const StoredEvent& event);

// Walks chains, each in order, and finds the first event that was changed, removed or inserted.
// Columns, where given, are those the store keeps beside each content.
std::optional<Problem> checkChain(const std::vector<StoredEvent>& chain,
                                  const std::vector<Columns>* columns = nullptr);

}  // namespace history
