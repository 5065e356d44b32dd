#include "cli/BatchRun.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QThread>
#include <algorithm>
#include <exception>
#include <memory>
#include <mutex>

#include "cli/BatchEvents.h"
#include "cli/BatchRecords.h"
#include "cli/CommandLineSession.h"
#include "history/Recorder.h"
#include "link/PortFactory.h"
#include "link/PortMap.h"
#include "operations/DeviceSession.h"
#include "operations/Jobs.h"
#include "operations/ReadCurrentSettings.h"

namespace batch {
namespace {

const QString kReadStep = QStringLiteral("read");
const QString kUpgradeStep = QStringLiteral("upgrade");
const QString kNodeStep = QStringLiteral("node");
const QString kIpStep = QStringLiteral("ip");

QString wordText(const std::optional<rtu::Word>& word) {
    return word ? rtu::versionText(*word) : QString();
}

QString macText(const Readout& readout) {
    const auto bytes = readout.macAddress ? readout.macAddress->bytes() : std::nullopt;
    return bytes ? rtu::Mac(*bytes).text() : QString();
}

// One unit from its first frame to its record, on its own thread: the readout that identifies
// it, then its upgrade, node address and IP settings, stopping at the first that fails.
class UnitWorker {
public:
    UnitWorker(const Row& row, const batch::Job& job, const Bench& bench, Console& console,
               const BatchOptions& options)
        : m_row(row),
          m_jobPath(job.path),
          m_bench(bench),
          m_options(options),
          m_change(row.change.isEmpty() ? options.change : row.change),
          m_events(console, row.port) {
        m_record.line = row.line;
        m_record.port = row.port;
        if (row.upgrades()) {
            m_record.upgrade = job.upgrades.value(row.upgrade);
            m_upgradeFile = job.files.at(row.upgrade);
        }
    }

    UnitRecord run() {
        m_record.started = QDateTime::currentDateTimeUtc();
        m_events.say(QStringLiteral("line %1").arg(m_row.line));
        try {
            work();
        } catch (const std::exception& e) {
            m_events.warn(QString::fromLocal8Bit(e.what()));
            m_record.complete = false;
        }
        m_record.finished = QDateTime::currentDateTimeUtc();
        m_events.say(m_record.complete
                         ? QStringLiteral("result ") + kComplete
                         : QStringLiteral("result %1 (%2)").arg(kFailed, m_record.reason()));
        return m_record;
    }

private:
    void work() {
        UnitWire wire = m_bench.wire(m_row.port);
        m_clock = wire.clock.get();
        history::Recorder recorder(m_options.historyPath, history::kBatch);
        recorder.setJob(m_jobPath, m_row.line);
        DeviceSession device(
            *wire.port, *wire.clock, wire.session.logPath,
            [this](const QString& text) { m_events.warn(text); }, &recorder);
        device.startLog();

        const auto readout = std::make_shared<Readout>();
        bool going = step(device, kReadStep, jobs::read(readout));
        m_record.mac = macText(*readout);
        m_record.before = {wordText(readout->kernelVersion), wordText(readout->mainVersion)};
        m_record.after = m_record.before;
        if (going && m_row.upgrades()) {
            going = step(device, kUpgradeStep,
                         jobs::upgrade(m_upgradeFile, m_options.blockSize, m_change,
                                       m_options.requireApproval));
            // The RTU's region sum vouches for the version the upgrade wrote; after a failed
            // upgrade its main firmware may be erased.
            m_record.after.main = going ? m_record.upgrade->version : QString();
        }
        if (going && m_row.setsNode()) {
            going = step(device, kNodeStep, jobs::nodeAddress(m_row.node, m_change));
        }
        if (going && m_row.setsNetwork()) {
            going = step(device, kIpStep,
                         jobs::ipAddress({m_row.ip, m_row.mask, m_row.gateway}, m_change));
        }
        m_record.complete = going;
    }

    // Each step opens the port first: a unit's port may have gone since its last step.
    bool step(DeviceSession& device, const QString& name, const ::Job& job) {
        m_events.beginStep(name);
        const auto start = m_clock->now();
        const DeviceSession::Outcome outcome =
            device.run(m_events, DeviceSession::Port::OpenFirst, job);
        const std::chrono::duration<double> took = m_clock->now() - start;
        m_record.steps.push_back(
            {name, outcome.complete, outcome.reason, outcome.attempts, took.count()});
        return outcome.complete;
    }

    const Row& m_row;
    QString m_jobPath;
    const Bench& m_bench;
    const BatchOptions& m_options;
    QString m_change;
    jobs::UpgradeFile m_upgradeFile;
    BatchEvents m_events;
    const Clock* m_clock = nullptr;
    UnitRecord m_record;
};

// --- the summary --------------------------------------------------------------------------

QString versionsText(const QString& kernel, const QString& main) {
    const auto known = [](const QString& text) {
        return text.isEmpty() ? QStringLiteral("?") : text;
    };
    return known(kernel) + QLatin1Char('/') + known(main);
}

QStringList summaryOf(const UnitRecord& record) {
    QStringList steps;
    for (const StepRecord& step : record.steps) {
        steps << step.step;
    }
    return {record.port,
            QString::number(record.line),
            record.mac.isEmpty() ? QStringLiteral("?") : record.mac,
            versionsText(record.before.kernel, record.before.main),
            versionsText(record.after.kernel, record.after.main),
            steps.join(QLatin1Char(',')),
            record.complete ? kComplete : kFailed,
            record.complete ? QStringLiteral("-") : record.reason(),
            QString::number(record.seconds(), 'f', 1)};
}

// A row passed over because an earlier run completed it, as that run's record tells it.
QStringList summaryOfEarlier(const Row& row, const QJsonObject& earlier) {
    const auto versions = [&earlier](const char* which) {
        const QJsonObject object = earlier.value(QLatin1String(which)).toObject();
        return versionsText(object.value(QStringLiteral("kernel")).toString(),
                            object.value(QStringLiteral("main")).toString());
    };
    const QString mac = earlier.value(QStringLiteral("mac")).toString();
    return {row.port,
            QString::number(row.line),
            mac.isEmpty() ? QStringLiteral("?") : mac,
            versions("before"),
            versions("after"),
            QStringLiteral("-"),
            kComplete,
            QStringLiteral("earlier run, finished %1")
                .arg(earlier.value(QStringLiteral("finished")).toString()),
            QStringLiteral("-")};
}

void printSummary(Console& console, const std::vector<QStringList>& rows) {
    std::vector<QStringList> table{
        {QStringLiteral("port"), QStringLiteral("line"), QStringLiteral("MAC"),
         QStringLiteral("before"), QStringLiteral("after"), QStringLiteral("steps"),
         QStringLiteral("result"), QStringLiteral("reason"), QStringLiteral("seconds")}};
    table.insert(table.end(), rows.begin(), rows.end());
    std::vector<qsizetype> widths(table.front().size(), 0);
    for (const QStringList& row : table) {
        for (qsizetype i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    console.out(QString());
    console.out(QStringLiteral("Summary (versions kernel/main):"));
    for (const QStringList& row : table) {
        QString line;
        for (qsizetype i = 0; i < row.size(); ++i) {
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        }
        console.out(line);
    }
}

}  // namespace

Bench systemBench() {
    // Each unit logs and records as a single command on its device does.
    return {&PortMap::deviceExists, [](const QString& device) {
                return UnitWire{makeSerialPort(device), std::make_shared<SteadyClock>(),
                                commandLineSession(device, {})};
            }};
}

int runBatch(const BatchOptions& options, const Bench& bench, std::FILE* out, std::FILE* err) {
    Console console(out, err);
    const QString recordsPath =
        options.recordsPath.isEmpty() ? defaultRecordsPath(options.jobPath) : options.recordsPath;
    QString unreadRecords;
    const std::optional<std::map<RowKey, QJsonObject>> found =
        lastRecords(recordsPath, &unreadRecords);
    if (!found) {
        // Which units are done is not known: none is run, and nothing is appended to it.
        console.err(QStringLiteral("error: the records cannot be read: %1").arg(unreadRecords));
        return kJobRefused;
    }
    const std::map<RowKey, QJsonObject>& earlier = *found;
    const auto completedBefore = [&earlier](const Row& row) -> const QJsonObject* {
        const auto found = earlier.find({row.line, row.port});
        return found != earlier.end() && isComplete(found->second) ? &found->second : nullptr;
    };
    const RowRuns runs = [&](const Row& row) { return options.all || !completedBefore(row); };

    const CheckedJob checked = readJob(options.jobPath, bench.deviceExists, runs,
                                       {{{}, options.sums}, options.requireApproval});
    if (!checked.accepted()) {
        history::Recorder recorder(options.historyPath, history::kBatch);
        for (const Problem& problem : checked.problems) {
            const QString text = problemText(options.jobPath, problem);
            console.err(QStringLiteral("error: ") + text);
            recorder.setJob(options.jobPath, problem.line);
            QString unrecorded;
            if (!recorder.recordRefusal(history::Operation::Batch, {}, text, &unrecorded)) {
                console.err(QStringLiteral("warning: ") + unrecorded);
            }
        }
        console.err(QStringLiteral("The job is refused (%1 problem(s)); no port was opened.")
                        .arg(checked.problems.size()));
        return kJobRefused;
    }

    const Job& job = checked.job;
    std::vector<const Row*> toRun;
    for (const Row& row : job.rows) {
        if (runs(row)) {
            toRun.push_back(&row);
        } else {
            console.out(QStringLiteral("%1: line %2 is Complete from an earlier run; passed over")
                            .arg(row.port)
                            .arg(row.line));
        }
    }

    std::vector<UnitRecord> records(toRun.size());
    std::vector<char> recorded(toRun.size(), 0);  // not vector<bool>: workers set their own
    std::mutex recordsMutex;
    // QThreads rather than bare threads: the serial port's notifiers want a thread Qt knows.
    std::vector<std::unique_ptr<QThread>> workers;
    for (std::size_t i = 0; i < toRun.size(); ++i) {
        workers.emplace_back(QThread::create([&, i] {
            records[i] = UnitWorker(*toRun[i], job, bench, console, options).run();
            const QByteArray line = recordLine(records[i]);
            QString error;
            const std::lock_guard<std::mutex> lock(recordsMutex);
            recorded[i] = char(appendRecordLine(recordsPath, line, &error));
            if (!recorded[i]) {
                console.err(toRun[i]->port + QStringLiteral(": warning: ") + error);
            }
        }));
        workers.back()->start();
    }
    for (const auto& worker : workers) {
        worker->wait();
    }

    bool allComplete = true;
    std::vector<QStringList> summary;
    std::size_t next = 0;
    for (const Row& row : job.rows) {
        if (next < toRun.size() && toRun[next] == &row) {
            summary.push_back(summaryOf(records[next]));
            // A unit without its record is not done as far as the next run can tell.
            allComplete = allComplete && records[next].complete && recorded[next];
            ++next;
        } else {
            summary.push_back(summaryOfEarlier(row, *completedBefore(row)));
        }
    }
    printSummary(console, summary);
    console.out(QStringLiteral("Records: %1").arg(QDir::toNativeSeparators(recordsPath)));
    return allComplete ? kAllComplete : kSomeFailed;
}

}  // namespace batch
