/*
 * Keeps service history events in an SQLite file as hash chains, one chain for each store whose
 * events it holds. A write opening sets the journal mode, migrates the schema, reads the store's
 * id and then takes in the events waiting beside it; that order matters, since each step relies on
 * the one before. New events go through appendContents, which numbers and links them under the
 * write lock. Reading methods rebuild operations and baselines from the stored JSON, while verify
 * and checkChain feed events in order to ChainCheck, which names the first break. exportLine and
 * parseExport carry events between a store and text.
 */
#include "history/Store.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QThread>
#include <map>

#include "history/Sqlite.h"
#include "history/StoreKey.h"
#include "history/StoreParts.h"

namespace history {

namespace {
using namespace std::chrono_literals;

// Long enough for every other front end's event to be written; an event takes milliseconds.
constexpr auto kBusyTimeout = 10s;

// An event is kept whole as text in content, which is what the hash covers; the other fields
// repeat parts of it so that queries can search and sort by them. The UNIQUE rules refuse a second
// event with the same id or the same place in a chain, and the insert then fails.
const char* const kCreateVersion1 = R"sql(
CREATE TABLE meta (
    key TEXT PRIMARY KEY,
    value TEXT NOT NULL
);
CREATE TABLE events (
    chain TEXT NOT NULL,
    seq INTEGER NOT NULL,
    id TEXT NOT NULL UNIQUE,
    operation_id TEXT NOT NULL,
    kind TEXT NOT NULL,
    time_utc TEXT NOT NULL,
    operation TEXT NOT NULL,
    mac TEXT,
    result TEXT,
    content TEXT NOT NULL,
    prev_hash TEXT NOT NULL,
    hash TEXT NOT NULL,
    UNIQUE (chain, seq)
);
CREATE INDEX events_mac ON events (mac, time_utc);
CREATE INDEX events_kind_time ON events (kind, time_utc);
CREATE INDEX events_operation ON events (operation_id, kind);
)sql";

// What an exchange of exports between stores needs: the computers whose signed exports are
// taken, the key each imported chain is tied to, and every head of an imported chain the store
// accepted or refused as a rewrite.
const char* const kCreateVersion2 = R"sql(
CREATE TABLE computer_keys (
    key_id TEXT PRIMARY KEY,
    fingerprint TEXT NOT NULL UNIQUE,
    name TEXT NOT NULL,
    public_key TEXT NOT NULL,
    added_utc TEXT NOT NULL
);
CREATE TABLE chain_keys (
    chain TEXT PRIMARY KEY,
    fingerprint TEXT NOT NULL,
    tied_utc TEXT NOT NULL
);
CREATE TABLE heads (
    chain TEXT NOT NULL,
    seq INTEGER NOT NULL,
    hash TEXT NOT NULL,
    accepted_utc TEXT NOT NULL,
    file TEXT NOT NULL,
    key_fingerprint TEXT,
    signature TEXT,
    fork_seq INTEGER,
    fork_text TEXT
);
CREATE INDEX heads_chain ON heads (chain, seq);
)sql";

// Each step brings a store from the version before it to `version`.
struct Migration {
    int version;
    const char* sql;
};
// Must stay in rising order: migrate runs the steps as they stand and records the version after
// each one. A store at version 0 gets both, a store at version 1 only the second.
const Migration kMigrations[] = {
    {1, kCreateVersion1},
    {2, kCreateVersion2},
};

// The end completes the sentence: a full stop when the store was opened for reading, or the remark
// that nothing is written when it was opened for writing.
StoreError newerSchema(const QString& path, int version, const QString& end) {
    return StoreError(QStringLiteral("The service history %1 was written by a newer version of the "
                                     "tool (schema %2; this one knows %3)%4")
                          .arg(QDir::toNativeSeparators(path))
                          .arg(version)
                          .arg(kSchemaVersion)
                          .arg(end));
}

}  // namespace

namespace detail {
const char* const kInsert =
    "INSERT INTO events (chain, seq, id, operation_id, kind, time_utc, operation, mac, result, "
    "content, prev_hash, hash) VALUES (:chain, :seq, :id, :operation_id, :kind, :time, "
    ":operation, :mac, :result, :content, :prev, :hash)";

// Turns an empty text into a null one, which bindOptional binds as NULL. Queries such as "mac IS
// NOT NULL" and ":mac IS NULL" depend on an absent value never being an empty string.
QString nullIfEmpty(const QString& text) {
    return text.isEmpty() ? QString() : text;
}

void insert(sqlite::Statement& statement, const StoredEvent& event, const Columns& columns) {
    // The same statement serves a whole batch, and SQLite refuses to bind to one that has been
    // stepped and not reset.
    statement.reset();
    statement.bind(":chain", event.chain)
        .bind(":seq", event.seq)
        .bind(":id", columns.id)
        .bind(":operation_id", columns.operationId)
        .bind(":kind", columns.kind)
        .bind(":time", columns.time)
        .bind(":operation", columns.operation)
        .bindOptional(":mac", nullIfEmpty(columns.mac))
        .bindOptional(":result", nullIfEmpty(columns.result))
        .bind(":content", event.content)
        .bind(":prev", event.previous)
        .bind(":hash", event.hash);
    statement.step();
}

// Text that is not a JSON object gives an empty object and no error; ChainCheck relies on that to
// report damaged content.
QJsonObject parsed(const QString& text) {
    return QJsonDocument::fromJson(text.toUtf8()).object();
}

QString describe(const StoredEvent& event) {
    const QJsonObject content = parsed(event.content);
    const QString id = content.value(QStringLiteral("event")).toString();
    return QStringLiteral("event %1 (number %2 of chain %3, %4 %5 of %6)")
        .arg(id.isEmpty() ? QStringLiteral("?") : id)
        .arg(event.seq)
        .arg(event.chain, content.value(QStringLiteral("operation")).toString(),
             content.value(QStringLiteral("kind")).toString(),
             content.value(QStringLiteral("time")).toString());
}

// The event id comes from the content, so it is empty when the content cannot be parsed; describe
// then shows "?" in its place, and the chain and number still locate the event.
Problem problemAt(const StoredEvent& event, const QString& text) {
    return {event.chain, event.seq, parsed(event.content).value(QStringLiteral("event")).toString(),
            describe(event) + QStringLiteral(" ") + text};
}

}  // namespace detail

using namespace detail;

QString defaultPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QString::fromLatin1(kFileName));
}

QString OperationRecord::id() const {
    return started.value(QStringLiteral("operation_id")).toString();
}

Result OperationRecord::result() const {
    // An operation counts as interrupted purely because it has no finished event. A finished event
    // whose result has a name unknown here is taken as failed, so that it cannot pass for a
    // success.
    if (!finished) {
        return Result::Interrupted;
    }
    return resultNamed(finished->value(QStringLiteral("result")).toString())
        .value_or(Result::Failed);
}

QJsonObject OperationRecord::latest() const {
    return finished ? *finished : identified ? *identified : started;
}

QString OperationRecord::mac() const {
    // The finished event is asked first and the identified one only if that names no RTU. The
    // started event is not asked, so an operation that has nothing else gives an empty text.
    for (const auto* event : {&finished, &identified}) {
        if (*event) {
            const QString mac = columnsOf(**event).mac;
            if (!mac.isEmpty()) {
                return mac;
            }
        }
    }
    return {};
}

Store::Store(const QString& path, Access access) : m_path(path) {
    guarded([&] {
        if (access == Access::Read) {
            if (!QFileInfo::exists(path)) {
                // Reading must not create a file, so an absent store is treated as one without
                // events. m_db stays null then, which is why the reading methods test m_empty
                // before they use it.
                m_empty = true;
                return;
            }
            m_db = std::make_unique<sqlite::Database>(path, sqlite::Database::Mode::ReadOnly,
                                                      kBusyTimeout);
            const int version = m_db->userVersion();
            if (version > kSchemaVersion) {
                throw newerSchema(path, version, QStringLiteral("."));
            }
            // Version 0 means that the file exists but its tables were not yet made, for example
            // while another process is still creating the store. Queries would fail, so it reads
            // as empty.
            m_empty = version == 0;
        } else {
            QDir().mkpath(QFileInfo(path).absolutePath());
            m_db = std::make_unique<sqlite::Database>(path, sqlite::Database::Mode::ReadWriteCreate,
                                                      kBusyTimeout);
            // The journal mode cannot be switched to WAL inside a transaction, so this comes
            // before migrate opens one.
            useWriteAheadLog();
            m_db->exec("PRAGMA synchronous = FULL");
            migrate();
        }
        if (!m_empty) {
            // Read back after migrate, which has written both rows in a new store by then. The id
            // is also the name of the store's own chain.
            sqlite::Statement meta = m_db->prepare(
                "SELECT key, value FROM meta WHERE key IN ('store_id', 'public_key')");
            while (meta.step()) {
                (meta.text(0) == QLatin1String("store_id") ? m_id : m_publicKey) = meta.text(1);
            }
        }
        if (access == Access::Write) {
            // Last, because the waiting events are appended to the chain named by m_id, which must
            // have been read first.
            appendPending();
        }
    });
}

Store::~Store() = default;

void Store::useWriteAheadLog() {
    // The mode is kept in the file, so only the first writer of a new store changes it; that
    // change needs the file to itself and does not wait for others as a transaction does, so
    // writers that make the store together wait for each other here.
    const QDeadlineTimer wait(kBusyTimeout);
    for (;;) {
        try {
            sqlite::Statement mode = m_db->prepare("PRAGMA journal_mode = WAL");
            mode.step();
            return;
        } catch (const sqlite::Error& e) {
            // Only a lock held by others is retried, about every 5 ms until the wait runs out;
            // other failures go up at once.
            if (!e.busy() || wait.hasExpired()) {
                throw;
            }
        }
        QThread::msleep(5);
    }
}

void Store::migrate() {
    // The write lock at once: the step from one version to the next is made by one process, and
    // a store that cannot be written fails here rather than at the first event.
    sqlite::Transaction transaction(*m_db, sqlite::Transaction::Kind::Immediate);
    // Read inside the transaction, so a process that waited for the lock sees the version the
    // previous holder left and does not repeat its steps.
    const int version = m_db->userVersion();
    if (version > kSchemaVersion) {
        throw newerSchema(m_path, version, QStringLiteral(": nothing is written to it."));
    }
    for (const Migration& step : kMigrations) {
        if (version < step.version) {
            m_db->exec(step.sql);
            if (step.version == 1) {
                sqlite::Statement meta = m_db->prepare(
                    "INSERT INTO meta (key, value) VALUES ('store_id', :id), ('created', :time)");
                meta.bind(":id", newId()).bind(":time", utcText(QDateTime::currentDateTime()));
                meta.step();
            }
            // The version is part of the transaction like the tables, so a failure at a later step
            // rolls back both and the next opening starts again from the old version.
            m_db->setUserVersion(step.version);
        }
    }
    // Outside the loop on purpose: a store already at the latest version but without a public key
    // still gets one.
    makeKey();
    transaction.commit();
}

void Store::makeKey() {
    sqlite::Statement held = m_db->prepare("SELECT value FROM meta WHERE key = 'public_key'");
    if (held.step()) {
        return;
    }
    // Under the write lock: the one writer that makes the store makes its key.
    const std::optional<signing::KeyPair> pair = signing::generate();
    if (!pair) {
        throw StoreError(QStringLiteral("libgcrypt could not make the store's signing key."));
    }
    QString problem;
    // The secret half goes to its file before the public half enters meta, so a failure to keep it
    // leaves no public key without its partner. The file is not covered by the transaction: a
    // rollback later on does not remove it.
    if (!saveSecretKey(m_path, *pair, &problem)) {
        throw StoreError(QStringLiteral("its signing key cannot be kept in %1: %2")
                             .arg(QDir::toNativeSeparators(secretKeyPath(m_path)), problem));
    }
    sqlite::Statement insert =
        m_db->prepare("INSERT INTO meta (key, value) VALUES ('public_key', :key)");
    insert.bind(":key", signing::publicKeyOf(*pair).line);
    insert.step();
}

void Store::setBusyTimeout(std::chrono::milliseconds timeout) {
    // A store opened for reading where no file exists has no connection to set.
    if (m_db) {
        m_db->setBusyTimeout(timeout);
    }
}

// Two lines, a comment naming the store's id and then the key. For a store that reads as empty
// both the id and the key are blank.
QByteArray Store::publicKeyFile() const {
    return "untrusted comment: service history " + m_id.toUtf8() + " public key\n" +
           m_publicKey.toLatin1() + '\n';
}

void Store::append(const Draft& draft) {
    appendAll({draft});
}

// The drafts become one batch in one transaction: all are recorded in the order given or none is.
// The number 0 only fills the place until appendContents sets the real one.
void Store::appendAll(const std::vector<Draft>& drafts) {
    std::vector<QJsonObject> all;
    for (const Draft& draft : drafts) {
        all.push_back(contentOf(draft, m_id, 0));
    }
    appendContents(std::move(all));
}

void Store::appendContents(std::vector<QJsonObject> all) {
    guarded([&] {
        // The head is read under the write lock: no other writer can take the same place.
        sqlite::Transaction transaction(*m_db, sqlite::Transaction::Kind::Immediate);
        sqlite::Statement head = m_db->prepare(
            "SELECT seq, hash FROM events WHERE chain = :chain ORDER BY seq DESC LIMIT 1");
        head.bind(":chain", m_id);
        StoredEvent event;
        event.chain = m_id;
        // The starting point of an empty chain: with no row found, the first event gets number 1
        // and kGenesis as its previous hash.
        event.seq = 0;
        event.hash = kGenesis;
        if (head.step()) {
            event.seq = head.integer(0);
            event.hash = head.text(1);
        }
        sqlite::Statement statement = m_db->prepare(kInsert);
        // Each round turns the event just written into the predecessor of the next. With a head at
        // number 7, two new events become 8 and 9, and 9 names the hash of 8.
        for (QJsonObject& content : all) {
            event.previous = event.hash;
            ++event.seq;
            // Chain and number must be in the content before it is made into text, as the hash
            // covers that text and ChainCheck compares both with the columns. An event from the
            // pending file arrives without them.
            content.insert(QStringLiteral("chain"), m_id);
            content.insert(QStringLiteral("seq"), event.seq);
            event.content = compactText(content);
            event.hash = chainHash(event.previous, event.content);
            insert(statement, event, columnsOf(content));
        }
        // If anything above throws, an id already present included, this is not reached and the
        // transaction's destructor takes the whole batch back.
        transaction.commit();
    });
}

std::vector<OperationRecord> Store::operations(const Filter& filter) const {
    if (m_empty) {
        return {};
    }
    return guarded([&] {
        // One row for each started event, newest first, with the identified and finished contents
        // of the same chain beside it or NULL. A filter left out is bound as NULL and switches its
        // condition off. The RTU may be named by any event of the operation, since is inclusive
        // and until exclusive. Interrupted is matched by the lack of a finished event.
        sqlite::Statement query = m_db->prepare(R"sql(
SELECT s.content,
  (SELECT i.content FROM events i WHERE i.operation_id = s.operation_id AND i.chain = s.chain
     AND i.kind = 'identified'),
  (SELECT f.content FROM events f WHERE f.operation_id = s.operation_id AND f.chain = s.chain
     AND f.kind = 'finished')
FROM events s
WHERE s.kind = 'started'
  AND (:mac IS NULL OR s.operation_id IN (SELECT m.operation_id FROM events m WHERE m.mac = :mac
     AND m.chain = s.chain))
  AND (:since IS NULL OR s.time_utc >= :since)
  AND (:until IS NULL OR s.time_utc < :until)
  AND (:operation IS NULL OR s.operation = :operation)
  AND (:result IS NULL
       OR (:result = 'interrupted' AND NOT EXISTS (SELECT 1 FROM events f
             WHERE f.operation_id = s.operation_id AND f.chain = s.chain AND f.kind = 'finished'))
       OR EXISTS (SELECT 1 FROM events f
             WHERE f.operation_id = s.operation_id AND f.chain = s.chain AND f.kind = 'finished'
               AND f.result = :result))
ORDER BY s.time_utc DESC, s.rowid DESC
)sql");
        query.bindOptional(":mac", nullIfEmpty(filter.mac))
            .bindOptional(":since", filter.since ? utcText(*filter.since) : QString())
            .bindOptional(":until", filter.until ? utcText(*filter.until) : QString())
            .bindOptional(":operation",
                          filter.operation ? operationName(*filter.operation) : QString())
            .bindOptional(":result", filter.result ? resultName(*filter.result) : QString());
        std::vector<OperationRecord> records;
        while (query.step()) {
            OperationRecord record;
            record.started = parsed(query.text(0));
            // A missing event leaves the optional unset, which is what result() and latest() go
            // by; parsing the NULL would give an empty object that looks like an event.
            if (!query.isNull(1)) {
                record.identified = parsed(query.text(1));
            }
            if (!query.isNull(2)) {
                record.finished = parsed(query.text(2));
            }
            records.push_back(std::move(record));
        }
        return records;
    });
}

// Finds an operation by its full id or by the start of it, provided that start fits just one.
// Otherwise nothing is returned and error says whether none or several matched; error must not be
// null.
std::optional<OperationRecord> Store::operation(const QString& idOrPrefix, QString* error) const {
    QStringList ids;
    if (!m_empty && !idOrPrefix.isEmpty()) {
        guarded([&] {
            // Ids are lower-case hexadecimal digits and "-", all below "~".
            sqlite::Statement query = m_db->prepare(
                "SELECT DISTINCT operation_id FROM events WHERE operation_id >= :prefix AND "
                "operation_id < :prefix || '~' LIMIT 2");
            query.bind(":prefix", idOrPrefix.toLower());
            while (query.step()) {
                ids << query.text(0);
            }
        });
    }
    if (ids.size() != 1) {
        *error = ids.isEmpty()
                     ? QStringLiteral("No operation %1 in the service history.").arg(idOrPrefix)
                     : QStringLiteral(
                           "More than one operation starts with %1; give more of its "
                           "id.")
                           .arg(idOrPrefix);
        return std::nullopt;
    }
    OperationRecord record;
    for (const QJsonObject& event : eventsOf(ids.front())) {
        const QString kind = event.value(QStringLiteral("kind")).toString();
        if (kind == kindName(Kind::Started)) {
            record.started = event;
        } else if (kind == kindName(Kind::Identified)) {
            record.identified = event;
        } else {
            record.finished = event;
        }
    }
    return record;
}

std::vector<QJsonObject> Store::eventsOf(const QString& operationId) const {
    if (m_empty) {
        return {};
    }
    return guarded([&] {
        // Only the chain that started the operation tells it: an event of another chain that
        // names it is no part of it.
        sqlite::Statement query = m_db->prepare(
            "SELECT content FROM events WHERE operation_id = :id AND chain = (SELECT s.chain FROM "
            "events s WHERE s.operation_id = :id ORDER BY s.kind <> 'started', s.rowid LIMIT 1) "
            "ORDER BY seq");
        query.bind(":id", operationId);
        std::vector<QJsonObject> events;
        while (query.step()) {
            events.push_back(parsed(query.text(0)));
        }
        return events;
    });
}

std::vector<StoredEvent> Store::events() const {
    if (m_empty) {
        return {};
    }
    return guarded([&] {
        // The comparison gives 0 for the store's own chain, so its events come first and the other
        // chains follow one by one, each in number order as checkChain needs it.
        sqlite::Statement query = m_db->prepare(
            "SELECT chain, seq, content, prev_hash, hash FROM events "
            "ORDER BY chain <> :own, chain, seq");
        query.bind(":own", m_id);
        std::vector<StoredEvent> events;
        while (query.step()) {
            events.push_back(
                {query.text(0), query.integer(1), query.text(2), query.text(3), query.text(4)});
        }
        return events;
    });
}

// Checks the next event of a single chain, in number order, against what the events before it led
// to expect. It returns a problem at most once for a chain; after that m_done lets the rest pass
// unexamined. Null columns mean that there are no stored columns to compare, only the content. The
// order of the tests decides which event is blamed, so they should not be rearranged lightly.
std::optional<Problem> ChainCheck::add(const StoredEvent& event, const QJsonObject& content,
                                       const Columns* columns) {
    if (m_done) {
        return std::nullopt;
    }
    const qint64 i = m_index++;
    if (m_misplaced) {
        // The event before named another before it: inserted when this one names what that one
        // should have, else the chain was broken there.
        m_done = true;
        // With events 1, 2, X and 4, where X does not name 2: if 4 names the hash of 2, then X was
        // put between them. Otherwise the break lies at X itself and finish() words it.
        if (event.previous == m_misplacedExpected) {
            return problemAt(*m_misplaced, QStringLiteral("was inserted: it names another event "
                                                          "before it, and the event after it names "
                                                          "the one before."));
        }
        return finish();
    }
    const auto found = [this](const StoredEvent& at, const QString& text) {
        m_done = true;
        return problemAt(at, text);
    };
    // First of the tests, because the later ones take the content at its word. Empty content means
    // that the text could not be parsed.
    if (content.isEmpty() || chainHash(event.previous, event.content) != event.hash) {
        return found(event, QStringLiteral("was changed: its content no longer matches its hash."));
    }
    const Columns said = columnsOf(content);
    // An event slipped in pushes the one it displaced one place on, whose content still names
    // its old place and the event before the newcomer.
    if (i >= 1 && said.chain == event.chain && said.seq == event.seq - 1 &&
        event.previous == m_beforePrevious) {
        return found(*m_last,
                     QStringLiteral("was inserted: the event after it names the one before it."));
    }
    if (said.chain != event.chain || said.seq != event.seq || (columns && *columns != said)) {
        return found(event, QStringLiteral("was changed: what the store keeps beside it no longer "
                                           "matches its content."));
    }
    // If 4 was expected and 6 comes, the message names 4 to 5 as removed.
    if (event.seq != m_expected) {
        return found(event, QStringLiteral("follows a gap: the events numbered %1 to %2 of its "
                                           "chain were removed.")
                                .arg(m_expected)
                                .arg(event.seq - 1));
    }
    // Not reported yet: a wrong link alone does not show whether this event was inserted or one
    // before it is gone. The next event settles it in add, or finish() does if none follows.
    if (event.previous != m_previous) {
        m_misplaced = event;
        m_misplacedExpected = m_previous;
        m_misplacedFirst = i == 0;
        return std::nullopt;
    }
    // Only an event that passed every test moves the expectations on. The old m_previous must be
    // saved before it is overwritten, since the test for a displaced event needs the hash from two
    // places back.
    m_beforePrevious = m_previous;
    m_previous = event.hash;
    m_expected = event.seq + 1;
    m_last = event;
    return std::nullopt;
}

// Must be called after the last event of a chain, otherwise a wrong link in that last event would
// go unreported. A second call finds nothing left and returns no problem.
std::optional<Problem> ChainCheck::finish() {
    if (!m_misplaced) {
        return std::nullopt;
    }
    // Copied because the reset on the next line destroys the original, which the message still
    // needs.
    StoredEvent event = *m_misplaced;
    m_misplaced.reset();
    m_done = true;
    return problemAt(event, m_misplacedFirst
                                ? QStringLiteral("does not start its chain: events before it were "
                                                 "removed.")
                                : QStringLiteral("does not follow the event before it: one was "
                                                 "removed between them, or the one before was "
                                                 "changed and its hash made anew."));
}

// Expects the events of one chain in number order and, where columns are given, one entry for each
// event at the same index. It stops at the first problem.
std::optional<Problem> checkChain(const std::vector<StoredEvent>& chain,
                                  const std::vector<Columns>* columns) {
    ChainCheck check;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        if (auto problem =
                check.add(chain[i], parsed(chain[i].content), columns ? &(*columns)[i] : nullptr)) {
            return problem;
        }
    }
    return check.finish();
}

// Checks all chains in one pass and keeps the first problem found; events and heads are still
// counted to the end, so the report covers the whole store either way. Forks noted in the signed
// heads are listed separately.
VerifyReport Store::verify() const {
    VerifyReport report;
    if (m_empty) {
        return report;
    }
    guarded([&] {
        sqlite::Statement query = m_db->prepare(
            "SELECT chain, seq, content, prev_hash, hash, id, operation_id, kind, time_utc, "
            "operation, mac, result FROM events ORDER BY chain <> :own, chain, seq");
        query.bind(":own", m_id);
        // Chain by chain, event by event: a store of any size is checked in little memory.
        std::optional<ChainCheck> check;
        std::optional<StoredEvent> last;
        qint64 count = 0;
        // Closes the chain whose last event is held in last: settles a link still in doubt, then
        // records the head with the number of events actually read. Clearing last marks that a new
        // chain begins.
        const auto finishChain = [&] {
            if (!last) {
                return;
            }
            if (!report.problem) {
                report.problem = check->finish();
            }
            report.heads.push_back({last->chain, count, last->hash,
                                    parsed(last->content).value(QStringLiteral("time")).toString(),
                                    last->chain == m_id});
            last.reset();
            count = 0;
        };
        while (query.step()) {
            StoredEvent event{query.text(0), query.integer(1), query.text(2), query.text(3),
                              query.text(4)};
            if (last && last->chain != event.chain) {
                finishChain();
            }
            if (!last) {
                // A fresh check for each chain, so that numbers and hashes expected from one do
                // not carry over into the next.
                check.emplace();
            }
            const Columns columns{query.text(5),  query.text(6), query.text(7),
                                  query.text(8),  query.text(9), query.text(10),
                                  query.text(11), event.chain,   event.seq};
            if (!report.problem) {
                report.problem = check->add(event, parsed(event.content), &columns);
            }
            last = std::move(event);
            ++count;
            ++report.events;
        }
        // The loop closes a chain only when a row of another one turns up, so the final chain is
        // closed here. In a store without events last is unset and nothing is recorded.
        finishChain();
    });
    for (const SignedHead& head : signedHeads()) {
        if (head.fork) {
            report.forks.push_back(head);
        }
    }
    return report;
}

std::vector<QJsonObject> Store::contents(const char* sql, const QString& mac) const {
    if (m_empty) {
        return {};
    }
    return guarded([&] {
        sqlite::Statement query = m_db->prepare(sql);
        // A null mac stands for a statement that has no :mac; binding a name the statement lacks
        // would throw.
        if (!mac.isNull()) {
            query.bind(":mac", mac);
        }
        std::vector<QJsonObject> all;
        while (query.step()) {
            all.push_back(parsed(query.text(0)));
        }
        return all;
    });
}

std::vector<Baseline> Store::baselines() const {
    // Every event that names an RTU, and the changes' events that may not (a change that failed
    // before its RTU was read still ends the one it belongs to). The names are the tool's own.
    static const QByteArray sql = [] {
        QStringList changes;
        for (const QString& name : operationNames()) {
            if (changesRtu(*operationNamed(name))) {
                changes << QLatin1Char('\'') + name + QLatin1Char('\'');
            }
        }
        // Events outside the chain that started their operation are left out, and so are those
        // whose operation has no started event. The order is by time, with rowid deciding between
        // equal times, so the fold sees the oldest events first.
        return QStringLiteral(
                   "SELECT content FROM events e WHERE (mac IS NOT NULL OR operation IN (%1)) "
                   "AND chain = (SELECT s.chain FROM events s WHERE s.operation_id = "
                   "e.operation_id AND s.kind = 'started') ORDER BY time_utc, rowid")
            .arg(changes.join(QStringLiteral(", ")))
            .toUtf8();
    }();
    BaselineFold fold;
    for (const QJsonObject& content : contents(sql.constData(), QString())) {
        fold.add(content);
    }
    return fold.baselines();
}

std::optional<Baseline> Store::baselineOf(const QString& mac) const {
    BaselineFold fold;
    for (const QJsonObject& content :
         contents("SELECT content FROM events e WHERE operation_id IN "
                  "(SELECT operation_id FROM events WHERE mac = :mac) AND chain = (SELECT s.chain "
                  "FROM events s WHERE s.operation_id = e.operation_id AND s.kind = 'started') "
                  "ORDER BY time_utc, rowid",
                  mac)) {
        fold.add(content);
    }
    return fold.baselineOf(mac);
}

// The two hashes are added to the content object, so one line holds all that parseExport needs to
// rebuild the event.
QByteArray exportLine(const StoredEvent& event) {
    QJsonObject object = parsed(event.content);
    object.insert(QStringLiteral("prev_hash"), event.previous);
    object.insert(QStringLiteral("hash"), event.hash);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

// Reads the lines that exportLine writes and throws at the first one that does not fit, so a
// caller gets all events or none. Only the form is tested here; whether hashes and links agree is
// for checkChain to find.
std::vector<StoredEvent> parseExport(const QByteArray& text) {
    std::vector<StoredEvent> events;
    int number = 0;
    for (const QByteArray& line : text.split('\n')) {
        ++number;
        // The newline at the end of an export leaves an empty last piece. Blank lines are skipped
        // but counted, so the number in the message matches the line in the file.
        if (line.trimmed().isEmpty()) {
            continue;
        }
        QJsonParseError error{};
        QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        // Both hashes are taken out of the object, not merely read, because the event's own hash
        // was made over the content without them; what remains gives that text again through
        // compactText.
        const QString previous = object.take(QStringLiteral("prev_hash")).toString();
        const QString hash = object.take(QStringLiteral("hash")).toString();
        const Columns columns = columnsOf(object);
        // Numbers in a chain begin at 1, so a number that is missing or not positive marks the
        // line as foreign.
        if (error.error != QJsonParseError::NoError || previous.isEmpty() || hash.isEmpty() ||
            columns.chain.isEmpty() || columns.seq < 1 || columns.id.isEmpty()) {
            throw StoreError(
                QStringLiteral("Line %1 is not an event of a service history export.").arg(number));
        }
        events.push_back({columns.chain, columns.seq, compactText(object), previous, hash});
    }
    return events;
}

}  // namespace history
