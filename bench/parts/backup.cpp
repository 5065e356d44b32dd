/*
 * Measures how near the backup command comes to the best rate that one read-word exchange per word
 * allows. Each run starts a fresh simulator, has the tool back up a fixed range, and takes the
 * wire time and the exchanges from the tool's log. The same exchanges are then replayed by the
 * bare client, so tool and floor are compared on equal traffic. The share of the ceiling goes into
 * the Summary.
 */
#include <QDir>
#include <QFile>
#include <cstdio>

#include "parts/Parts.h"
#include "rtu/RtuProtocol.h"

namespace {
constexpr std::uint32_t kFirst = 0x020000;
constexpr int kBytes = 2048;
// One read-word exchange a word is the least a backup can do: request and reply on the line
// for two bytes of flash.
constexpr int kWordBytesOnLine = 7 + rtu::kReadWordLength;
// Two bytes of flash for each exchange's time on the line. If an exchange took 20 bytes of 10 bits
// at 19200 baud, this would be 2 * 19200 / 200 = 192 B/s.
constexpr double kCeiling = 2.0 * kBaud / (kWordBytesOnLine * kBitsPerByte);  // B/s

QString flashImage(const QString& work) {
    const QString path = QDir(work).filePath(QStringLiteral("backup-flash.bin"));
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(pseudoRandomBytes(int(rtu::kFlashEnd), 0x85EBCA6Bu));
    }
    return path;
}
}  // namespace

// brevantor-update backup paced at the line rate, as it reads by default, beside the bare
// client replaying its frames.
void parts::backup(const Bench& bench, Summary& summary) {
    const KeepCpusAwake awake(bench.options.awake);
    const auto address = [](std::uint32_t at) {
        return QStringLiteral("0x") +
               QString::number(at, 16).toUpper().rightJustified(6, QLatin1Char('0'));
    };
    // The end of the range is inclusive, hence the - 1: 2048 bytes from 0x020000 give
    // 0x020000-0x0207FF.
    const QString range = address(kFirst) + QLatin1Char('-') + address(kFirst + kBytes - 1);
    const QStringList simOptions =
        pacedSimulator(bench.options.awake, {QStringLiteral("--image"), flashImage(bench.work)});
    std::printf(
        "\nBackup, paced at %d baud: brevantor-update backup --range %s (%d bytes); "
        "stop-and-wait ceiling %.0f B/s (one read-word exchange, %d bytes on the line, a "
        "word)\n",
        kBaud, qPrintable(range), kBytes, kCeiling, kWordBytesOnLine);
    printHeading();
    std::fflush(stdout);
    Samples tool, floor;
    for (int i = 0; i < bench.options.runs; ++i) {
        const QString tag = QStringLiteral("backup-%1").arg(i + 1);
        const QString logPath = QDir(bench.work).filePath(tag + QStringLiteral(".log"));
        Simulator sim(simOptions);
        const ChildRun run =
            runToEnd(commandLineTool(sim.device(), logPath)
                         << QStringLiteral("backup") << QStringLiteral("--range") << range
                         << QDir(bench.work).filePath(tag + QStringLiteral(".h86")),
                     {}, QDir(bench.work).filePath(tag + QStringLiteral(".out")));
        const double simCpu = sim.stop();
        const LogFigures log = readLog(logPath);
        // Exit code 0 is not enough, because the wire time and the exchange count are read from
        // the log.
        const bool complete = run.exitCode == 0 && log.wellFormed;
        std::fprintf(stderr,
                     "  run %d, backup: exit %d, %d exchanges, wall %.2f s, wire %.2f s%s\n", i + 1,
                     run.exitCode, log.exchanges, run.wallSeconds, log.wireSeconds(),
                     complete ? "" : "  (NOT complete)");
        tool.allComplete = tool.allComplete && complete;
        tool.wire.push_back(log.wireSeconds());
        tool.wall.push_back(run.wallSeconds);
        tool.cpu.push_back(run.cpuSeconds);
        tool.rss.push_back(run.maxRssMiB);
        tool.simCpu.push_back(simCpu);
        tool.exchanges.push_back(log.exchanges);
        // Must come after the tool's run, whose log it replays, and must add to floor.wall, since
        // back() is read next.
        measureFloor(exchangesOf(logPath), log.wireSeconds(), simOptions, i, floor);
        const double bare = floor.wall.back();
        tool.bareRatio.push_back(bare > 0 ? run.wallSeconds / bare : 0);
    }
    const Row row = tool.row(QStringLiteral("brevantor-update backup"), 0, kBytes);
    printRow(row);
    printRow(floor.row(QStringLiteral("bare client, the backup's frames"), 0, kBytes));
    std::printf("  backup %.0f B/s: %.1f %% of the ceiling of %.0f B/s\n", row.rate(),
                100 * row.rate() / kCeiling, kCeiling);
    // One incomplete run makes the share 0, so the Summary holds a value whenever this part has
    // run.
    summary.backupShare = row.allComplete ? row.rate() / kCeiling : 0.0;
}
