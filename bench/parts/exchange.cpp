/*
 * Builds one large signed export and times what is done with it. The export is written first, and
 * its first 10,000 lines are copied to a smaller file; signing is timed on both. Then each run
 * enrols the signing key in an empty store, imports the export there with the command-line tool
 * and, if the sqlite3 program is found, has it load the same lines for comparison. The later steps
 * need the key pair and the export of the earlier ones, so a failure to make or use the key ends
 * the part early.
 */
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <cstdio>
#include <limits>

#include "approval/Signing.h"
#include "history/Store.h"
#include "parts/Parts.h"

namespace {
constexpr int kEvents = 1'000'000;
// The RTU's number fills the last two bytes of the MAC address: 999 is 3 * 256 + 231 and gives
// 03:E7.
constexpr int kRtus = 1'000;

// An export of one laptop's chain of kEvents events, hashed by the chain's rule and signed as
// the laptop signs, written straight to the file; kept for the next run.
QString laptopExport(const QString& work, const signing::KeyPair& pair) {
    const QString path = QDir(work).filePath(QStringLiteral("exchange-%1.jsonl").arg(kEvents));
    // The export is written under another name and renamed at the end, so an interrupted run does
    // not leave a partial file under the final name.
    QFile file(path + QStringLiteral(".making"));
    file.open(QIODevice::WriteOnly | QIODevice::Truncate);
    signing::Blake2b digest;
    const QString chain = history::newId();
    history::Context context{QStringLiteral("ana"),
                             QStringLiteral("laptop-7"),
                             QStringLiteral("2.0"),
                             history::kCommandLine,
                             {},
                             0,
                             {QStringLiteral("/dev/ttyUSB0"), {}, {}, {}},
                             {}};
    QString previous = history::kGenesis;
    QString operationId;
    // Event seq is dated start + seq seconds, so the million events cover about 11.6 days and the
    // last one falls on the present.
    const QDateTime start = QDateTime::currentDateTime().addSecs(-kEvents);
    for (int seq = 1; seq <= kEvents; ++seq) {
        // Three events make one operation: seq 1, 2, 3 give steps 0, 1, 2, and seq 4 starts the
        // next with a new operationId. As 1,000,000 is 3 * 333,333 + 1, the last event is a
        // Started with nothing after it.
        const int step = (seq - 1) % 3;
        if (step == 0) {
            operationId = history::newId();
        }
        history::Draft draft;
        draft.eventId = history::newId();
        draft.operationId = operationId;
        draft.kind = step == 0   ? history::Kind::Started
                     : step == 1 ? history::Kind::Identified
                                 : history::Kind::Finished;
        draft.time = start.addSecs(seq);
        draft.context = context;
        draft.operation = history::Operation::Upgrade;
        draft.change = QStringLiteral("WO-%1").arg(seq / 3);
        history::Readings read;
        read.mac = QStringLiteral("00:60:35:00:%1:%2")
                       .arg(((seq / 3) % kRtus) / 256, 2, 16, QLatin1Char('0'))
                       .arg(((seq / 3) % kRtus) % 256, 2, 16, QLatin1Char('0'))
                       .toUpper();
        read.kernel = QStringLiteral("01.20");
        read.main = QStringLiteral("01.42");
        if (step >= 1) {
            draft.readBefore = read;
        }
        if (step == 2) {
            draft.readAfter = read;
            draft.outcome = history::Outcome{history::Result::Complete, {}, 1, 900, 4096, 300};
        }
        history::StoredEvent event{chain, seq, {}, previous, {}};
        // The order matters: the hash is taken over the previous hash and the content, so the
        // content must be set first, and previous may move on only afterwards.
        event.content = history::compactText(history::contentOf(draft, chain, seq));
        event.hash = history::chainHash(previous, event.content);
        previous = event.hash;
        const QByteArray line = history::exportLine(event);
        file.write(line);
        // The digest takes the very bytes that go into the file, so the export can be signed
        // without being read again.
        digest.add(line);
    }
    file.close();
    QFile signature(path + QStringLiteral(".minisig"));
    signature.open(QIODevice::WriteOnly | QIODevice::Truncate);
    signature.write(signing::signatureFile(pair, digest.digest(), "bench export",
                                           QStringLiteral("bench export")));
    // QFile::rename does not replace an existing file, so an export from an earlier run has to go
    // first.
    QFile::remove(path);
    QFile::rename(file.fileName(), path);
    return path;
}

void clear(const QString& store) {
    // SQLite may keep a write-ahead log and a shared-memory file beside a database. They go with
    // it, as does the .key file, so that nothing of the previous store is carried into the next
    // run.
    for (const QString& suffix :
         {QString(), QStringLiteral("-wal"), QStringLiteral("-shm"), QStringLiteral(".key")}) {
        QFile::remove(store + suffix);
    }
}
}  // namespace

// What passing the record between stores costs: signing an export, and the office's import of
// a million signed events through the command line, beside the sqlite3 program's .import of the
// same lines into a table of one column.
void parts::exchange(const Bench& bench, Summary& summary) {
    const QDir work(bench.work);
    std::printf("\nExchange of service histories (the stores on this machine's disk):\n");
    const std::optional<signing::KeyPair> pair = signing::generate();
    // On this return the exchange figures in the Summary keep their initial -1.
    if (!pair) {
        std::printf("  no key pair could be made: not measured\n");
        return;
    }
    QElapsedTimer made;
    made.start();
    const QString exported = laptopExport(bench.work, *pair);
    std::printf("  an export of %d events made in %.1f s (%.0f MiB)\n", kEvents,
                double(made.elapsed()) / 1000, double(QFileInfo(exported).size()) / (1 << 20));

    // Signing is the export's hash, which is taken as it is written, and two signatures: for a
    // laptop's export of a busy year (10,000 events) and for the million.
    const QString yearPath = work.filePath(QStringLiteral("exchange-10000.jsonl"));
    {
        // The inner block ends the life of both files, so the smaller one is completely written
        // before signingMs opens it.
        QFile all(exported);
        QFile year(yearPath);
        all.open(QIODevice::ReadOnly);
        year.open(QIODevice::WriteOnly | QIODevice::Truncate);
        for (int line = 0; line < 10'000 && !all.atEnd(); ++line) {
            year.write(all.readLine());
        }
    }
    const auto signingMs = [&](const QString& path) -> std::optional<double> {
        std::vector<double> times;
        for (int i = 0; i < bench.options.runs; ++i) {
            QFile file(path);
            file.open(QIODevice::ReadOnly);
            // A file under 64 MiB is read before the timer starts, so its time is hashing and
            // signing alone. A larger one is read in 1 MiB pieces while the timer runs, so its
            // time includes the disk and it is never held in memory whole.
            const QByteArray text = file.size() < (64 << 20) ? file.readAll() : QByteArray();
            QElapsedTimer timer;
            timer.start();
            signing::Blake2b digest;
            if (text.isEmpty()) {
                while (!file.atEnd()) {
                    digest.add(file.read(1 << 20));
                }
            } else {
                digest.add(text);
            }
            const QByteArray signature =
                signing::signatureFile(*pair, digest.digest(), "chain x events 1 head y", {});
            times.push_back(double(timer.nsecsElapsed()) / 1e6);
            // An empty signature means that signing failed; one such run discards the whole
            // series.
            if (signature.isEmpty()) {
                return std::nullopt;
            }
        }
        return median(times);
    };
    const std::optional<double> yearMs = signingMs(yearPath);
    const std::optional<double> millionMs = signingMs(exported);
    if (!yearMs || !millionMs) {
        std::printf("  signing failed: not measured\n");
        return;
    }
    // Only the time for the 10,000 events goes into the Summary; the one for the million is just
    // printed.
    summary.exchangeSignMs = *yearMs;
    std::printf(
        "  signing an export (its BLAKE2b-512 and two Ed25519 signatures): %.1f ms for "
        "10,000 events (%.1f MiB), %.0f ms for %d events read from the disk\n",
        *yearMs, double(QFileInfo(yearPath).size()) / (1 << 20), *millionMs, kEvents);

    const QString keyFile = work.filePath(QStringLiteral("exchange-laptop.pub"));
    QFile key(keyFile);
    key.open(QIODevice::WriteOnly | QIODevice::Truncate);
    key.write(signing::publicKeyFile(*pair, QStringLiteral("bench laptop")));
    key.close();
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    std::vector<double> tool, memory, plain;
    for (int i = 0; i < bench.options.runs; ++i) {
        const QString office = work.filePath(QStringLiteral("exchange-office.sqlite"));
        // Each run starts from an empty store, which is why the key has to be enrolled again
        // before every import.
        clear(office);
        const ChildRun enrolled = runToEnd(
            {commandLineProgram(), QStringLiteral("--history"), office, QStringLiteral("history"),
             QStringLiteral("trust"), QStringLiteral("add"), keyFile},
            {}, work.filePath(QStringLiteral("exchange-trust.out")));
        const ChildRun imported = runToEnd(
            {commandLineProgram(), QStringLiteral("--history"), office, QStringLiteral("history"),
             QStringLiteral("import"), QStringLiteral("--require-signature"), exported},
            {}, work.filePath(QStringLiteral("exchange-import.out")));
        if (enrolled.exitCode != 0 || imported.exitCode != 0) {
            std::fprintf(stderr, "  the import failed (exit %d, %d); not counted\n",
                         enrolled.exitCode, imported.exitCode);
            // A failed run adds nothing to any of the lists, so the medians cover completed
            // imports only.
            continue;
        }
        tool.push_back(imported.wallSeconds);
        memory.push_back(imported.maxRssMiB);
        if (!sqlite.isEmpty()) {
            const QString bare = work.filePath(QStringLiteral("exchange-bare.sqlite"));
            clear(bare);
            // The -cmd options are carried out in order before the final .import, so the table
            // exists by then. The separators are set after .mode ascii because that mode brings
            // its own, and rows must end at a newline here.
            plain.push_back(
                runToEnd({sqlite, bare, QStringLiteral("-cmd"),
                          QStringLiteral("CREATE TABLE lines (line TEXT)"), QStringLiteral("-cmd"),
                          QStringLiteral(".mode ascii"), QStringLiteral("-cmd"),
                          // A column separator that no line holds: each line one row.
                          QStringLiteral(".separator ") + QChar(0x1f) + QStringLiteral(" \\n"),
                          QStringLiteral(".import %1 lines").arg(exported)},
                         {}, work.filePath(QStringLiteral("exchange-bare.out")))
                    .wallSeconds);
        }
    }
    if (tool.empty()) {
        std::printf("  history import never completed: not measured\n");
        // Infinity marks an import that was tried and never completed, unlike the initial -1; no
        // upper limit can be met by it.
        summary.exchangeImportSeconds = std::numeric_limits<double>::infinity();
        return;
    }
    summary.exchangeImportSeconds = median(tool);
    summary.exchangeImportMiB = median(memory);
    std::printf("  history import --require-signature of %d events: %.1f s, %.0f MiB resident",
                kEvents, summary.exchangeImportSeconds, summary.exchangeImportMiB);
    if (!plain.empty()) {
        std::printf("; the sqlite3 program's .import of the same lines %.1f s (ratio %.1f)\n",
                    median(plain), median(plain) > 0 ? median(tool) / median(plain) : 0.0);
    } else {
        std::printf(" (no sqlite3 program to compare with)\n");
    }
}
