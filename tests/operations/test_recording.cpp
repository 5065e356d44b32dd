/*
 * Runs jobs through a DeviceSession with a Recorder attached and checks both sides: the frames the
 * simulated RTU received and the operations kept in the service history, read back from the store.
 * Each RecordedRig works in its own temporary folder, while the work order setting lives in
 * QSettings, outside the rig, and has to be cleared after it. The tests hold to one distinction: a
 * change is refused before its first frame when its input, work order, policy or record is not in
 * order, whereas a read goes on when the policy or the record is the trouble.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>
#include <algorithm>
#include <memory>

#include "history/Recorder.h"
#include "history/Store.h"
#include "link/PortDiagnosis.h"
#include "operations/DeviceSession.h"
#include "operations/Jobs.h"
#include "sim/RtuModel.h"
#include "sim/VirtualClock.h"
#include "testsupport/H86.h"
#include "testsupport/RecordingEvents.h"
#include "testsupport/SimPort.h"
#include "testsupport/TestPolicy.h"

namespace {
using history::Result;

// The session every front end runs its jobs through, on the simulated RTU and virtual time,
// writing the service history of its own folder.
struct RecordedRig {
    // Without an argument the history goes into the rig's own folder; a test passes a path to put
    // it where it cannot be written.
    explicit RecordedRig(const QString& store = {})
        : recorder(
              store.isEmpty() ? folder.filePath(QStringLiteral("ServiceHistory.sqlite")) : store,
              history::kCommandLine),
          session(
              port, clock, folder.filePath(QStringLiteral("LogFile.txt")),
              [this](const QString& text) { events.warn(text); }, &recorder) {
        session.startLog();
    }
    // The setting outlives the rig, so a test that demands a work order would otherwise leave that
    // demand in force for the tests after it.
    ~RecordedRig() { QSettings().remove(history::kRequireChangeSetting); }

    DeviceSession::Outcome run(const Job& job) {
        return session.run(events, DeviceSession::Port::OpenFirst, job);
    }
    // The file holds 64 bytes of 0x5A at 0x8000, and version "0142" is read as 01.42. The name is
    // fixed, so a second call on the same rig writes to the same path.
    QString upgradeFile(const char* version = "0142") {
        return h86::write(folder.path(), QStringLiteral("fw.h86"),
                          h86::header(version) + h86::segment(0) +
                              h86::dataRecords(QByteArray(64, char(0x5A)), 0x8000, 16) +
                              h86::endOfFile());
    }
    // Opening a separate Store for reading shows what reached the history, not what the recorder
    // may still hold in memory.
    std::vector<history::OperationRecord> operations() const {
        return history::Store(recorder.path(), history::Store::Access::Read).operations({});
    }
    // The latest operation comes first in the list, so front() is the last run. With no record, or
    // one without a finished event, the result is an empty object; expected values are then
    // missing and the checks fail, without an empty optional being dereferenced.
    QJsonObject lastFinished() const {
        const auto records = operations();
        return records.empty() || !records.front().finished ? QJsonObject()
                                                            : *records.front().finished;
    }
    // Splits the requests by their third byte: true gives the ReadWord frames, false the others,
    // both in the order they were sent.
    std::vector<QByteArray> framesOf(bool reads) const {
        std::vector<QByteArray> frames;
        for (const QByteArray& frame : rtu.requests()) {
            if ((frame[2] == char(rtu::ReadWord)) == reads) {
                frames.push_back(frame);
            }
        }
        return frames;
    }

    // Members are initialised in the order of declaration. The folder comes first because the
    // recorder and the session take paths in it, and the session last because it is built on the
    // port, clock, events and recorder; it is also destroyed first. Keep this order when adding
    // members.
    QTemporaryDir folder;
    RtuModel rtu;
    VirtualClock clock;
    SimPort port{rtu, clock};
    RecordingEvents events;
    history::Recorder recorder;
    DeviceSession session;
};

QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString sha256Of(const QByteArray& bytes) {
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// A missing key gives an empty object, so nested lookups can be chained without a check at each
// level.
QJsonObject objectAt(const QJsonObject& event, const char* key) {
    return event.value(QLatin1String(key)).toObject();
}

// The upgrade on the record: the RTU identified before the first erase and read after the
// region sum, with ReadWord frames only; what changes the RTU is sent exactly as without a
// record.
TEST(Recording, AnUpgradeIsIdentifiedBeforeItsFirstChangeAndReadAfterItsLast) {
    RecordedRig rig;
    const QString file = rig.upgradeFile();
    const DeviceSession::Outcome outcome = rig.run(jobs::upgrade(file, 0, QStringLiteral("WO-17")));
    ASSERT_TRUE(outcome.complete);

    const auto records = rig.operations();
    ASSERT_EQ(records.size(), 1u);
    ASSERT_TRUE(records[0].identified && records[0].finished);
    const QJsonObject finished = *records[0].finished;
    EXPECT_EQ(finished.value("result").toString(), QStringLiteral("complete"));
    EXPECT_EQ(finished.value("change").toString(), QStringLiteral("WO-17"));
    // The 64 data bytes plus the two version bytes, which the RTU holds at 0x03FFFC.
    EXPECT_EQ(finished.value("bytes_written").toInt(), 64 + 2);
    const QJsonObject before = objectAt(finished, "read_before");
    // The test sets none of these, so they are the values the simulated RTU starts with. Main
    // version 01.38 here against 01.42 in read_after shows that the two reads lie on either side
    // of the change.
    EXPECT_EQ(before.value("mac").toString(), QStringLiteral("00:60:35:12:34:56"));
    EXPECT_EQ(before.value("main").toString(), QStringLiteral("01.38"));
    EXPECT_EQ(before.value("kernel").toString(), QStringLiteral("01.20"));
    EXPECT_EQ(before.value("base").toString(), QStringLiteral("8 Slot Base"));
    EXPECT_EQ(objectAt(finished, "read_after").value("main").toString(), QStringLiteral("01.42"));
    QFile content(file);
    ASSERT_TRUE(content.open(QIODevice::ReadOnly));
    const QJsonObject inputs = objectAt(objectAt(finished, "inputs"), "file");
    EXPECT_EQ(inputs.value("sha256").toString(),
              QString::fromLatin1(
                  QCryptographicHash::hash(content.readAll(), QCryptographicHash::Sha256).toHex()));
    EXPECT_EQ(inputs.value("version").toString(), QStringLiteral("01.42"));

    // The reads come before the first erase and after the region sum, nowhere between.
    const std::vector<QByteArray>& sent = rig.rtu.requests();
    const auto firstChange = std::find_if(
        sent.begin(), sent.end(), [](const QByteArray& f) { return f[2] != char(rtu::ReadWord); });
    // Searching from the back stops at the last frame that is not a read, and base() of that
    // reverse iterator points one past it. The range from firstChange up to there includes both
    // ends, so a single read between them fails the check.
    const auto lastChange = std::find_if(sent.rbegin(), sent.rend(), [](const QByteArray& f) {
        return f[2] != char(rtu::ReadWord);
    });
    EXPECT_TRUE(std::all_of(firstChange, lastChange.base(),
                            [](const QByteArray& f) { return f[2] != char(rtu::ReadWord); }));
    // The range check says nothing about the frames outside it, so the read ahead of the first
    // change is checked separately.
    EXPECT_GT(firstChange - sent.begin(), 0);

    // This rig's own session has a recorder and is not run; a session without one takes its place
    // on the same port and clock. The frames that are not reads must match one for one, although
    // one run carries a work order and the other does not. The plain run sends no reads, so those
    // of the recorded run come from the recording.
    RecordedRig unrecorded;
    DeviceSession plain(unrecorded.port, unrecorded.clock,
                        unrecorded.folder.filePath(QStringLiteral("LogFile.txt")), {});
    ASSERT_TRUE(plain
                    .run(unrecorded.events, DeviceSession::Port::OpenFirst,
                         jobs::upgrade(unrecorded.upgradeFile(), 0, {}))
                    .complete);
    EXPECT_EQ(rig.framesOf(false), unrecorded.framesOf(false));
    EXPECT_TRUE(unrecorded.framesOf(true).empty());
}

// A configuration download records the settings before and after the change.
TEST(Recording, ANodeDownloadRecordsTheSettingsBeforeAndAfter) {
    RecordedRig rig;
    // 120 and 150 both lie in the range that is shown as a number; an address below 100 would come
    // back as the rotary switch text and hide its value.
    rig.rtu.setNodeAddress(120);
    ASSERT_TRUE(rig.run(jobs::nodeAddress(QStringLiteral("150"), {})).complete);
    const QJsonObject finished = rig.lastFinished();
    const QJsonObject before = objectAt(finished, "read_before");
    const QJsonObject after = objectAt(finished, "read_after");
    EXPECT_EQ(before.value("node").toString(), QStringLiteral("120"));
    EXPECT_EQ(after.value("node").toString(), QStringLiteral("150"));
    // The download may alter the node address but not the network settings next to it.
    EXPECT_EQ(before.value("ip").toString(), after.value("ip").toString());
    EXPECT_EQ(after.value("mac").toString(), QStringLiteral("00:60:35:12:34:56"));
    EXPECT_EQ(objectAt(finished, "inputs").value("node").toString(), QStringLiteral("150"));
}

// What may not start sends nothing; what the record can hold of it, it holds.
TEST(Recording, RefusalsSendNoFrameAndAreOnTheRecord) {
    // The job is built by a function because the upgrade cases write their file into the folder of
    // the rig that runs them, and that rig is not made until the loop.
    struct Case {
        const char* name;
        std::function<Job(RecordedRig&)> job;
        bool requireChange;
        QString reason;
    };
    const std::vector<Case> cases{
        {"node address out of range",
         [](RecordedRig&) { return jobs::nodeAddress(QStringLiteral("99"), {}); }, false,
         QStringLiteral("node address \"99\" is not a whole number from 100 to 255")},
        {"unsafe upgrade file",
         [](RecordedRig& rig) {
             // The data record's checksum holds: 04 + 01 + 02 + 03 + 04 + F2 = 0x100. What counts
             // against it is its place, four bytes at address 0, and the reason has to say so.
             return jobs::upgrade(h86::write(rig.folder.path(), QStringLiteral("bad.h86"),
                                             "BREVANTOR 0142\r\n:0400000001020304F2\r\n"),
                                  0, {});
         },
         false, QStringLiteral("outside")},
        {"no work order where one is required",
         [](RecordedRig& rig) { return jobs::upgrade(rig.upgradeFile(), 0, {}); }, true,
         QStringLiteral("A change reference (the work order) is required")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RecordedRig rig;
        // This is written when the rig's session already exists, so the rule has to be looked up
        // when a job runs, not when the session is made.
        QSettings().setValue(history::kRequireChangeSetting, c.requireChange);
        EXPECT_FALSE(rig.run(c.job(rig)).complete);
        EXPECT_TRUE(rig.rtu.requests().empty());
        const auto records = rig.operations();
        ASSERT_EQ(records.size(), 1u);
        // Refused is a result of its own, apart from the "failed" of an operation that went to the
        // RTU and did not complete.
        EXPECT_EQ(records[0].result(), Result::Refused);
        EXPECT_TRUE(records[0].finished->value("reason").toString().contains(c.reason))
            << records[0].finished->value("reason").toString().toStdString();
    }
}

// The machine policy's work order rule holds where the user's setting says none is needed, and
// every event of the operation names the policy it went by.
TEST(Recording, ThePolicysWorkOrderRuleWinsAndEachEventRecordsThePolicy) {
    // Declared before the rig, the policy is in place when the session is built and outlives it.
    const TestPolicy policy({{policy::kRequireChange, true}});
    RecordedRig rig;
    // The setting contradicts the policy, so the refusal below has to come from the policy.
    QSettings().setValue(history::kRequireChangeSetting, false);
    EXPECT_FALSE(rig.run(jobs::nodeAddress(QStringLiteral("150"), {})).complete);
    EXPECT_TRUE(rig.rtu.requests().empty());
    const QJsonObject expected{{"source", TestPolicy::path() + QStringLiteral(" (test)")},
                               {"require_change", true}};
    auto records = rig.operations();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].result(), Result::Refused);
    EXPECT_TRUE(records[0].finished->value("reason").toString().contains(
        QLatin1String("machine policy History/RequireChange")));
    EXPECT_EQ(objectAt(records[0].started, "policy"), expected);
    EXPECT_EQ(objectAt(*records[0].finished, "policy"), expected);

    EXPECT_TRUE(rig.run(jobs::nodeAddress(QStringLiteral("150"), QStringLiteral("WO-7"))).complete);
    // The earlier list was fetched before this run and does not change with the store, so it has
    // to be fetched again. The completed operation is now at index 0, ahead of the refused one.
    records = rig.operations();
    ASSERT_EQ(records.size(), 2u);
    ASSERT_TRUE(records[0].identified && records[0].finished);
    for (const QJsonObject& event :
         {records[0].started, *records[0].identified, *records[0].finished}) {
        EXPECT_EQ(objectAt(event, "policy"), expected);
    }
}

// A policy that cannot be read whole lifts nothing: a change is refused while it lasts; a read
// goes on.
TEST(Recording, APolicyThatCannotBeReadWholeRefusesAChange) {
    // "perhaps" is no answer to a yes or no question. The change below carries a work order, so a
    // missing one cannot be what stops it.
    const TestPolicy policy({{policy::kApprovalRequired, QStringLiteral("perhaps")}});
    RecordedRig rig;
    EXPECT_FALSE(
        rig.run(jobs::nodeAddress(QStringLiteral("150"), QStringLiteral("WO-7"))).complete);
    EXPECT_TRUE(rig.rtu.requests().empty());
    ASSERT_FALSE(rig.events.failures.isEmpty());
    EXPECT_TRUE(rig.events.failures.last().contains(QLatin1String("cannot be read whole")))
        << rig.events.failures.last().toStdString();
    EXPECT_TRUE(rig.run(jobs::read(std::make_shared<Readout>())).complete);
}

// A change without a record never happens; a read goes on and says the record is missing.
TEST(Recording, AStoreThatCannotBeWrittenStopsAChangeButNotARead) {
    // The store's path runs through a regular file as though it were a folder, so no database can
    // be created there, whatever rights the user running the test has.
    QTemporaryDir blocked;
    QFile file(blocked.filePath(QStringLiteral("a-file")));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    RecordedRig rig(blocked.filePath(QStringLiteral("a-file/ServiceHistory.sqlite")));
    // This keeps the contents from before the run, so that the comparison shows the flash
    // unchanged as well as the line silent.
    const QByteArray flashBefore = rig.rtu.flash();
    EXPECT_FALSE(rig.run(jobs::upgrade(rig.upgradeFile(), 0, {})).complete);
    EXPECT_TRUE(rig.rtu.requests().empty());
    EXPECT_EQ(rig.rtu.flash(), flashBefore);
    EXPECT_EQ(rig.events.lastStage().text, DeviceSession::kNotStarted);
    ASSERT_FALSE(rig.events.failures.isEmpty());
    EXPECT_TRUE(rig.events.failures.last().contains(QLatin1String("cannot be written")));

    EXPECT_TRUE(rig.run(jobs::read(std::make_shared<Readout>())).complete);
    ASSERT_FALSE(rig.events.warnings.isEmpty());
    EXPECT_TRUE(rig.events.warnings.last().contains(QLatin1String("without a record")));
}

// A read that finds other values than the record warns of each, and fails for none of them.
TEST(Recording, AReadWarnsOfWhatDiffersFromTheRecord) {
    RecordedRig rig;
    ASSERT_TRUE(rig.run(jobs::upgrade(rig.upgradeFile("0142"), 0, {})).complete);
    rig.rtu.setMainVersion(0x01, 0x38);  // flashed back by another tool
    // Drops whatever the upgrade may have warned of, so that the count below covers the read
    // alone.
    rig.events.warnings.clear();
    const auto readout = std::make_shared<Readout>();
    EXPECT_TRUE(rig.run(jobs::read(readout)).complete);
    ASSERT_EQ(rig.events.warnings.size(), 1);
    EXPECT_TRUE(rig.events.warnings[0].startsWith(
        QStringLiteral("Main Version 01.38; the service history has 01.42 since the upgrade of ")))
        << rig.events.warnings[0].toStdString();
    rig.events.warnings.clear();
    // The first read is itself on the record with 01.38, so the second finds the value it expects.
    // A difference is warned of once, not again at each later read.
    EXPECT_TRUE(rig.run(jobs::read(readout)).complete);
    EXPECT_TRUE(rig.events.warnings.isEmpty()) << rig.events.warnings.join('\n').toStdString();
}

// A silent RTU: the identification costs one read, the upgrade fails as it always has, and the
// record says why and that nothing was read.
TEST(Recording, ASilentRtuFailsOnTheRecordWithTheLinesTrouble) {
    RecordedRig rig;
    rig.rtu.faults().silentFrom = 1;
    const DeviceSession::Outcome outcome = rig.run(jobs::upgrade(rig.upgradeFile(), 0, {}));
    EXPECT_FALSE(outcome.complete);
    // The settings read on its own makes four attempts at a silent RTU; here each reading gives up
    // after its first unanswered request.
    EXPECT_EQ(rig.framesOf(true).size(), 2u);  // one before, one after
    const QJsonObject finished = rig.lastFinished();
    EXPECT_EQ(finished.value("result").toString(), QStringLiteral("failed"));
    EXPECT_TRUE(
        finished.value("reason").toString().contains(QString::fromLatin1(rtu::kNoReplyFix)));
    // The key is left out altogether. Looking it up with objectAt would not show this, since that
    // gives an empty object either way.
    EXPECT_FALSE(finished.contains("read_before"));
    // The failed identification does not cut the upgrade short: it still uses its full number of
    // attempts.
    EXPECT_EQ(finished.value("attempts").toInt(), rtu::rules::kUpgradeAttempts);
}

// The file is read once, when the job is made: a sound file renamed over it before the job runs
// is neither what reaches the RTU nor what the record names.
TEST(Recording, AFileSwappedAfterTheJobIsMadeIsNeitherSentNorRecorded) {
    RecordedRig rig;
    const QString path = rig.upgradeFile("0142");
    // Taken before the swap, because the path holds other bytes afterwards.
    const QByteArray approved = contentOf(path);
    const auto verdict = std::make_shared<std::optional<verification::Verdict>>();
    // Both jobs have to be made before the swap and run after it; made later, they would read the
    // new file and the test would prove nothing.
    const Job upgrade = jobs::upgrade(path, 0, QStringLiteral("WO-5"));
    const Job verify = jobs::verify(path, verdict);

    const QByteArray other = QByteArray(64, char(0x33));
    const QString swapped = h86::write(rig.folder.path(), QStringLiteral("other.h86"),
                                       h86::header("0150") + h86::segment(0) +
                                           h86::dataRecords(other, 0x8000, 16) + h86::endOfFile());
    // QFile::rename does not overwrite an existing file, so the old one has to be removed first.
    ASSERT_TRUE(QFile::remove(path));
    ASSERT_TRUE(QFile::rename(swapped, path));

    ASSERT_TRUE(rig.run(upgrade).complete);
    // The two files differ in data, 0x5A against 0x33, and in version, 0142 against 0150, so a
    // mixture of them would show up in one of these checks.
    EXPECT_EQ(rig.rtu.bytesAt(0x008000, 64), QByteArray(64, char(0x5A)));
    EXPECT_EQ(rig.rtu.bytesAt(0x03FFFC, 2), QByteArray::fromHex("0142"));
    EXPECT_FALSE(rig.rtu.flash().contains(other));
    const QJsonObject file = objectAt(objectAt(rig.lastFinished(), "inputs"), "file");
    EXPECT_EQ(file.value("sha256").toString(), sha256Of(approved));
    EXPECT_EQ(file.value("version").toString(), QStringLiteral("01.42"));

    // The RTU holds the file the verify was made from, not what the path holds now.
    EXPECT_TRUE(rig.run(verify).complete);
    // The verify job hands its verdict back through the shared pointer. Had it set none, the
    // optional would compare unequal and fail the check.
    EXPECT_EQ(*verdict, verification::Verdict::Verified);
    const QJsonObject verified = objectAt(objectAt(rig.lastFinished(), "inputs"), "file");
    EXPECT_EQ(verified.value("sha256").toString(), sha256Of(approved));
}

}  // namespace
