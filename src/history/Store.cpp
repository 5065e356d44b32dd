#include "history/Store.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QThread>
#include <map>

#include "history/Sqlite.h"

namespace history {

namespace {
using namespace std::chrono_literals;

// Long enough for every other front end's event to be written; an event takes milliseconds.
constexpr auto kBusyTimeout = 10s;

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

// Each step brings a store from the version before it to `version`.
struct Migration {
    int version;
    const char* sql;
};
const Migration kMigrations[] = {
    {1, kCreateVersion1},
};

const char* const kInsert =
    "INSERT INTO events (chain, seq, id, operation_id, kind, time_utc, operation, mac, result, "
    "content, prev_hash, hash) VALUES (:chain, :seq, :id, :operation_id, :kind, :time, "
    ":operation, :mac, :result, :content, :prev, :hash)";

QString nullIfEmpty(const QString& text) {
    return text.isEmpty() ? QString() : text;
}

void insert(sqlite::Statement& statement, const StoredEvent& event, const Columns& columns) {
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

Problem problemAt(const StoredEvent& event, const QString& text) {
    return {event.chain, event.seq, parsed(event.content).value(QStringLiteral("event")).toString(),
            describe(event) + QStringLiteral(" ") + text};
}

StoreError newerSchema(const QString& path, int version, const QString& end) {
    return StoreError(QStringLiteral("The service history %1 was written by a newer version of the "
                                     "tool (schema %2; this one knows %3)%4")
                          .arg(QDir::toNativeSeparators(path))
                          .arg(version)
                          .arg(kSchemaVersion)
                          .arg(end));
}

template <typename Work>
auto guarded(Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const sqlite::Error& e) {
        throw StoreError(e.text());
    }
}
}  // namespace

QString defaultPath() {
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QString::fromLatin1(kFileName));
}

QString OperationRecord::id() const {
    return started.value(QStringLiteral("operation_id")).toString();
}

Result OperationRecord::result() const {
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
                m_empty = true;
                return;
            }
            m_db = std::make_unique<sqlite::Database>(path, sqlite::Database::Mode::ReadOnly,
                                                      kBusyTimeout);
            const int version = m_db->userVersion();
            if (version > kSchemaVersion) {
                throw newerSchema(path, version, QStringLiteral("."));
            }
            m_empty = version == 0;
        } else {
            QDir().mkpath(QFileInfo(path).absolutePath());
            m_db = std::make_unique<sqlite::Database>(path, sqlite::Database::Mode::ReadWriteCreate,
                                                      kBusyTimeout);
            useWriteAheadLog();
            m_db->exec("PRAGMA synchronous = FULL");
            migrate();
        }
        if (!m_empty) {
            sqlite::Statement id = m_db->prepare("SELECT value FROM meta WHERE key = 'store_id'");
            if (id.step()) {
                m_id = id.text(0);
            }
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
            m_db->setUserVersion(step.version);
        }
    }
    transaction.commit();
}

void Store::append(const Draft& draft) {
    appendAll({draft});
}

void Store::appendAll(const std::vector<Draft>& drafts) {
    guarded([&] {
        // The head is read under the write lock: no other writer can take the same place.
        sqlite::Transaction transaction(*m_db, sqlite::Transaction::Kind::Immediate);
        sqlite::Statement head = m_db->prepare(
            "SELECT seq, hash FROM events WHERE chain = :chain ORDER BY seq DESC LIMIT 1");
        head.bind(":chain", m_id);
        StoredEvent event;
        event.chain = m_id;
        event.seq = 0;
        event.hash = kGenesis;
        if (head.step()) {
            event.seq = head.integer(0);
            event.hash = head.text(1);
        }
        sqlite::Statement statement = m_db->prepare(kInsert);
        for (const Draft& draft : drafts) {
            event.previous = event.hash;
            ++event.seq;
            const QJsonObject content = contentOf(draft, m_id, event.seq);
            event.content = compactText(content);
            event.hash = chainHash(event.previous, event.content);
            insert(statement, event, columnsOf(content));
        }
        transaction.commit();
    });
}

std::vector<OperationRecord> Store::operations(const Filter& filter) const {
    if (m_empty) {
        return {};
    }
    return guarded([&] {
        sqlite::Statement query = m_db->prepare(R"sql(
SELECT s.content,
  (SELECT i.content FROM events i WHERE i.operation_id = s.operation_id AND i.kind = 'identified'),
  (SELECT f.content FROM events f WHERE f.operation_id = s.operation_id AND f.kind = 'finished')
FROM events s
WHERE s.kind = 'started'
  AND (:mac IS NULL OR s.operation_id IN (SELECT m.operation_id FROM events m WHERE m.mac = :mac))
  AND (:since IS NULL OR s.time_utc >= :since)
  AND (:until IS NULL OR s.time_utc < :until)
  AND (:operation IS NULL OR s.operation = :operation)
  AND (:result IS NULL
       OR (:result = 'interrupted' AND NOT EXISTS (SELECT 1 FROM events f
             WHERE f.operation_id = s.operation_id AND f.kind = 'finished'))
       OR EXISTS (SELECT 1 FROM events f
             WHERE f.operation_id = s.operation_id AND f.kind = 'finished' AND f.result = :result))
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
        sqlite::Statement query = m_db->prepare(
            "SELECT content FROM events WHERE operation_id = :id ORDER BY chain, seq");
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

std::optional<Problem> checkChain(const std::vector<StoredEvent>& chain,
                                  const std::vector<Columns>* columns) {
    QString previous = kGenesis;
    qint64 expected = 1;
    for (std::size_t i = 0; i < chain.size(); ++i) {
        const StoredEvent& event = chain[i];
        const QJsonObject content = parsed(event.content);
        if (content.isEmpty() || chainHash(event.previous, event.content) != event.hash) {
            return problemAt(event, QStringLiteral("was changed: its content no longer matches "
                                                   "its hash."));
        }
        const Columns said = columnsOf(content);
        // An event slipped in pushes the one it displaced one place on, whose content still
        // names its old place and the event before the newcomer.
        const QString beforeTheOneBefore = i >= 2 ? chain[i - 2].hash : kGenesis;
        if (i >= 1 && said.chain == event.chain && said.seq == event.seq - 1 &&
            event.previous == beforeTheOneBefore) {
            return problemAt(chain[i - 1], QStringLiteral("was inserted: the event after it "
                                                          "names the one before it."));
        }
        if (said.chain != event.chain || said.seq != event.seq ||
            (columns && (*columns)[i] != said)) {
            return problemAt(event, QStringLiteral("was changed: what the store keeps beside it "
                                                   "no longer matches its content."));
        }
        if (event.seq != expected) {
            return problemAt(event,
                             QStringLiteral("follows a gap: the events numbered %1 to %2 of its "
                                            "chain were removed.")
                                 .arg(expected)
                                 .arg(event.seq - 1));
        }
        if (event.previous != previous) {
            if (i + 1 < chain.size() && chain[i + 1].previous == previous) {
                return problemAt(event, QStringLiteral("was inserted: it names another event "
                                                       "before it, and the event after it names "
                                                       "the one before."));
            }
            return problemAt(
                event, i == 0 ? QStringLiteral("does not start its chain: events before it were "
                                               "removed.")
                              : QStringLiteral("does not follow the event before it: one was "
                                               "removed between them, or the one before was "
                                               "changed and its hash made anew."));
        }
        previous = event.hash;
        expected = event.seq + 1;
    }
    return std::nullopt;
}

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
        std::vector<StoredEvent> chain;
        std::vector<Columns> columns;
        const auto finishChain = [&] {
            if (chain.empty()) {
                return;
            }
            if (!report.problem) {
                report.problem = checkChain(chain, &columns);
            }
            const QJsonObject last = parsed(chain.back().content);
            report.heads.push_back({chain.back().chain, qint64(chain.size()), chain.back().hash,
                                    last.value(QStringLiteral("time")).toString(),
                                    chain.back().chain == m_id});
            chain.clear();
            columns.clear();
        };
        while (query.step()) {
            StoredEvent event{query.text(0), query.integer(1), query.text(2), query.text(3),
                              query.text(4)};
            if (!chain.empty() && chain.back().chain != event.chain) {
                finishChain();
            }
            columns.push_back({query.text(5), query.text(6), query.text(7), query.text(8),
                               query.text(9), query.text(10), query.text(11), event.chain,
                               event.seq});
            chain.push_back(std::move(event));
            ++report.events;
        }
        finishChain();
    });
    return report;
}

ImportReport Store::import(const std::vector<StoredEvent>& events) {
    std::map<QString, std::vector<StoredEvent>> chains;
    for (const StoredEvent& event : events) {
        chains[event.chain].push_back(event);
    }
    for (auto& [name, chain] : chains) {
        std::sort(chain.begin(), chain.end(),
                  [](const StoredEvent& a, const StoredEvent& b) { return a.seq < b.seq; });
        if (const auto problem = checkChain(chain)) {
            throw StoreError(QStringLiteral("The export does not verify, so nothing of it was "
                                            "imported: ") +
                             problem->text);
        }
    }
    ImportReport report;
    report.events = qint64(events.size());
    report.chains = int(chains.size());
    guarded([&] {
        sqlite::Transaction transaction(*m_db, sqlite::Transaction::Kind::Immediate);
        sqlite::Statement held =
            m_db->prepare("SELECT seq, hash FROM events WHERE chain = :chain ORDER BY seq");
        sqlite::Statement statement = m_db->prepare(kInsert);
        for (const auto& [name, chain] : chains) {
            held.reset();
            held.bind(":chain", name);
            std::map<qint64, QString> hashes;
            while (held.step()) {
                hashes[held.integer(0)] = held.text(1);
            }
            for (const StoredEvent& event : chain) {
                const auto found = hashes.find(event.seq);
                if (found != hashes.end()) {
                    if (found->second != event.hash) {
                        throw StoreError(QStringLiteral("The store holds another %1; nothing of "
                                                        "the export was imported.")
                                             .arg(describe(event)));
                    }
                    ++report.present;
                    continue;
                }
                insert(statement, event, columnsOf(parsed(event.content)));
                ++report.added;
            }
        }
        transaction.commit();
    });
    return report;
}

std::vector<QJsonObject> Store::contents(const char* sql, const QString& mac) const {
    if (m_empty) {
        return {};
    }
    return guarded([&] {
        sqlite::Statement query = m_db->prepare(sql);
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
        return QStringLiteral(
                   "SELECT content FROM events WHERE mac IS NOT NULL OR operation IN "
                   "(%1) ORDER BY time_utc, rowid")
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
         contents("SELECT content FROM events WHERE operation_id IN "
                  "(SELECT operation_id FROM events WHERE mac = :mac) ORDER BY time_utc, rowid",
                  mac)) {
        fold.add(content);
    }
    return fold.baselineOf(mac);
}

QByteArray exportLine(const StoredEvent& event) {
    QJsonObject object = parsed(event.content);
    object.insert(QStringLiteral("prev_hash"), event.previous);
    object.insert(QStringLiteral("hash"), event.hash);
    return QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n';
}

std::vector<StoredEvent> parseExport(const QByteArray& text) {
    std::vector<StoredEvent> events;
    int number = 0;
    for (const QByteArray& line : text.split('\n')) {
        ++number;
        if (line.trimmed().isEmpty()) {
            continue;
        }
        QJsonParseError error{};
        QJsonObject object = QJsonDocument::fromJson(line, &error).object();
        const QString previous = object.take(QStringLiteral("prev_hash")).toString();
        const QString hash = object.take(QStringLiteral("hash")).toString();
        const Columns columns = columnsOf(object);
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
