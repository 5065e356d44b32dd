// upgrade_bench: how close a firmware upgrade comes to the time its bytes need on the line.
//
// The protocol is stop-and-wait, so the best an upgrade can do is the wire time: for every
// exchange, (request bytes + reply bytes) x 10 bits / 19200 baud. This program runs real
// upgrades against brevantor-rtu-sim on a pseudo-terminal paced at 19200 baud, through the
// command line (brevantor-update) and through the window (window_upgrade_driver, headless),
// each as a child process so that its CPU time and memory are its own, and prints how far
// each lands from the wire time. It also measures exchanges per second against the simulator
// unpaced beside a bare pseudo-terminal round trip of the same frame sizes, and the peak
// memory of brevantor-update for a 1 MiB upgrade file, the upgrade through a modelled USB
// adapter's latency timer, the payload rate with --block-size 252, and the byte rate of a
// backup against its stop-and-wait ceiling, and what one `brevantor-update batch` of several
// units costs against one unit alone.
//
// Run by hand from the build folder:  bench/upgrade_bench [--runs N] [--kib N] [--parts LIST]
// [--units N] [--front-ends LIST] [--record-sizes LIST] [--keep DIR] [--bin DIR]
// [--keep-cpus-awake]. Every figure is the median of N runs (3 by default). --bin takes the three
// programs from another folder, to compare builds; --keep leaves the files, logs and outputs there.
// The machine is measured as it comes: nothing keeps its CPUs from halting unless
// --keep-cpus-awake is given (see KeepCpusAwake), which is no headline figure.

#include <signal.h>

#include <QCommandLineParser>
#include <QDir>
#include <QTemporaryDir>
#include <csignal>
#include <cstdio>
#include <limits>
#include <thread>

#include "parts/Parts.h"
#include "rtu/RtuProtocol.h"

namespace {
// Targets, as ratios: wall time over the bare client's in the same run, and CPU over wall.
constexpr double kBareTarget = 1.01;
constexpr double kCpuShareTarget = 0.02;
constexpr double kTurnaroundTargetMicros = 300;  // per exchange, (wall - wire) / exchanges
constexpr double kBlockPayloadTarget = 1800;     // B/s with --block-size 252, 16-byte records
constexpr int kBlockSize = rtu::kMaxWriteData;
constexpr double kUnpacedShareTarget = 0.50;
constexpr double kRssTargetMiB = 40;
constexpr double kBatchWallTarget = 1.10;    // a batch of several units over a batch of one
constexpr double kBackupShareTarget = 0.90;  // of the backup's stop-and-wait ceiling
constexpr double kHistoryMsTarget = 50;      // what the record adds to one operation
constexpr double kHistoryListTarget = 0.5;   // s, history --mac in 100,000 operations
constexpr double kSignTarget = 50;           // ms, signing an export of 10,000 events
constexpr double kImportSecondsTarget = 30;  // s, history import of 1,000,000 events
constexpr double kImportMiBTarget = 100;     // MiB resident, the same import
constexpr int kMaxUnits = 32;

// A whole number from 1 to most, or nothing.
std::optional<int> countIn(const QString& text, int most) {
    bool ok = false;
    const int n = text.toInt(&ok);
    return ok && n > 0 && n <= most ? std::optional(n) : std::nullopt;
}

std::optional<Options> parseOptions(int argc, char** argv) {
    QStringList args;
    for (int i = 0; i < argc; ++i) {
        args << QString::fromLocal8Bit(argv[i]);
    }
    const auto valued = [](const char* name) {
        return QCommandLineOption(QLatin1String(name), QString(), QStringLiteral("VALUE"));
    };
    QCommandLineParser parser;
    parser.addOptions({valued("runs"), valued("kib"), valued("parts"), valued("units"),
                       valued("front-ends"), valued("record-sizes"), valued("keep"), valued("bin"),
                       QCommandLineOption(QStringLiteral("keep-cpus-awake"))});
    Options options;
    bool ok = parser.parse(args) && parser.positionalArguments().isEmpty();
    const auto count = [&](const char* name, int most, int& into) {
        if (ok && parser.isSet(QLatin1String(name))) {
            const std::optional<int> n = countIn(parser.value(QLatin1String(name)), most);
            ok = n.has_value();
            into = n.value_or(into);
        }
    };
    count("runs", std::numeric_limits<int>::max(), options.runs);
    count("kib", 128, options.kib);
    count("units", kMaxUnits, options.units);
    const auto list = [&parser](const char* name, QStringList& into) {
        if (parser.isSet(QLatin1String(name))) {
            into = parser.value(QLatin1String(name)).split(QLatin1Char(','));
        }
    };
    list("parts", options.parts);
    list("front-ends", options.frontEnds);
    if (ok && parser.isSet(QStringLiteral("record-sizes"))) {
        options.recordSizes.clear();
        for (const QString& size : parser.value(QStringLiteral("record-sizes")).split(',')) {
            const std::optional<int> n = countIn(size, rtu::kMaxWriteData);
            ok = ok && n.has_value();
            options.recordSizes << n.value_or(0);
        }
    }
    options.keep = parser.value(QStringLiteral("keep"));
    if (parser.isSet(QStringLiteral("bin"))) {
        setProgramFolder(parser.value(QStringLiteral("bin")));
    }
    options.awake = parser.isSet(QStringLiteral("keep-cpus-awake"));
    if (!ok) {
        std::fprintf(
            stderr,
            "Usage: upgrade_bench [--runs N] [--kib 1..128] "
            "[--parts paced,adapter,block,backup,batch,unpaced,memory,silent,history,exchange] "
            "[--units 1..32] "
            "[--front-ends cli,window] [--record-sizes 16,32] [--keep DIR] [--bin DIR] "
            "[--keep-cpus-awake]\n");
        return std::nullopt;
    }
    return options;
}

void printSummary(const QStringList& parts, const Summary& summary) {
    std::printf(
        "\nSummary (targets: 16-byte records wall <= %.2f x the bare client's, turnaround <= "
        "%.0f us per exchange, CPU <= "
        "%.0f %% of wall; --block-size %d payload >= %.0f B/s; unpaced >= %.0f %% of "
        "bare; RSS <= %.0f MiB; a batch of several units wall <= %.2f x a batch of one, CPU "
        "per unit <= the upgrade command's; backup >= %.0f %% of its ceiling; CPU <= %.0f %% of "
        "wall on each side of a silent line; the service history adds <= %.0f ms to an "
        "operation and lists one RTU of 100,000 operations in < %.1f s; signing an export of "
        "10,000 events <= %.0f "
        "ms, "
        "importing 1,000,000 events <= %.0f s in <= %.0f MiB):",
        kBareTarget, kTurnaroundTargetMicros, 100 * kCpuShareTarget, kBlockSize,
        kBlockPayloadTarget, 100 * kUnpacedShareTarget, kRssTargetMiB, kBatchWallTarget,
        100 * kBackupShareTarget, 100 * kCpuShareTarget, kHistoryMsTarget, kHistoryListTarget,
        kSignTarget, kImportSecondsTarget, kImportMiBTarget);
    bool allMet = true;
    int measured = 0;
    double worstBare = 0, worstCpu = 0, worstWire = 0, worstTurnaround = 0;
    bool sixteen = false;
    for (const Row& row : summary.paced) {
        worstWire = std::max(worstWire, row.ratio());
        allMet = allMet && row.allComplete;
        if (row.name.contains(QLatin1String(", 16-byte"))) {
            sixteen = true;
            worstBare = std::max(worstBare, row.bareRatio);
            worstCpu = std::max(worstCpu, row.cpuShare());
            worstTurnaround = std::max(worstTurnaround, row.turnaroundMicros());
        }
    }
    if (!summary.paced.empty()) {
        std::printf(" worst wall/wire %.3f;", worstWire);
    }
    if (sixteen) {
        measured += 2;
        allMet = allMet && worstBare > 0 && worstBare <= kBareTarget &&
                 worstTurnaround <= kTurnaroundTargetMicros && worstCpu <= kCpuShareTarget;
        std::printf(" 16-byte worst wall/bare %.3f, worst turnaround %.0f us, worst CPU %.2f %%;",
                    worstBare, worstTurnaround, 100 * worstCpu);
    }
    if (summary.block) {
        ++measured;
        allMet =
            allMet && summary.block->allComplete && summary.block->rate() >= kBlockPayloadTarget;
        std::printf(" --block-size %d payload %.0f B/s;", kBlockSize, summary.block->rate());
    }
    if (parts.contains(QStringLiteral("unpaced"))) {
        ++measured;
        allMet = allMet && summary.bareRate > 0 &&
                 summary.unpacedRate >= kUnpacedShareTarget * summary.bareRate;
        std::printf(" unpaced %.1f %% of bare;",
                    summary.bareRate > 0 ? 100 * summary.unpacedRate / summary.bareRate : 0.0);
    }
    if (parts.contains(QStringLiteral("memory"))) {
        ++measured;
        allMet = allMet && summary.memoryMiB > 0 && summary.memoryMiB <= kRssTargetMiB;
        std::printf(" large file RSS %.1f MiB;", summary.memoryMiB);
    }
    if (summary.batch) {
        const BatchFigures& batch = *summary.batch;
        ++measured;
        allMet = allMet && batch.allComplete && batch.wallRatio > 0 &&
                 batch.wallRatio <= kBatchWallTarget && batch.singleCpu > 0 &&
                 batch.cpuPerUnit <= batch.singleCpu;
        std::printf(" batch of %d wall %.3f x one, CPU per unit %.3f s against %.3f s;",
                    batch.units, batch.wallRatio, batch.cpuPerUnit, batch.singleCpu);
    }
    if (summary.silent) {
        ++measured;
        allMet = allMet && summary.silent->allFailedAsExpected &&
                 summary.silent->toolShare <= kCpuShareTarget &&
                 summary.silent->simShare <= kCpuShareTarget;
        std::printf(" silent RTU CPU %.2f %% in the tool, %.2f %% in the simulator;",
                    100 * summary.silent->toolShare, 100 * summary.silent->simShare);
    }
    if (summary.backupShare) {
        ++measured;
        allMet = allMet && *summary.backupShare >= kBackupShareTarget;
        std::printf(" backup %.1f %% of its ceiling;", 100 * *summary.backupShare);
    }
    if (summary.historyListSeconds >= 0) {
        ++measured;
        allMet = allMet && summary.historyReadMs <= kHistoryMsTarget &&
                 summary.historyUpgradeMs <= kHistoryMsTarget &&
                 summary.historyListSeconds < kHistoryListTarget;
        std::printf(" history adds %.1f ms to a read, %.1f ms to an upgrade, lists in %.3f s;",
                    summary.historyReadMs, summary.historyUpgradeMs, summary.historyListSeconds);
    }
    if (summary.exchangeImportSeconds >= 0) {
        ++measured;
        allMet = allMet && summary.exchangeSignMs <= kSignTarget &&
                 summary.exchangeImportSeconds <= kImportSecondsTarget &&
                 summary.exchangeImportMiB <= kImportMiBTarget;
        std::printf(
            " signing an export of 10,000 events %.1f ms, importing 1,000,000 events %.1f s in "
            "%.0f MiB;",
            summary.exchangeSignMs, summary.exchangeImportSeconds, summary.exchangeImportMiB);
    }
    const char* verdict = measured == 0   ? "nothing measured"
                          : !allMet       ? "NOT all targets met"
                          : measured < 10 ? "the targets measured are met (not all were measured)"
                                          : "all targets met";
    std::printf(" %s\n", verdict);
}

// The paced parts share the table and the machine's state: kept awake or left alone.
void runPacedParts(const Bench& bench, Summary& summary) {
    const QStringList& parts = bench.options.parts;
    if (!parts.contains(QStringLiteral("paced")) && !parts.contains(QStringLiteral("adapter")) &&
        !parts.contains(QStringLiteral("block"))) {
        return;
    }
    // Only here: the unpaced runs keep both CPUs busy, and the bare round trip they are
    // compared with is fastest on a machine left alone.
    const KeepCpusAwake awake(bench.options.awake);
    std::printf(
        "\nPaced at %d baud, flash latency 0 ms; wire time = (request + reply bytes) "
        "x 10 / %d per exchange; /bare = wall over the bare client's wall in the "
        "same run\n",
        kBaud, kBaud);
    printHeading();
    std::fflush(stdout);
    if (parts.contains(QStringLiteral("paced"))) {
        parts::paced(bench, summary);
    }
    if (parts.contains(QStringLiteral("adapter"))) {
        parts::adapter(bench, summary);
    }
    if (parts.contains(QStringLiteral("block"))) {
        parts::block(bench, summary);
    }
    std::printf("load average after: %s\n", qPrintable(loadAverage()));
}

}  // namespace

int main(int argc, char** argv) {
    launcher::start();
    const std::optional<Options> parsed = parseOptions(argc, argv);
    if (!parsed) {
        return 2;
    }
    const Options& options = *parsed;
    std::signal(SIGPIPE, SIG_IGN);
    QTemporaryDir temporary;
    const QString work = options.keep.isEmpty() ? temporary.path() : options.keep;
    QDir().mkpath(work);

    std::printf(
        "upgrade_bench: %d run(s) per figure, medians; %d KiB image at 0x010000; "
        "%d CPUs; load average %s%s\n",
        options.runs, options.kib, int(std::thread::hardware_concurrency()),
        qPrintable(loadAverage()),
        options.awake ? "; --keep-cpus-awake: paced runs with the CPUs kept from "
                        "halting by idle-priority spinners, the simulator polling "
                        "before each byte (NOT the machine as it comes)"
                      : "; the machine as it comes: CPUs left to halt when idle");
    std::fflush(stdout);
    Bench bench{options, work, pseudoRandomBytes(options.kib * 1024, 0x2545F491u), {}};
    for (const QString& which : options.frontEnds) {
        bench.frontEnds.push_back(which == QLatin1String("window") ? FrontEnd::Window
                                                                   : FrontEnd::CommandLine);
    }
    Summary summary;
    runPacedParts(bench, summary);
    if (options.parts.contains(QStringLiteral("backup"))) {
        parts::backup(bench, summary);
    }
    if (options.parts.contains(QStringLiteral("batch"))) {
        parts::batch(bench, summary);
    }
    if (options.parts.contains(QStringLiteral("unpaced"))) {
        parts::unpaced(bench, summary);
    }
    if (options.parts.contains(QStringLiteral("memory"))) {
        parts::memory(bench, summary);
    }
    if (options.parts.contains(QStringLiteral("silent"))) {
        parts::silent(bench, summary);
    }
    if (options.parts.contains(QStringLiteral("history"))) {
        parts::history(bench, summary);
    }
    if (options.parts.contains(QStringLiteral("exchange"))) {
        parts::exchange(bench, summary);
    }
    printSummary(options.parts, summary);
    launcher::stop();
    return 0;
}
