#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStandardPaths>
#include <QUuid>
#include <cstdio>
#include <limits>
#include <memory>

#include "history/Recorder.h"
#include "history/Sqlite.h"
#include "history/Store.h"
#include "operations/DeviceSession.h"
#include "operations/Jobs.h"
#include "parts/Parts.h"
#include "rtu/RtuProtocol.h"
#include "sim/RtuModel.h"
#include "sim/VirtualClock.h"
#include "testsupport/H86.h"
#include "testsupport/RecordingEvents.h"
#include "testsupport/SimPort.h"

namespace {
constexpr int kOperations = 30;
constexpr int kLargeStore = 100'000;
constexpr int kRtusInLargeStore = 1'000;

// One job run by the session every front end uses, on the in-process simulator and virtual
// time, so that the wall time is the tool's own work and, where a recorder is given, the
// record's: its reads cost no line time here, its writes go to the disk as they come. Nothing
// for a job that did not complete: a job cut short is no measure of one that runs.
std::optional<double> jobMilliseconds(const QString& folder, history::Recorder* recorder,
                                      const std::function<Job(const QString&)>& make, int* reads) {
    RtuModel rtu;
    VirtualClock clock;
    SimPort port(rtu, clock);
    RecordingEvents events;
    DeviceSession session(port, clock, QDir(folder).filePath(QStringLiteral("LogFile.txt")), {},
                          recorder);
    session.startLog();
    const Job job = make(folder);
    QElapsedTimer timer;
    timer.start();
    const bool complete = session.run(events, DeviceSession::Port::OpenFirst, job).complete;
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (!complete) {
        std::fprintf(stderr, "  a job of the history part did not complete; not counted\n");
        return std::nullopt;
    }
    *reads = 0;
    for (const QByteArray& frame : rtu.requests()) {
        *reads += frame[2] == char(rtu::ReadWord) ? 1 : 0;
    }
    return ms;
}

// The same three events' worth of rows written bare: one transaction each, synced alike.
double bareWritesMilliseconds(sqlite::Database& db, const QByteArray& content) {
    QElapsedTimer timer;
    timer.start();
    for (int event = 0; event < 3; ++event) {
        sqlite::Transaction transaction(db, sqlite::Transaction::Kind::Immediate);
        sqlite::Statement insert =
            db.prepare("INSERT INTO bare (id, mac, content) VALUES (:id, :mac, :content)");
        insert.bind(":id", QUuid::createUuid().toString())
            .bind(":mac", QStringLiteral("00:60:35:12:34:56"))
            .bind(":content", QString::fromLatin1(content));
        insert.step();
        transaction.commit();
    }
    return double(timer.nsecsElapsed()) / 1e6;
}

void fillLargeStore(const QString& path) {
    history::Store store(path, history::Store::Access::Write);
    history::Context context{QStringLiteral("ana"),
                             QStringLiteral("laptop-7"),
                             QStringLiteral("2.0"),
                             history::kCommandLine,
                             {},
                             0,
                             {QStringLiteral("/dev/ttyUSB0"), {}, {}, {}},
                             {}};
    std::vector<history::Draft> drafts;
    for (int op = 0; op < kLargeStore; ++op) {
        const QString id = history::newId();
        history::Readings read;
        read.mac = QStringLiteral("00:60:35:00:%1:%2")
                       .arg((op % kRtusInLargeStore) / 256, 2, 16, QLatin1Char('0'))
                       .arg((op % kRtusInLargeStore) % 256, 2, 16, QLatin1Char('0'))
                       .toUpper();
        read.kernel = QStringLiteral("01.20");
        read.main = QStringLiteral("01.42");
        const bool upgrade = op % 10 == 0;
        for (const auto kind :
             {history::Kind::Started, history::Kind::Identified, history::Kind::Finished}) {
            if (!upgrade && kind == history::Kind::Identified) {
                continue;
            }
            history::Draft draft;
            draft.eventId = history::newId();
            draft.operationId = id;
            draft.kind = kind;
            draft.time = QDateTime::currentDateTime().addSecs(op - kLargeStore);
            draft.context = context;
            draft.operation = upgrade ? history::Operation::Upgrade : history::Operation::Read;
            if (kind == history::Kind::Identified) {
                draft.readBefore = read;
            }
            if (kind == history::Kind::Finished) {
                (upgrade ? draft.readAfter : draft.read) = read;
                draft.outcome = history::Outcome{history::Result::Complete, {}, 1, 900, 0, 26};
            }
            drafts.push_back(draft);
        }
        if (drafts.size() >= 3000 || op + 1 == kLargeStore) {
            store.appendAll(drafts);
            drafts.clear();
        }
    }
}

// A store of kLargeStore operations on kRtusInLargeStore RTUs, three events each, written a
// thousand operations a transaction; kept where it was made for the next run. Made under another
// name and renamed once whole, so that a run cut short leaves no smaller store to be reused.
QString largeStore(const QString& work) {
    const QString path = QDir(work).filePath(QStringLiteral("large-history.sqlite"));
    if (QFile::exists(path)) {
        return path;
    }
    const QString making = path + QStringLiteral(".making");
    for (const QString& suffix : {QString(), QStringLiteral("-wal"), QStringLiteral("-shm")}) {
        QFile::remove(making + suffix);
    }
    fillLargeStore(making);  // closed, its log folded in, before the rename
    QFile::rename(making, path);
    return path;
}
}  // namespace

// What the service history costs: what it adds to one operation (its events, each a synced
// transaction, the identification's reads and the drift check), beside the same rows written
// bare; and a listing of one RTU's operations in a store of 100,000 operations through the
// command line, beside the same rows fetched by the sqlite3 program.
void parts::history(const Bench& bench, Summary& summary) {
    const QDir work(bench.work);
    std::printf("\nService history (the store on this machine's disk, synchronous=FULL):\n");
    const QString storePath = work.filePath(QStringLiteral("cost-history.sqlite"));
    history::Recorder recorder(storePath, history::kCommandLine);
    const auto read = [](const QString&) { return jobs::read(std::make_shared<Readout>()); };
    const auto upgrade = [](const QString& folder) {
        return jobs::upgrade(
            h86::write(folder, QStringLiteral("fw.h86"),
                       h86::header("0142") + h86::segment(0) +
                           h86::dataRecords(QByteArray(4096, char(0x5A)), 0x8000, 16)),
            0, {});
    };
    sqlite::Database bare(work.filePath(QStringLiteral("bare.sqlite")),
                          sqlite::Database::Mode::ReadWriteCreate, std::chrono::seconds(10));
    bare.exec(
        "PRAGMA journal_mode = WAL; PRAGMA synchronous = FULL; CREATE TABLE IF NOT EXISTS "
        "bare (id TEXT, mac TEXT, content TEXT)");
    const struct {
        const char* name;
        std::function<Job(const QString&)> make;
        double* into;
    } cases[] = {{"read", read, &summary.historyReadMs},
                 {"upgrade, 4 KiB", upgrade, &summary.historyUpgradeMs}};
    for (const auto& c : cases) {
        std::vector<double> added, bareMs;
        int readsWith = 0;
        int readsWithout = 0;
        for (int i = 0; i < kOperations; ++i) {
            const QString folder =
                work.filePath(QStringLiteral("history-%1-%2").arg(c.name).arg(i));
            QDir().mkpath(folder);
            // Turn about, so that neither side always finds the disk's cache warmed by the other.
            std::optional<double> with;
            std::optional<double> without;
            if (i % 2 == 0) {
                with = jobMilliseconds(folder, &recorder, c.make, &readsWith);
                without = jobMilliseconds(folder, nullptr, c.make, &readsWithout);
            } else {
                without = jobMilliseconds(folder, nullptr, c.make, &readsWithout);
                with = jobMilliseconds(folder, &recorder, c.make, &readsWith);
            }
            if (with && without) {
                added.push_back(*with - *without);
            }
            bareMs.push_back(bareWritesMilliseconds(bare, QByteArray(900, 'x')));
        }
        if (added.empty()) {
            std::printf("  %-16s no job completed: not measured\n", c.name);
            *c.into = std::numeric_limits<double>::infinity();  // no target is met by it
            continue;
        }
        *c.into = median(added);
        const int extraReads = readsWith - readsWithout;
        std::printf(
            "  %-16s history adds %6.1f ms (bare writes of three rows %5.1f ms, ratio "
            "%.2f); %d read-word exchange(s) more, %.0f ms of line time at %d baud\n",
            c.name, *c.into, median(bareMs), median(bareMs) > 0 ? *c.into / median(bareMs) : 0.0,
            extraReads, 1000.0 * extraReads * (7 + rtu::kReadWordLength) * kBitsPerByte / kBaud,
            kBaud);
    }

    const QString large = largeStore(bench.work);
    const QString mac = QStringLiteral("00:60:35:00:01:2C");
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    std::vector<double> tool, plain;
    for (int i = 0; i < bench.options.runs; ++i) {
        const ChildRun listed = runToEnd({commandLineProgram(), QStringLiteral("--history"), large,
                                          QStringLiteral("history"), QStringLiteral("--mac"), mac},
                                         {}, work.filePath(QStringLiteral("history-list.out")));
        // A header line, then one line for each of that RTU's operations.
        QFile out(work.filePath(QStringLiteral("history-list.out")));
        const qsizetype lines =
            out.open(QIODevice::ReadOnly) ? out.readAll().count('\n') : qsizetype(0);
        if (listed.exitCode != 0 || lines != 1 + kLargeStore / kRtusInLargeStore) {
            std::fprintf(stderr, "  history --mac failed (exit %d, %lld lines); not counted\n",
                         listed.exitCode, static_cast<long long>(lines));
            continue;
        }
        tool.push_back(listed.wallSeconds);
        if (!sqlite.isEmpty()) {
            plain.push_back(
                runToEnd({sqlite, large,
                          QStringLiteral("SELECT content FROM events WHERE operation_id IN "
                                         "(SELECT operation_id FROM events WHERE mac = '%1')")
                              .arg(mac)},
                         {}, work.filePath(QStringLiteral("history-bare.out")))
                    .wallSeconds);
        }
    }
    if (tool.empty()) {
        std::printf("  history --mac never listed: not measured\n");
        summary.historyListSeconds = std::numeric_limits<double>::infinity();
        return;
    }
    summary.historyListSeconds = median(tool);
    std::printf("  history --mac in a store of %d operations (%d RTUs): %.3f s", kLargeStore,
                kRtusInLargeStore, summary.historyListSeconds);
    if (!plain.empty()) {
        std::printf(", the sqlite3 program fetching the same rows %.3f s (ratio %.2f)\n",
                    median(plain),
                    median(plain) > 0 ? summary.historyListSeconds / median(plain) : 0.0);
    } else {
        std::printf(" (no sqlite3 program to compare with)\n");
    }
}
