#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <memory>
#include <optional>
#include <vector>

#include "history/Baseline.h"
#include "history/Event.h"

namespace sqlite {
class Database;
}

// The service history: one SQLite file per user that every front end appends to at once, each
// event in a transaction of its own, each chained to the one before it. Events are never changed
// or deleted. A Store is a connection of the thread that made it.
namespace history {

// The schema this tool writes; a store of a later one is read by nothing here and never written.
inline constexpr int kSchemaVersion = 1;
inline constexpr char kFileName[] = "ServiceHistory.sqlite";
// In the per-user data folder, whichever front end asks.
QString defaultPath();

// Why a store cannot be opened or written, for the operator.
class StoreError : public std::runtime_error {
public:
    explicit StoreError(const QString& text) : std::runtime_error(text.toStdString()) {}
    QString text() const { return QString::fromUtf8(what()); }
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

struct VerifyReport {
    std::optional<Problem> problem;  // the first one found
    qint64 events = 0;
    std::vector<ChainHead> heads;  // this store's own chain first
};

struct ImportReport {
    qint64 events = 0;
    qint64 added = 0;
    qint64 present = 0;
    int chains = 0;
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

    // Newest first.
    std::vector<OperationRecord> operations(const Filter& filter) const;
    // The operation whose id is `idOrPrefix` or starts with it; nothing with a reason otherwise.
    std::optional<OperationRecord> operation(const QString& idOrPrefix, QString* error) const;
    // Its events in the order they were written.
    std::vector<QJsonObject> eventsOf(const QString& operationId) const;

    // Every event, chain by chain (this store's own first), in chain order.
    std::vector<StoredEvent> events() const;
    VerifyReport verify() const;
    // The events of one source, verified chain by chain before anything is written; the chains
    // the store holds already must be the start of the source's. Throws StoreError.
    ImportReport import(const std::vector<StoredEvent>& events);

    std::vector<Baseline> baselines() const;
    std::optional<Baseline> baselineOf(const QString& mac) const;

private:
    void useWriteAheadLog();
    void migrate();
    std::vector<QJsonObject> contents(const char* sql, const QString& mac) const;

    QString m_path;
    std::unique_ptr<sqlite::Database> m_db;
    QString m_id;
    bool m_empty = false;  // opened to read, and nothing written there yet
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
