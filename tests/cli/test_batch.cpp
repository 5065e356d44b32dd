/*
 * Runs whole batch jobs against simulated RTUs and checks the exit code, the printed text, the
 * units' memory and the JSON records. SimBench::run() writes the job file, gives runBatch() a
 * bench whose callbacks turn device names into simulated units, and collects both output streams.
 * The bench keeps its folder, units and counts from one run to the next, so a second run() finds
 * the records of the first; the rerun tests are built on that. Request counts taken before a run
 * and compared after it show which units it worked on.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <atomic>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

#include "cli/BatchRecords.h"
#include "cli/BatchRun.h"
#include "cli/CommandLineSession.h"
#include "image/UpgradeFile.h"
#include "operations/FileSummary.h"
#include "sim/RtuModel.h"
#include "sim/VirtualClock.h"
#include "testsupport/H86.h"
#include "testsupport/SimPort.h"

namespace {

// The stream has just been written to, so it is flushed and rewound before the first read; C
// allows no read straight after a write. The bytes are gathered whole before decoding, so a UTF-8
// character split between two blocks still decodes.
QString contents(std::FILE* file) {
    std::fflush(file);
    std::rewind(file);
    QByteArray bytes;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, file)) {
        bytes.append(buffer, qsizetype(n));
    }
    return QString::fromUtf8(bytes);
}

// A file that cannot be opened reads as empty, so recordsIn() then gives no records and the
// caller's count check fails.
QByteArray readFile(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// ASSERT_TRUE needs a function returning void. It leaves only this helper: the test is marked
// failed, but its caller goes on.
void writeFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Gives one object a line, in file order, which lets tests pick out an appended record by its
// index. The empty piece after the last newline is skipped; a line that is not JSON still counts,
// as an empty object.
std::vector<QJsonObject> recordsIn(const QString& path) {
    std::vector<QJsonObject> records;
    for (const QByteArray& line : readFile(path).split('\n')) {
        if (!line.isEmpty()) {
            records.push_back(QJsonDocument::fromJson(line).object());
        }
    }
    return records;
}

// Simulated RTUs on a bench of their own, each behind an in-process port on its own virtual
// clock, so that a silent unit's time-outs cost nothing and each worker owns its unit alone.
struct SimBench {
    // Held by pointer in the map, so its address stays put while a wire points at its clock.
    struct Unit {
        RtuModel rtu;
        VirtualClock clock;
    };

    // Unit i gets a MAC address ending in i + 1, so unit 0 is 00:A0:0F:00:00:01, and all start at
    // main version 01.38 and kernel 01.20. The record checks compare with these values.
    explicit SimBench(int units) {
        for (int i = 0; i < units; ++i) {
            auto unit = std::make_unique<Unit>();
            unit->rtu.setMacAddress({0x00, 0xA0, 0x0F, 0x00, 0x00, std::uint8_t(i + 1)});
            unit->rtu.setMainVersion(0x01, 0x38);
            unit->rtu.setKernelVersion(0x01, 0x20);
            this->units[device(i)] = std::move(unit);
        }
    }

    static QString device(int i) { return QStringLiteral("/dev/bench%1").arg(i); }
    RtuModel& rtu(int i) { return units.at(device(i))->rtu; }
    std::size_t requests(int i) { return rtu(i).requests().size(); }

    // The callbacks look a device up when they are called, so a Unit exchanged in the map between
    // two runs is the one the next run meets. They hold a pointer to this SimBench, which must
    // outlive the run.
    batch::Bench bench() {
        batch::Bench bench;
        bench.deviceExists = [this](const QString& device) { return units.count(device) > 0; };
        bench.wire = [this](const QString& device) {
            // Calling an empty std::function throws, hence the test. With a hook set, call_once
            // also holds back the other workers until the hook has returned, so no port is made
            // while it is still at work.
            if (beforeFirstWire) {
                std::call_once(firstWire, beforeFirstWire);
            }
            ++wires;
            // at() never inserts, so workers asking for their wires at the same time only read the
            // map. An unknown device throws instead of creating an empty entry.
            Unit& unit = *units.at(device);
            batch::UnitWire wire;
            auto port = std::make_unique<SimPort>(unit.rtu, unit.clock);
            port->setDeviceName(device);
            wire.port = std::move(port);
            // The aliasing constructor with an empty owner gives a shared_ptr that points at the
            // clock but does not own it. The Unit keeps ownership, and letting go of the wire must
            // not delete a member of it.
            wire.clock = std::shared_ptr<const Clock>(std::shared_ptr<void>(), &unit.clock);
            wire.session = {device, folder.filePath(deviceLogName(device)), {}};
            return wire;
        };
        return bench;
    }

    struct Run {
        int exitCode = -1;
        QString out;
        QString err;
    };
    // Each call writes the job to the same path and leaves earlier records in place, which is what
    // makes a second call a rerun. Of the options only "--all" is looked at; others have no
    // effect.
    Run run(const QString& jobText, const QStringList& options = {}) {
        writeFile(jobPath(), jobText.toUtf8());
        batch::BatchOptions batchOptions;
        batchOptions.jobPath = jobPath();
        batchOptions.historyPath = historyPath();
        batchOptions.all = options.contains(QStringLiteral("--all"));
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        Run run;
        run.exitCode = batch::runBatch(batchOptions, bench(), out, err);
        run.out = contents(out);
        run.err = contents(err);
        std::fclose(out);
        std::fclose(err);
        return run;
    }

    QString jobPath() const { return folder.filePath(QStringLiteral("job.csv")); }
    QString historyPath() const { return folder.filePath(QStringLiteral("ServiceHistory.sqlite")); }
    QString recordsPath() const { return batch::defaultRecordsPath(jobPath()); }
    // Writes 64 data bytes, 1, 6, 11 and so on, wrapping past 255, under segment 0x2000, which is
    // address 0x20000. The name is the same at each call, so a second call replaces the first file
    // and returns the same path.
    QString upgradeFile(const char* version = "0141") {
        QByteArray image;
        for (int i = 0; i < 64; ++i) {
            image.append(char(i * 5 + 1));
        }
        return h86::write(folder.path(), QStringLiteral("fw.h86"),
                          h86::header(version) + h86::segment(0x2000) +
                              h86::dataRecords(image, 0, 16) + h86::endOfFile());
    }

    // Holds the job, the upgrade files, the history and the session logs, and is deleted with the
    // bench, so each bench starts without another's files.
    QTemporaryDir folder;
    // Keyed by device name. Replacing an entry destroys the old Unit, so do it only between runs,
    // when no port or clock still refers to it.
    std::map<QString, std::unique_ptr<Unit>> units;
    // Counts the ports handed out over all runs of this bench. It is atomic because workers ask
    // for their wires at the same time.
    std::atomic<int> wires{0};
    // Runs once, after the job is checked and before any unit's port is made.
    std::function<void()> beforeFirstWire;
    // Spent for the life of the bench once a hook has run: a hook set for a later run would not be
    // called.
    std::once_flag firstWire;
};

constexpr const char* kHeader = "port,upgrade,node,ip,mask,gateway\n";
const QString kIpRule =
    QStringLiteral(": four whole numbers from 0 to 255 joined by dots, 7 to 15 characters");

// An empty ip empties mask and gateway as well, since the job check takes the three together or
// not at all. For example row(1, "", "151", "") gives "/dev/bench1,,151,,,".
QString row(int unit, const QString& upgrade, const QString& node, const QString& ip,
            const QString& mask = QStringLiteral("255.255.255.0"),
            const QString& gateway = QStringLiteral("10.0.0.254")) {
    return QStringList{SimBench::device(unit),
                       upgrade,
                       node,
                       ip,
                       ip.isEmpty() ? QString() : mask,
                       ip.isEmpty() ? QString() : gateway}
               .join(QLatin1Char(',')) +
           QLatin1Char('\n');
}

// Each byte goes through uint8_t first, because char may be signed: 0xFE would otherwise print as
// -2 and not 254.
QString fourBytes(const RtuModel& rtu, std::uint32_t address) {
    const QByteArray bytes = rtu.bytesAt(address, 4);
    return QStringLiteral("%1.%2.%3.%4")
        .arg(int(std::uint8_t(bytes[0])))
        .arg(int(std::uint8_t(bytes[1])))
        .arg(int(std::uint8_t(bytes[2])))
        .arg(int(std::uint8_t(bytes[3])));
}

}  // namespace

// Every refusal of the job check names its line and reason, exits 2, and no unit is opened or
// sent a frame, nor any record written.
TEST(BatchJobCheck, RefusesABadJobBeforeAnyPortOpens) {
    // Has no units; it only lends its folder. It must outlive the loop below, because the jobs
    // name upgrade files in that folder while each case runs on a bench of its own.
    SimBench probe(0);
    const QString good = probe.upgradeFile();
    // The data record does not add up: its bytes come to 0x0E, and with the checksum F1 to 0xFF,
    // where an Intel HEX record must come to 0 modulo 256.
    const QString bad = h86::write(probe.folder.path(), QStringLiteral("bad.h86"),
                                   h86::header() + ":0400000001020304F1\r\n");
    // Taken from the reader itself, so the cases below check that the job check passes its wording
    // on and do not repeat that wording.
    const QString badProblem = summary::problem(image::readUpgradeFile(bad));
    ASSERT_FALSE(badProblem.isEmpty());

    struct Case {
        const char* name;
        QString job;
        QStringList problems;  // each as printed after "job.csv"
    };
    const QString goodRow = row(0, good, "150", "10.0.0.1");
    const std::vector<Case> cases{
        {"unknown column",
         "port,colour\n" + SimBench::device(0) + ",red\n",
         {":1: unknown column \"colour\" (the columns are port, upgrade, node, ip, mask, "
          "gateway, change)"}},
        {"no port column", "node\n150\n", {":1: no \"port\" column"}},
        {"missing port",
         kHeader + goodRow + row(1, "", "151", "").mid(SimBench::device(1).size()),
         {":3: no port"}},
        {"same port twice",
         kHeader + goodRow + row(0, "", "151", "10.0.0.2"),
         {":3: port /dev/bench0 is on line 2 as well"}},
        {"same node address twice, written otherwise",
         kHeader + goodRow + row(1, "", "0150", "10.0.0.2"),
         {":3: node address 150 is on line 2 as well"}},
        {"same IP address twice",
         kHeader + goodRow + row(1, "", "151", "10.0.0.1"),
         {":3: IP address 10.0.0.1 is on line 2 as well"}},
        {"node address out of range",
         kHeader + row(0, "", "99", ""),
         {":2: node address \"99\" is not a whole number from 100 to 255"}},
        {"IP address with a group above 255",
         kHeader + row(0, "", "", "10.0.0.256"),
         {":2: IP address \"10.0.0.256\" is not valid" + kIpRule}},
        {"mask too short",
         kHeader + row(0, "", "", "10.0.0.1", "255.255"),
         {":2: subnet mask \"255.255\" is not valid" + kIpRule}},
        {"gateway with an empty group",
         kHeader + row(0, "", "", "10.0.0.1", "255.255.255.0", "10..0.254"),
         {":2: default gateway \"10..0.254\" is not valid" + kIpRule}},
        {"IP settings in part",
         QString::fromLatin1(kHeader) + SimBench::device(0) + ",,,10.0.0.1,255.255.255.0,\n",
         {":2: ip, mask and gateway go together: all three or none"}},
        {"upgrade file that check refuses",
         kHeader + row(0, bad, "", ""),
         {QStringLiteral(":2: upgrade file %1: %2")
              .arg(QDir::toNativeSeparators(bad), badProblem)}},
        {"device that does not exist",
         kHeader + goodRow + QStringLiteral("/dev/bench9,,151,,,\n"),
         {":3: device /dev/bench9 does not exist"}},
        {"every bad row named, comments and blank lines counted",
         "# bench 2\n\n" + QString::fromLatin1(kHeader) + goodRow + "# next\n" +
             row(1, "", "150", "10.0.0.1") + row(2, bad, "", ""),
         {":6: node address 150 is on line 4 as well",
          ":6: IP address 10.0.0.1 is on line 4 as well",
          QStringLiteral(":7: upgrade file %1: %2")
              .arg(QDir::toNativeSeparators(bad), badProblem)}},
        {"wrong number of fields",
         kHeader + SimBench::device(0) + ",,150\n",
         {":2: 3 field(s) where the header names 6"}},
        {"no units", QString::fromLatin1(kHeader), {": the job has no units"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh bench for each case, so the counts of wires and requests start at zero and no
        // records file is left from the case before.
        SimBench bench(3);
        const SimBench::Run run = bench.run(c.job);
        EXPECT_EQ(run.exitCode, batch::kJobRefused);
        QStringList expected;
        for (const QString& problem : c.problems) {
            expected << QStringLiteral("error: ") + QDir::toNativeSeparators(bench.jobPath()) +
                            problem;
        }
        // The count is of problems, not rows: a row that repeats both a node and an IP address
        // adds two.
        expected << QStringLiteral("The job is refused (%1 problem(s)); no port was opened.")
                        .arg(c.problems.size());
        // The whole of the error output is compared, so an extra message or another order fails
        // too.
        EXPECT_EQ(run.err.split('\n', Qt::SkipEmptyParts), expected);
        EXPECT_TRUE(run.out.isEmpty()) << run.out.toStdString();
        EXPECT_EQ(bench.wires, 0);
        for (int i = 0; i < 3; ++i) {
            EXPECT_EQ(bench.requests(i), 0u);
        }
        EXPECT_FALSE(QFile::exists(bench.recordsPath()));
    }
}

// Three units at once, the second silent from its first upgrade frame: the others complete,
// every unit has its record, exit 1. The rerun works on the failed unit alone.
TEST(BatchRun, OneFailedUnitStopsNoOtherAndTheRerunRedoesOnlyIt) {
    SimBench bench(3);
    const QString file = bench.upgradeFile("0141");
    const QString job = QString::fromLatin1(kHeader) + row(0, file, "150", "10.0.0.1") +
                        row(1, file, "151", "10.0.0.2") + row(2, file, "152", "10.0.0.3");
    // The number of requests one readout of a unit sends. The later checks on passed-over units
    // rest on it as well, so it has to follow the readout if that changes.
    const int readoutFrames = 26;
    // The unit answers the 26 requests of the readout and falls silent at the 27th, the first of
    // the upgrade. So "read" completes and "upgrade" is the step that fails.
    bench.rtu(1).faults().silentFrom = readoutFrames + 1;

    SimBench::Run run = bench.run(job);
    EXPECT_EQ(run.exitCode, batch::kSomeFailed) << run.err.toStdString();
    EXPECT_EQ(bench.wires, 3);
    for (int i : {0, 2}) {
        SCOPED_TRACE(i);
        const RtuModel& rtu = bench.rtu(i);
        EXPECT_EQ(rtu.bytesAt(rtu::kMainVersion, 2), QByteArray::fromHex("0141"));
        EXPECT_EQ(rtu.byteAt(rtu::kNodeAddress), 150 + i);
        EXPECT_EQ(fourBytes(rtu, rtu::kIpAddress), QStringLiteral("10.0.0.%1").arg(i + 1));
        EXPECT_TRUE(run.out.contains(SimBench::device(i) + ": result Complete\n"));
    }
    EXPECT_EQ(bench.rtu(1).byteAt(rtu::kNodeAddress), 0xFF);  // never reached
    EXPECT_TRUE(run.out.contains("/dev/bench1: result Failed (upgrade: "));

    const image::ParsedFile read = image::readUpgradeFile(file);
    const QString sum = summary::sumText(summary::summarize(read.image).expectedRegionSum);
    std::vector<QJsonObject> records = recordsIn(bench.recordsPath());
    ASSERT_EQ(records.size(), 3u);
    // Units work at the same time and may finish in any order, so records are found by line number
    // and not by position. Unit i is on line i + 2.
    std::map<int, QJsonObject> byLine;
    for (const QJsonObject& record : records) {
        byLine[record["line"].toInt()] = record;
    }
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        const QJsonObject& record = byLine[i + 2];
        EXPECT_EQ(record["port"].toString(), SimBench::device(i));
        EXPECT_EQ(record["mac"].toString(), QStringLiteral("00:A0:0F:00:00:0%1").arg(i + 1));
        EXPECT_EQ(record["before"].toObject(),
                  (QJsonObject{{"kernel", "01.20"}, {"main", "01.38"}}));
        EXPECT_EQ(record["upgrade"].toObject()["path"].toString(), QDir::toNativeSeparators(file));
        EXPECT_EQ(record["upgrade"].toObject()["expectedRegionSum"].toString(), sum);
        EXPECT_EQ(record["upgrade"].toObject()["sha256"].toString().size(), 64);
        EXPECT_TRUE(record["started"].toString().endsWith('Z'));
        EXPECT_TRUE(record["finished"].toString().endsWith('Z'));
        EXPECT_FALSE(record["tool"].toString().isEmpty());
        QStringList steps;
        for (const QJsonValue& step : record["steps"].toArray()) {
            steps << step["step"].toString() + ' ' + step["result"].toString();
        }
        if (i == 1) {
            EXPECT_EQ(record["result"].toString(), "Failed");
            // A failed step ends the unit's work: node and ip do not appear, not even as failed.
            EXPECT_EQ(steps, (QStringList{"read Complete", "upgrade Failed"}));
            const QJsonObject upgradeStep = record["steps"].toArray()[1].toObject();
            EXPECT_FALSE(upgradeStep["reason"].toString().isEmpty());
            EXPECT_EQ(upgradeStep["attempts"].toInt(), 4);
            // The silent unit cannot be read again after the failure, so the record holds null,
            // not the old version.
            EXPECT_TRUE(record["after"].toObject()["main"].isNull());
        } else {
            EXPECT_EQ(record["result"].toString(), "Complete");
            EXPECT_EQ(steps, (QStringList{"read Complete", "upgrade Complete", "node Complete",
                                          "ip Complete"}));
            EXPECT_EQ(record["after"].toObject(),
                      (QJsonObject{{"kernel", "01.20"}, {"main", "01.41"}}));
        }
    }

    // The unit is put right and the job run again: only the failed row is redone.
    bench.rtu(1).faults().silentFrom = 0;
    // Request counts run on across runs, so they are noted here to measure the rerun alone.
    const std::size_t sentTo0 = bench.requests(0);
    const std::size_t sentTo2 = bench.requests(2);
    run = bench.run(job);
    EXPECT_EQ(run.exitCode, batch::kAllComplete) << run.err.toStdString();
    EXPECT_EQ(bench.rtu(1).byteAt(rtu::kNodeAddress), 151);
    EXPECT_EQ(bench.rtu(1).bytesAt(rtu::kMainVersion, 2), QByteArray::fromHex("0141"));
    records = recordsIn(bench.recordsPath());
    ASSERT_EQ(records.size(), 4u);
    EXPECT_EQ(records[3]["line"].toInt(), 3);
    EXPECT_EQ(records[3]["result"].toString(), "Complete");
    EXPECT_TRUE(run.out.contains("/dev/bench0: line 2 is Complete from an earlier run"));
    EXPECT_EQ(bench.requests(0), sentTo0 + readoutFrames);  // read for its MAC, nothing more
    EXPECT_EQ(bench.requests(2), sentTo2 + readoutFrames);

    // --all redoes every row.
    run = bench.run(job, {"--all"});
    EXPECT_EQ(run.exitCode, batch::kAllComplete);
    EXPECT_GT(bench.requests(0), sentTo0);
    EXPECT_GT(bench.requests(2), sentTo2);
    // The four records before and one for each of the three rows: --all adds to the file and does
    // not start it afresh.
    EXPECT_EQ(recordsIn(bench.recordsPath()).size(), 7u);
}

// Each upgrade file is read once, when the job is checked: one renamed over it before the units
// start is neither sent to any unit nor named by their records.
TEST(BatchRun, AFileSwappedAfterTheCheckIsNeitherSentNorRecorded) {
    SimBench bench(2);
    const QString file = bench.upgradeFile("0141");
    // Kept from before the swap, for the hash that the records must show and to prove later that
    // the file did change.
    const QByteArray checked = readFile(file);
    QByteArray checkedData;  // as upgradeFile() lays it out
    for (int i = 0; i < 64; ++i) {
        checkedData.append(char(i * 5 + 1));
    }
    bench.beforeFirstWire = [&] {
        // The other file is sound and has its own version, 01.50, and its own data, 0x33. Were it
        // read again, it would show up in a unit's memory and would not merely stop the run with
        // an error.
        const QString other =
            h86::write(bench.folder.path(), QStringLiteral("other.h86"),
                       h86::header("0150") + h86::segment(0x2000) +
                           h86::dataRecords(QByteArray(64, char(0x33)), 0, 16) + h86::endOfFile());
        // QFile::rename() does not replace an existing file, so the checked one has to go first.
        QFile::remove(file);
        QFile::rename(other, file);
    };
    const QString job = QString::fromLatin1(kHeader) + row(0, file, {}, {}) + row(1, file, {}, {});

    const SimBench::Run run = bench.run(job);
    EXPECT_EQ(run.exitCode, batch::kAllComplete) << run.err.toStdString();
    ASSERT_EQ(bench.wires, 2);
    ASSERT_NE(readFile(file), checked);  // the swap took place
    const QString sha256 =
        QString::fromLatin1(QCryptographicHash::hash(checked, QCryptographicHash::Sha256).toHex());
    for (int i : {0, 1}) {
        SCOPED_TRACE(i);
        EXPECT_EQ(bench.rtu(i).bytesAt(rtu::kMainVersion, 2), QByteArray::fromHex("0141"));
        // Segment 0x2000 times 16 is address 0x20000, where the data of the checked file belongs.
        EXPECT_EQ(bench.rtu(i).bytesAt(0x020000, 64), checkedData);
        EXPECT_FALSE(bench.rtu(i).flash().contains(QByteArray(64, char(0x33))));
    }
    for (const QJsonObject& record : recordsIn(bench.recordsPath())) {
        EXPECT_EQ(record["upgrade"].toObject()["sha256"].toString(), sha256);
    }
}

// A line torn by a crash during an earlier write is passed over when reading and does not tear
// the next record; a row whose last whole record is Complete and as the row stands stays done,
// and its device need not be there any more: no other RTU can be on it.
TEST(BatchRecords, ATornLastLineBreaksNeitherReadingNorTheNextRecord) {
    SimBench bench(2);
    // Not among the bench's units, so deviceExists says no. The job is accepted only because the
    // row's record says it is done.
    const QString gone = QStringLiteral("/dev/bench7");
    batch::UnitRecord done;
    done.line = 2;
    done.port = gone;
    done.complete = true;
    batch::Row goneRow;
    goneRow.port = gone;
    goneRow.node = QStringLiteral("150");
    done.contents = batch::contentsOf(goneRow, {}, {});
    done.started = done.finished = QDateTime::currentDateTimeUtc();
    QString error;
    ASSERT_TRUE(batch::appendRecordLine(bench.recordsPath(), batch::recordLine(done), &error))
        << error.toStdString();
    QFile torn(bench.recordsPath());
    ASSERT_TRUE(torn.open(QIODevice::Append));
    torn.write(R"({"line":3,"port":"/dev/bench1","result":"Comp)");
    torn.close();

    const SimBench::Run run =
        bench.run(QString::fromLatin1(kHeader) + gone + ",,150,,,\n" + row(1, "", "151", ""));
    EXPECT_EQ(run.exitCode, batch::kAllComplete) << run.err.toStdString();
    // One port only, for /dev/bench1; the finished row never asks for its own.
    EXPECT_EQ(bench.wires, 1);
    EXPECT_EQ(bench.rtu(1).byteAt(rtu::kNodeAddress), 151);
    const QList<QByteArray> lines = readFile(bench.recordsPath()).split('\n');
    ASSERT_EQ(lines.size(), 4);  // the earlier record, the torn line, the new record, ""
    EXPECT_TRUE(lines[3].isEmpty());
    EXPECT_TRUE(QJsonDocument::fromJson(lines[2]).isObject());
    QString problem;
    const auto last = batch::lastRecords(bench.recordsPath(), &problem);
    ASSERT_TRUE(last) << problem.toStdString();
    ASSERT_EQ(last->size(), 2u);
    EXPECT_TRUE(batch::isComplete(last->at({3, SimBench::device(1)})));
}

// A rerun passes a row over only when the row is as the run that completed it read it, upgrade
// file's bytes included, and the RTU on its port is the one that run worked on; any other row
// is redone, and the run says why.
TEST(BatchRun, ARerunRedoesAChangedRowAndASwappedUnit) {
    SimBench bench(2);
    const int readoutFrames = 26;
    const QString file = bench.upgradeFile("0141");
    QString job = QString::fromLatin1(kHeader) + row(0, file, "150", "10.0.0.1") +
                  row(1, file, "151", "10.0.0.2");
    SimBench::Run run = bench.run(job);
    ASSERT_EQ(run.exitCode, batch::kAllComplete) << run.err.toStdString();
    ASSERT_EQ(recordsIn(bench.recordsPath()).size(), 2u);

    // Looks at the latest `run`, captured by reference, so call it after the rerun it is about.
    // The reason must appear twice: in the unit's own message and beside its result.
    const auto redone = [&](int unit, const QString& why) {
        EXPECT_TRUE(run.out.contains(SimBench::device(unit) + ": " + why + "; redone\n"))
            << run.out.toStdString();
        EXPECT_TRUE(run.out.contains("Complete  redone: " + why)) << run.out.toStdString();
        EXPECT_TRUE(run.out.contains(SimBench::device(unit) + ": result Complete\n"));
    };
    // sentBefore must be noted just before the rerun. The count must rise by exactly one readout:
    // the MAC address is read to tell whether it is the same RTU, and nothing is written.
    const auto passedOver = [&](int unit, std::size_t sentBefore) {
        EXPECT_TRUE(run.out.contains(
            SimBench::device(unit) +
            QStringLiteral(": line %1 is Complete from an earlier run on this RTU; passed over")
                .arg(unit + 2)))
            << run.out.toStdString();
        EXPECT_EQ(bench.requests(unit), sentBefore + readoutFrames);
    };

    // Line 3 gets another IP address: written, though the earlier run completed the line.
    std::size_t sentTo0 = bench.requests(0);
    job = QString::fromLatin1(kHeader) + row(0, file, "150", "10.0.0.1") +
          row(1, file, "151", "10.0.0.12");
    run = bench.run(job);
    EXPECT_EQ(run.exitCode, batch::kAllComplete) << run.err.toStdString();
    EXPECT_EQ(fourBytes(bench.rtu(1), rtu::kIpAddress), QStringLiteral("10.0.0.12"));
    redone(1, "line 3 changed since the earlier run");
    passedOver(0, sentTo0);
    std::vector<QJsonObject> records = recordsIn(bench.recordsPath());
    // Two from the first run and one for the changed row, which is therefore records[2].
    ASSERT_EQ(records.size(), 3u);
    EXPECT_EQ(records[2]["row"].toObject()["ip"].toString(), "10.0.0.12");
    // The row's contents hold the hash of the upgrade file's bytes, so a later run can notice a
    // changed file behind an unchanged path.
    EXPECT_EQ(records[2]["row"].toObject()["sha256"].toString(),
              records[2]["upgrade"].toObject()["sha256"].toString());

    // The next day's unit on the first port, with the same job: it gets the row's settings.
    auto next = std::make_unique<SimBench::Unit>();
    // An address that no unit of this bench was built with, so only the MAC tells the new unit
    // from the old one on this port.
    next->rtu.setMacAddress({0x00, 0xA0, 0x0F, 0x00, 0x00, 0x09});
    next->rtu.setMainVersion(0x01, 0x38);
    // The old Unit is destroyed here, which is possible only because the previous run has ended.
    bench.units[SimBench::device(0)] = std::move(next);
    std::size_t sentTo1 = bench.requests(1);
    run = bench.run(job);
    EXPECT_EQ(run.exitCode, batch::kAllComplete) << run.err.toStdString();
    redone(0,
           "another RTU is on this port (00:A0:0F:00:00:09; the earlier run's was "
           "00:A0:0F:00:00:01)");
    passedOver(1, sentTo1);
    EXPECT_EQ(bench.rtu(0).byteAt(rtu::kNodeAddress), 150);
    EXPECT_EQ(fourBytes(bench.rtu(0), rtu::kIpAddress), QStringLiteral("10.0.0.1"));
    EXPECT_EQ(bench.rtu(0).bytesAt(rtu::kMainVersion, 2), QByteArray::fromHex("0141"));
    ASSERT_EQ(recordsIn(bench.recordsPath()).size(), 4u);

    // The upgrade file is rewritten in place: same path, other bytes, so both lines changed.
    ASSERT_EQ(bench.upgradeFile("0142"), file);
    // The job text is the same as before. Only the version in the file differs, 01.42 for 01.41,
    // so the change can be seen only through the hash of its bytes.
    run = bench.run(job);
    EXPECT_EQ(run.exitCode, batch::kAllComplete) << run.err.toStdString();
    for (int unit : {0, 1}) {
        redone(unit, QStringLiteral("line %1 changed since the earlier run").arg(unit + 2));
        EXPECT_EQ(bench.rtu(unit).bytesAt(rtu::kMainVersion, 2), QByteArray::fromHex("0142"));
    }

    // A record from before records held their row's contents cannot vouch for the row.
    QString unread;
    QJsonObject old =
        batch::lastRecords(bench.recordsPath(), &unread).value().at({3, SimBench::device(1)});
    ASSERT_TRUE(batch::isComplete(old));
    old.remove("row");
    QFile recordsFile(bench.recordsPath());
    ASSERT_TRUE(recordsFile.open(QIODevice::Append));
    recordsFile.write(QJsonDocument(old).toJson(QJsonDocument::Compact) + '\n');
    recordsFile.close();
    sentTo0 = bench.requests(0);
    run = bench.run(job);
    EXPECT_EQ(run.exitCode, batch::kAllComplete) << run.err.toStdString();
    redone(1, "the earlier run's record of line 3 does not say what it held");
    passedOver(0, sentTo0);
}
