/*
 * Writes a store's events out as a signed text export and takes other stores' exports in. An
 * import reads the lines once, hashing, chain-checking and staging them in a temporary table; then
 * it settles the signer, compares the staged rows with the record, and only after that copies them
 * into the events table in batches, recording ties and heads last. That order matters: until the
 * copying starts, a refusal leaves the events table as it was. The enrolled keys managed here
 * decide whose signature counts, and the stored heads date an event when a later export
 * contradicts it.
 */
#include <QBuffer>
#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QJsonDocument>
#include <QSaveFile>
#include <map>
#include <set>

#include "approval/Crypto.h"
#include "approval/Minisign.h"
#include "approval/Signing.h"
#include "files/RegularFile.h"
#include "history/StoreKey.h"
#include "history/StoreParts.h"

// What passes between stores: signed exports out, verified imports in, the computers whose
// exports are taken, and the heads of every imported chain as evidence of what was shown.
namespace history {

using namespace detail;

namespace {
using namespace std::chrono_literals;

// An event is a few hundred bytes; a line far longer is no event and is not read whole.
constexpr qint64 kMaxLine = 1024 * 1024;
// The limit handed to readRegular for a .minisig file: 65536 bytes.
constexpr qint64 kMaxSignature = 64 * 1024;
constexpr qint64 kMaxKeyFile = 64 * 1024;
// Each batch of an import holds the write lock about this long, so that the operations of
// other front ends are never kept waiting beyond their own wait.
constexpr auto kBatchTime = 250ms;

QString now() {
    return utcText(QDateTime::currentDateTime());
}

// For messages only; files are opened by the path as it was given.
QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

// The text signed along with an export: this store's chain, how many events of that chain the
// export holds, and the hash of the last one. Chains imported from elsewhere are not counted in
// it. A store with no events of its own gives 0 events and kGenesis as the head.
QByteArray trustedComment(const QString& chain, qint64 events, const QString& head) {
    return QStringLiteral("brevantor service history chain %1 events %2 head %3")
        .arg(chain)
        .arg(events)
        .arg(head)
        .toUtf8();
}

QString keyText(const ComputerKey& key) {
    return QStringLiteral("\"%1\" (key %2, fingerprint %3)").arg(key.name, key.id, key.fingerprint);
}

// Reads by position, so every query whose rows come here must select key_id, fingerprint, name,
// public_key, added_utc in exactly that order.
ComputerKey keyFrom(sqlite::Statement& row) {
    return {row.text(0), row.text(1), row.text(2), row.text(3), row.text(4)};
}

// A temporary table belongs to one connection, so imports by other programs do not meet in it. The
// DELETE matters because an import refused after staging leaves its rows behind, and they would
// otherwise be checked and copied with the next export. The line column exists so that a refusal
// can name the export's line.
const char* const kStaging = R"sql(
CREATE TEMP TABLE IF NOT EXISTS staging (
    chain TEXT NOT NULL, seq INTEGER NOT NULL, id TEXT NOT NULL, operation_id TEXT NOT NULL,
    kind TEXT NOT NULL, time_utc TEXT NOT NULL, operation TEXT NOT NULL, mac TEXT, result TEXT,
    content TEXT NOT NULL, prev_hash TEXT NOT NULL, hash TEXT NOT NULL, line INTEGER NOT NULL
);
DELETE FROM temp.staging;
)sql";

// importStream binds :line itself; the other values are bound by insert() from the event and its
// columns.
const char* const kStage =
    "INSERT INTO temp.staging (chain, seq, id, operation_id, kind, time_utc, operation, mac, "
    "result, content, prev_hash, hash, line) VALUES (:chain, :seq, :id, :operation_id, :kind, "
    ":time, :operation, :mac, :result, :content, :prev, :hash, :line)";

// An export's line as the store keeps it.
struct LineEvent {
    // The same event in three shapes: the text and hashes to be stored, the parsed object
    // ChainCheck reads, and the single values that go into columns of their own.
    StoredEvent event;
    QJsonObject content;
    Columns columns;
};

// The event of an export's line; nothing when the line is none.
std::optional<LineEvent> eventOfLine(const QByteArray& line) {
    // Text that is not a JSON object gives an empty object here, so the lines below run harmlessly
    // on it and the one test further down refuses it.
    QJsonParseError error{};
    QJsonObject object = QJsonDocument::fromJson(line, &error).object();
    // Both hashes are taken out of the object, not just read, because they are not part of the
    // content; exportLine adds them on the way out.
    const QString previous = object.take(QStringLiteral("prev_hash")).toString();
    const QString hash = object.take(QStringLiteral("hash")).toString();
    Columns columns = columnsOf(object);
    // A seq below 1 is refused here, and importStream relies on that: it uses 0 to mean that no
    // event of a chain was seen yet.
    if (error.error != QJsonParseError::NoError || previous.isEmpty() || hash.isEmpty() ||
        columns.chain.isEmpty() || columns.seq < 1 || columns.id.isEmpty()) {
        return std::nullopt;
    }
    // Built before the return moves object and columns away, as it copies from both. The content
    // is made anew from the parsed object rather than cut out of the line.
    StoredEvent event{columns.chain, columns.seq, compactText(object), previous, hash};
    return LineEvent{std::move(event), std::move(object), std::move(columns)};
}
}  // namespace

// The digest grows with the very bytes given to the file, so the signature covers the export as
// written without reading it back. Failing to write the export throws; failing to sign it only
// leaves a warning in the report, and the export stands unsigned.
ExportReport Store::exportTo(const QString& path) const {
    ExportReport report;
    // Written whole or not at all: a half export would not verify at the office.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        throw StoreError(
            QStringLiteral("%1 cannot be written: %2").arg(shown(path), file.errorString()));
    }
    signing::Blake2b digest;
    qint64 ownEvents = 0;
    QString ownHead = kGenesis;
    if (!m_empty) {
        guarded([&] {
            // The comparison chain <> :own is 0 for this store's events and 1 for the others, so
            // its own chain comes first. Within a chain the order is by seq, which importStream
            // insists on when it reads the file.
            sqlite::Statement query = m_db->prepare(
                "SELECT chain, seq, content, prev_hash, hash FROM events "
                "ORDER BY chain <> :own, chain, seq");
            query.bind(":own", m_id);
            while (query.step()) {
                const StoredEvent event{query.text(0), query.integer(1), query.text(2),
                                        query.text(3), query.text(4)};
                const QByteArray line = exportLine(event);
                file.write(line);
                digest.add(line);
                ++report.events;
                if (event.chain == m_id) {
                    ++ownEvents;
                    ownHead = event.hash;
                }
            }
        });
    }
    QByteArray signature;
    QString problem;
    // Without a public key there is no secret key to look for, so the file is not tried and the
    // reason is filled in below. When loadSecretKey fails, problem carries its reason into the
    // warning.
    const std::optional<signing::KeyPair> pair =
        m_publicKey.isEmpty() ? std::nullopt : loadSecretKey(m_path, m_publicKey, &problem);
    if (m_publicKey.isEmpty()) {
        problem = QStringLiteral(
            "the store has no signing key yet (it is made at its first "
            "write)");
    }
    if (pair) {
        signature = signing::signatureFile(
            *pair, digest.digest(), trustedComment(m_id, ownEvents, ownHead),
            QStringLiteral("signature of a service history export by store %1").arg(m_id));
        if (signature.isEmpty()) {
            problem = QStringLiteral("libgcrypt could not sign it");
        }
    }
    // The writes in the loop are not checked one by one: QSaveFile remembers a failed write and
    // commit then returns false, leaving whatever stood at the path before.
    if (!file.commit()) {
        throw StoreError(
            QStringLiteral("%1 cannot be written: %2").arg(shown(path), file.errorString()));
    }
    // The signature is dealt with only after the export is in place, so a failed export does not
    // cost the earlier export its signature.
    const QString signaturePath = path + QStringLiteral(".minisig");
    if (signature.isEmpty()) {
        QFile::remove(signaturePath);  // an old signature would not hold for the new export
        report.warning = QStringLiteral("The export is not signed: %1.").arg(problem);
        return report;
    }
    QSaveFile sigFile(signaturePath);
    if (!sigFile.open(QIODevice::WriteOnly) || sigFile.write(signature) != signature.size() ||
        !sigFile.commit()) {
        report.warning = QStringLiteral("The export is not signed: %1 cannot be written: %2.")
                             .arg(shown(signaturePath), sigFile.errorString());
        return report;
    }
    report.signaturePath = signaturePath;
    return report;
}

std::vector<ComputerKey> Store::computerKeys() const {
    // A store opened to read that nobody has written yet counts as one with no enrolled keys, and
    // is not queried.
    if (m_empty) {
        return {};
    }
    return guarded([&] {
        sqlite::Statement query = m_db->prepare(
            "SELECT key_id, fingerprint, name, public_key, added_utc FROM computer_keys "
            "ORDER BY name, key_id");
        std::vector<ComputerKey> keys;
        while (query.step()) {
            keys.push_back(keyFrom(query));
        }
        return keys;
    });
}

// Enrolling the same key again is allowed and serves to rename it; a different key with an id
// already held is refused.
ComputerKey Store::trustComputer(const QByteArray& publicKeyText, const QString& name) {
    QString problem;
    const std::optional<minisign::PublicKey> key =
        minisign::parsePublicKey(publicKeyText, &problem);
    if (!key) {
        throw StoreError(QStringLiteral("The key was not enrolled: %1.").arg(problem));
    }
    // A blank name falls back to the key's id, so messages and lists have something to call the
    // computer by.
    ComputerKey added{minisign::keyIdText(key->keyId), fingerprintOf(key->line),
                      name.trimmed().isEmpty() ? minisign::keyIdText(key->keyId) : name.trimmed(),
                      key->line, now()};
    guarded([&] {
        // Taking the write lock before looking keeps the lookup and the insert together; otherwise
        // two programs could both find the id free and enrol different keys for it.
        sqlite::Transaction transaction(*m_db, sqlite::Transaction::Kind::Immediate);
        sqlite::Statement held = m_db->prepare(
            "SELECT key_id, fingerprint, name, public_key, added_utc FROM computer_keys "
            "WHERE key_id = :id OR fingerprint = :fingerprint");
        held.bind(":id", added.id).bind(":fingerprint", added.fingerprint);
        // A row can match by id, by fingerprint or by both. The same fingerprint means the same
        // key and goes on to the insert; a matching id with another fingerprint is the case
        // refused.
        if (held.step()) {
            const ComputerKey other = keyFrom(held);
            if (other.fingerprint != added.fingerprint) {
                throw StoreError(QStringLiteral("The key was not enrolled: its id %1 is held by "
                                                "another enrolled key %2, while this key's "
                                                "fingerprint is %3. Two keys with one id are "
                                                "someone's attempt to pass for the other.")
                                     .arg(added.id, keyText(other), added.fingerprint));
            }
        }
        // On a key already held only the name changes. Enrolled as "Bench 1" and again as "Bench
        // 2", the row keeps its key, fingerprint and first date and is now called "Bench 2".
        sqlite::Statement insert = m_db->prepare(
            "INSERT INTO computer_keys (key_id, fingerprint, name, public_key, added_utc) "
            "VALUES (:id, :fingerprint, :name, :key, :added) ON CONFLICT (key_id) DO UPDATE "
            "SET name = excluded.name");
        insert.bind(":id", added.id)
            .bind(":fingerprint", added.fingerprint)
            .bind(":name", added.name)
            .bind(":key", added.publicKey)
            .bind(":added", added.added);
        insert.step();
        transaction.commit();
    });
    return added;
}

std::optional<ComputerKey> Store::distrustComputer(const QString& id) {
    std::optional<ComputerKey> removed;
    guarded([&] {
        sqlite::Transaction transaction(*m_db, sqlite::Transaction::Kind::Immediate);
        // The row is read before it is deleted, under one write lock, so the key returned is the
        // one removed. When no row matches, the transaction commits without a change and the
        // result is empty.
        sqlite::Statement held = m_db->prepare(
            "SELECT key_id, fingerprint, name, public_key, added_utc FROM computer_keys "
            "WHERE key_id = :id");
        held.bind(":id", minisign::typedKeyIdText(id));
        if (held.step()) {
            removed = keyFrom(held);
            sqlite::Statement remove =
                m_db->prepare("DELETE FROM computer_keys WHERE key_id = :id");
            remove.bind(":id", removed->id);
            remove.step();
        }
        transaction.commit();
    });
    return removed;
}

std::vector<SignedHead> Store::signedHeads() const {
    if (m_empty) {
        return {};
    }
    return guarded([&] {
        // Rows come back in the order they were recorded, accepted heads and forks together.
        sqlite::Statement query = m_db->prepare(
            "SELECT chain, seq, hash, accepted_utc, file, key_fingerprint, signature, fork_seq, "
            "fork_text FROM heads ORDER BY rowid");
        std::vector<SignedHead> heads;
        while (query.step()) {
            SignedHead head;
            head.chain = query.text(0);
            head.seq = query.integer(1);
            head.hash = query.text(2);
            head.accepted = query.text(3);
            head.file = query.text(4);
            head.keyFingerprint = query.text(5);
            head.signature = query.text(6);
            // fork_seq is what tells the two kinds of row apart: keepFork fills it, while an
            // accepted import leaves it out of its insert and so NULL.
            head.fork = !query.isNull(7);
            head.forkSeq = head.fork ? query.integer(7) : 0;
            head.forkText = query.text(8);
            heads.push_back(std::move(head));
        }
        return heads;
    });
}

// Commits in a transaction of its own, so the evidence is on record before importStream throws its
// refusal.
void Store::keepFork(const SignedHead& head) {
    guarded([&] {
        sqlite::Transaction transaction(*m_db, sqlite::Transaction::Kind::Immediate);
        sqlite::Statement insert = m_db->prepare(
            "INSERT INTO heads (chain, seq, hash, accepted_utc, file, key_fingerprint, signature, "
            "fork_seq, fork_text) VALUES (:chain, :seq, :hash, :accepted, :file, :key, :sig, "
            ":fork_seq, :fork_text)");
        insert.bind(":chain", head.chain)
            .bind(":seq", head.seq)
            .bind(":hash", head.hash)
            .bind(":accepted", head.accepted)
            .bind(":file", head.file)
            .bindOptional(":key", nullIfEmpty(head.keyFingerprint))
            .bindOptional(":sig", nullIfEmpty(head.signature))
            .bind(":fork_seq", head.forkSeq)
            .bind(":fork_text", head.forkText);
        insert.step();
        transaction.commit();
    });
}

// The events are turned into export lines and read back, so they pass the same checks as a file.
// With no signature and default options the import is taken unsigned, and its report carries the
// warning about that.
ImportReport Store::import(const std::vector<StoredEvent>& events) {
    QByteArray text;
    for (const StoredEvent& event : events) {
        text += exportLine(event);
    }
    // QBuffer reads from text without owning it, so text has to live until importStream returns.
    QBuffer buffer(&text);
    buffer.open(QIODevice::ReadOnly);
    return importStream(buffer, QStringLiteral("events in hand"), nullptr, {});
}

ImportReport Store::importFile(const QString& path, const ImportOptions& options) {
    QString problem;
    QFile file;
    if (!files::openRegular(file, path, &problem)) {
        throw StoreError(problem);
    }
    const QString signaturePath = path + QStringLiteral(".minisig");
    std::optional<QByteArray> signature;
    // exists() follows links and says no for a link whose target is gone. Asking for isSymLink as
    // well sends such a link to readRegular instead of letting it pass as an export without a
    // signature.
    if (QFileInfo::exists(signaturePath) || QFileInfo(signaturePath).isSymLink()) {
        signature = files::readRegular(signaturePath, kMaxSignature, &problem);
        if (!signature) {
            throw StoreError(
                QStringLiteral("Its signature cannot be read, so nothing of it was imported: %1")
                    .arg(problem));
        }
    }
    // Only the file's name goes on, without its folder; it is what the messages, the warnings and
    // the heads table show.
    return importStream(file, QFileInfo(path).fileName(), signature ? &*signature : nullptr,
                        options);
}

ImportReport Store::importStream(QIODevice& in, const QString& name, const QByteArray* signature,
                                 const ImportOptions& options) {
    ImportReport report;
    // The first pass reads, verifies and stages every event aside in a temporary table, in
    // little memory whatever the export's size; nothing reaches the record before all of it
    // holds.
    signing::Blake2b digest;
    // One check per chain, so the lines of several chains may be mixed in the file as long as each
    // chain keeps its own order.
    std::map<QString, ChainCheck> checks;
    std::map<QString, std::pair<qint64, QString>> heads;  // each chain's last seq and hash
    guarded([&] {
        // The index pages an import touches stay in memory instead of going to disk and back
        // for every event; the cache is bounded, whatever the export's size.
        m_db->exec("PRAGMA cache_size = -32768; PRAGMA temp.cache_size = -16384");
        m_db->exec(kStaging);
        // One transaction for all the rows spares a commit per line. It is deferred because only
        // the temporary table is written, so other programs can go on writing to the store while a
        // long export is read.
        sqlite::Transaction staging(*m_db, sqlite::Transaction::Kind::Deferred);
        sqlite::Statement stage = m_db->prepare(kStage);
        qint64 number = 0;
        // One buffer for every line, one byte longer than a line may be, and one for the
        // terminating zero readLine writes.
        QByteArray buffer(kMaxLine + 2, Qt::Uninitialized);
        for (;;) {
            const qint64 length = in.readLine(buffer.data(), buffer.size());
            if (length <= 0) {
                break;
            }
            // This points into buffer without a copy, so it holds only until the next readLine;
            // whatever is to be kept must be copied out of it.
            const QByteArray line = QByteArray::fromRawData(buffer.constData(), length);
            ++number;
            // Every line is hashed before it can be skipped, as the signature covers the file's
            // bytes and not just its events.
            digest.add(line);
            // A line of exactly 1048576 bytes and its newline comes back as 1048577 bytes ending
            // in a newline and passes. The same count without a newline at the end means the line
            // has more than 1048576 bytes, and it is refused before the rest is read.
            if (line.size() > kMaxLine && !line.endsWith('\n')) {
                throw StoreError(QStringLiteral("Line %1 is longer than %2, longer than any event; "
                                                "nothing of the export was imported.")
                                     .arg(number)
                                     .arg(files::sizeText(kMaxLine)));
            }
            // Blank lines are passed over, yet they have been counted, so the numbers in messages
            // match the file's lines.
            if (line.trimmed().isEmpty()) {
                continue;
            }
            const auto parsedLine = eventOfLine(line);
            if (!parsedLine) {
                throw StoreError(
                    QStringLiteral("Line %1 is not an event of a service history export.")
                        .arg(number));
            }
            const auto& [event, content, columns] = *parsedLine;
            // A chain met for the first time gets an entry with seq 0 here. Both names refer to
            // the map's entry, so assigning to them further down updates heads itself.
            auto& [lastSeq, lastHash] = heads[event.chain];
            // Repeats are refused as well as steps back: after 1, 2 a second 2 fails here. A jump
            // such as 1, 3 passes this test and is left to ChainCheck.
            if (lastSeq != 0 && event.seq <= lastSeq) {
                throw StoreError(QStringLiteral("Line %1 is out of its chain's order; nothing of "
                                                "the export was imported.")
                                     .arg(number));
            }
            if (const auto problem = checks[event.chain].add(event, content)) {
                throw StoreError(QStringLiteral("The export does not verify, so nothing of it was "
                                                "imported: ") +
                                 problem->text);
            }
            lastSeq = event.seq;
            lastHash = event.hash;
            // Bound values outlast a reset: the line number goes with the row insert binds.
            stage.reset();
            stage.bind(":line", number);
            insert(stage, event, columns);
            ++report.events;
        }
        staging.commit();
    });
    // ChainCheck may hold an event back until the next one explains it, so a problem at the very
    // end of a chain comes out only through finish().
    for (auto& [chain, check] : checks) {
        if (const auto problem = check.finish()) {
            throw StoreError(
                QStringLiteral("The export does not verify, so nothing of it was imported: ") +
                problem->text);
        }
    }
    report.chains = int(heads.size());

    // Who signed it.
    std::optional<ComputerKey> signer;
    QString signatureText;
    if (signature) {
        QString problem;
        const auto parsedSignature = minisign::parseSignature(*signature, &problem);
        if (!parsedSignature) {
            throw StoreError(QStringLiteral("Its signature %1.minisig is not one: %2; nothing of "
                                            "it was imported.")
                                 .arg(name, problem));
        }
        // The key id only picks which enrolled key to try; it proves nothing until the signature
        // is verified below.
        const QString keyId = minisign::keyIdText(parsedSignature->keyId);
        for (const ComputerKey& key : computerKeys()) {
            if (key.id == keyId) {
                signer = key;
            }
        }
        if (signer) {
            std::optional<minisign::PublicKey> key =
                minisign::parsePublicKey(signer->publicKey.toLatin1(), &problem);
            // Only prehashed signatures can be checked, since the export's bytes are gone by now
            // and just their digest is left. The second signature covers the first one together
            // with the trusted comment, so a changed comment fails too.
            const QByteArray fileDigest = digest.digest();
            const bool holds =
                key && parsedSignature->algorithm == minisign::Algorithm::Prehashed &&
                crypto::ed25519Verify(key->key, parsedSignature->signature, fileDigest) &&
                crypto::ed25519Verify(key->key, parsedSignature->globalSignature,
                                      parsedSignature->signature + parsedSignature->trustedComment);
            // A signature that names an enrolled key and fails refuses the export even when
            // signatures are not required; only one by an unknown key may be taken as unsigned.
            if (!holds) {
                throw StoreError(QStringLiteral("Its signature does not hold for computer %1: "
                                                "the export or its signature was changed; "
                                                "nothing of it was imported.")
                                     .arg(keyText(*signer)));
            }
            // Set only once the signature holds. For an unknown key it stays empty, so the stored
            // head carries no signature that was not checked.
            signatureText = QString::fromUtf8(*signature);
            report.signedBy = keyText(*signer);
        } else if (options.requireSignature) {
            throw StoreError(QStringLiteral("It is signed by key %1, which is not an enrolled "
                                            "computer (history trust add); signed exports are "
                                            "required, so nothing of it was imported.")
                                 .arg(keyId));
        } else {
            report.warnings << QStringLiteral(
                                   "It is signed by key %1, which is not an enrolled computer; "
                                   "it was taken as unsigned.")
                                   .arg(keyId);
        }
    } else if (options.requireSignature) {
        throw StoreError(QStringLiteral("It has no signature (%1.minisig); signed exports are "
                                        "required, so nothing of it was imported.")
                             .arg(name));
    } else {
        report.warnings << QStringLiteral(
                               "It has no signature (%1.minisig); it was taken "
                               "unsigned.")
                               .arg(name);
    }

    // What it would do to the record, checked before anything is written.
    guarded([&] {
        // Own events pass only if held with the same seq and hash. If this store's chain ends at
        // 5, an export with its events 1 to 5 is fine and one with a 6 is refused. This comes
        // before the fork check, so a changed event of the own chain is refused here and not kept
        // as a fork.
        sqlite::Statement own = m_db->prepare(
            "SELECT s.seq, s.line FROM temp.staging s WHERE s.chain = :own AND NOT EXISTS "
            "(SELECT 1 FROM events e WHERE e.chain = s.chain AND e.seq = s.seq AND "
            "e.hash = s.hash) ORDER BY s.seq LIMIT 1");
        own.bind(":own", m_id);
        if (!m_id.isEmpty() && own.step()) {
            throw StoreError(QStringLiteral("Line %1 carries event %2 of this computer's own "
                                            "chain %3, which this store does not hold; this "
                                            "computer's chain grows only by its own writes. "
                                            "Nothing of the export was imported.")
                                 .arg(own.integer(1))
                                 .arg(own.integer(0))
                                 .arg(m_id));
        }
        // Finds the first differing event of the first chain that has one; that seq becomes the
        // fork's forkSeq.
        sqlite::Statement differs = m_db->prepare(
            "SELECT s.chain, s.seq, s.line FROM temp.staging s JOIN events e ON e.chain = s.chain "
            "AND e.seq = s.seq WHERE e.hash <> s.hash ORDER BY s.chain, s.seq LIMIT 1");
        if (differs.step()) {
            const QString chain = differs.text(0);
            const qint64 seq = differs.integer(1);
            // Looks for the earliest accepted head that reaches the event. With heads taken at 5
            // and then at 9, event 7 is reported as accepted with the one at 9. Forks are left
            // out, because their events were never taken.
            sqlite::Statement when = m_db->prepare(
                "SELECT accepted_utc, file FROM heads WHERE chain = :chain AND seq >= :seq AND "
                "fork_seq IS NULL ORDER BY rowid LIMIT 1");
            when.bind(":chain", chain).bind(":seq", seq);
            const QString accepted =
                when.step() ? QStringLiteral("accepted %1 from %2").arg(when.text(0), when.text(1))
                            : QStringLiteral("held since before heads were kept");
            const QString text =
                QStringLiteral(
                    "Chain %1 was rewritten: its event %2 differs from the one this "
                    "store holds (%3). The export was refused whole and its head kept "
                    "as evidence.")
                    .arg(chain)
                    .arg(seq)
                    .arg(accepted);
            // The head is the export's own last event of the chain, not the place of the
            // difference: an export up to 12 that differs at 7 is kept with seq 12 and forkSeq 7.
            SignedHead fork{chain,
                            heads[chain].first,
                            heads[chain].second,
                            now(),
                            name,
                            signer ? signer->fingerprint : QString(),
                            signatureText,
                            true,
                            seq,
                            text};
            keepFork(fork);
            throw StoreError(text);
        }
        sqlite::Statement foreign = m_db->prepare(
            "SELECT s.line, s.operation_id, e.chain FROM temp.staging s JOIN events e ON "
            "e.operation_id = s.operation_id AND e.chain <> s.chain LIMIT 1");
        if (foreign.step()) {
            throw StoreError(QStringLiteral("Line %1 names operation %2 of chain %3; an event of "
                                            "one chain cannot end or change another chain's "
                                            "operation. Nothing of the export was imported.")
                                 .arg(foreign.integer(0))
                                 .arg(foreign.text(1), foreign.text(2)));
        }
        // The query before compares the export with the record and would miss an operation new to
        // the store, so the export's chains are also compared with each other.
        sqlite::Statement mixed = m_db->prepare(
            "SELECT operation_id FROM temp.staging GROUP BY operation_id "
            "HAVING COUNT(DISTINCT chain) > 1 LIMIT 1");
        if (mixed.step()) {
            throw StoreError(QStringLiteral("Operation %1 has events in more than one chain of "
                                            "the export; nothing of it was imported.")
                                 .arg(mixed.text(0)));
        }
        // Selects tied chains for which the export has a seq not held yet. An export that adds
        // nothing to a tied chain therefore passes unsigned. Comparing seq alone is enough, as
        // differing hashes were refused above.
        sqlite::Statement tied = m_db->prepare(
            "SELECT k.chain, k.fingerprint FROM chain_keys k WHERE EXISTS (SELECT 1 FROM "
            "temp.staging s WHERE s.chain = k.chain AND NOT EXISTS (SELECT 1 FROM events e "
            "WHERE e.chain = s.chain AND e.seq = s.seq))");
        while (tied.step()) {
            if (!signer || signer->fingerprint != tied.text(1)) {
                throw StoreError(QStringLiteral("Chain %1 is tied to the computer key with "
                                                "fingerprint %2 and grows only by exports it "
                                                "signed; this one is %3. Nothing of it was "
                                                "imported.")
                                     .arg(tied.text(0), tied.text(1),
                                          signer ? QStringLiteral("signed by ") + keyText(*signer)
                                                 : QStringLiteral("not signed by an enrolled "
                                                                  "computer")));
            }
        }
    });

    // The second pass moves the staged events in, a short transaction at a time.
    guarded([&] {
        // Both are NULL when the export had no events; next is then 1 and last 0, and the loop
        // does not run.
        sqlite::Statement range = m_db->prepare("SELECT MIN(rowid), MAX(rowid) FROM temp.staging");
        range.step();
        qint64 next = range.isNull(0) ? 1 : range.integer(0);
        const qint64 last = range.isNull(1) ? 0 : range.integer(1);
        qint64 batch = 2000;
        // Events already held are skipped again here, at the moment of writing, since other
        // programs may have written since the checks. Staged rows are in each chain's order, so an
        // import cut short keeps the batches it committed and a repeat adds the rest.
        sqlite::Statement move = m_db->prepare(
            "INSERT INTO events (chain, seq, id, operation_id, kind, time_utc, operation, mac, "
            "result, content, prev_hash, hash) SELECT chain, seq, id, operation_id, kind, "
            "time_utc, operation, mac, result, content, prev_hash, hash FROM temp.staging s "
            "WHERE s.rowid >= :from AND s.rowid < :to AND NOT EXISTS (SELECT 1 FROM events e "
            "WHERE e.chain = s.chain AND e.seq = s.seq) ORDER BY s.rowid");
        while (next <= last) {
            QElapsedTimer held;
            held.start();
            sqlite::Transaction transaction(*m_db, sqlite::Transaction::Kind::Immediate);
            move.reset();
            move.bind(":from", next).bind(":to", next + batch);
            move.step();
            report.added += m_db->changes();
            transaction.commit();
            next += batch;
            const qint64 took = std::max<qint64>(1, held.elapsed());
            // Scales the batch towards 250 ms: 2000 rows in 100 ms make the next one 5000, and in
            // 1000 ms 500. The count stays between 100 and 200000, and the time is at least 1 so
            // that it can be divided by. The time includes waiting for the lock, so a busy store
            // gets smaller batches.
            batch = std::clamp<qint64>(batch * kBatchTime.count() / took, 100, 200000);
        }
        // Counts the events held before as well as those another import added while this one ran.
        report.present = report.events - report.added;

        // Another importer may have written the same chains meanwhile: what it wrote must be
        // what this export says.
        sqlite::Statement differs = m_db->prepare(
            "SELECT s.chain, s.seq FROM temp.staging s JOIN events e ON e.chain = s.chain AND "
            "e.seq = s.seq WHERE e.hash <> s.hash LIMIT 1");
        // By now the batches are committed and stay; what this stops is the tie and the head, so
        // the export is not recorded as accepted.
        if (differs.step()) {
            throw StoreError(QStringLiteral("Chain %1 event %2 was written meanwhile by another "
                                            "import with other content; run history verify.")
                                 .arg(differs.text(0))
                                 .arg(differs.integer(1)));
        }

        // Ties and heads are written together and last, so a head stands only for an export whose
        // events are all in the store.
        sqlite::Transaction transaction(*m_db, sqlite::Transaction::Kind::Immediate);
        // The first signer a chain is tied to stays; a later import does not replace it.
        sqlite::Statement tie = m_db->prepare(
            "INSERT INTO chain_keys (chain, fingerprint, tied_utc) VALUES (:chain, :key, :time) "
            "ON CONFLICT (chain) DO NOTHING");
        sqlite::Statement head = m_db->prepare(
            "INSERT INTO heads (chain, seq, hash, accepted_utc, file, key_fingerprint, "
            "signature) VALUES (:chain, :seq, :hash, :time, :file, :key, :sig)");
        const QString time = now();
        for (const auto& [chain, last] : heads) {
            // The own chain gets neither a tie nor a head: it grows by this store's writes, and
            // its events in the export were found to be held already.
            if (chain == m_id) {
                continue;
            }
            if (signer) {
                tie.reset();
                tie.bind(":chain", chain).bind(":key", signer->fingerprint).bind(":time", time);
                tie.step();
            }
            head.reset();
            head.bind(":chain", chain)
                .bind(":seq", last.first)
                .bind(":hash", last.second)
                .bind(":time", time)
                .bind(":file", name)
                .bindOptional(":key", signer ? signer->fingerprint : QString())
                .bindOptional(":sig", signatureText.isEmpty() ? QString() : signatureText);
            head.step();
        }
        transaction.commit();
        // Frees the staged rows once they are copied; the empty table stays for the connection's
        // next import.
        m_db->exec("DELETE FROM temp.staging");
    });
    return report;
}

}  // namespace history
