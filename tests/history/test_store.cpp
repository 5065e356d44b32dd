/*
 * Runs the history store against real SQLite files in temporary folders, along with the listing
 * helpers that format and parse its data. Tests write whole operations through record(), then read
 * them back as a hash chain, a filtered list or a per-RTU baseline. Tampering is done on a
 * separate raw connection, so that the store's own code never sees the edit until verify() walks
 * the chain. Event counts in the expectations follow from record(): a completed read makes two
 * events, a completed upgrade three.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QMutex>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>
#include <functional>
#include <memory>

#include "history/Listing.h"
#include "history/Sqlite.h"
#include "history/Store.h"
#include "testsupport/StoreEvents.h"

namespace {
using namespace history;
using namespace store_events;

// Two RTUs, told apart by MAC address; filters and baselines are looked up by these.
constexpr char kMacA[] = "00:60:35:12:34:56";
constexpr char kMacB[] = "00:60:35:AB:CD:EF";

// Declare the rig before any store opened from it: locals are destroyed in reverse, so the store
// then closes before folder deletes the files.
struct StoreRig {
    QString path() const { return folder.filePath(QStringLiteral("ServiceHistory.sqlite")); }
    // Write access makes the file if it is missing. Each call gives a new connection, so a test
    // that opens again reads what is on disk.
    std::unique_ptr<Store> open() { return std::make_unique<Store>(path(), Store::Access::Write); }
    // A change made by hand, as the sqlite3 program would make it.
    void exec(const char* sql) {
        // Goes around Store, so neither the hash nor the copied columns follow the edit.
        sqlite::Database db(path(), sqlite::Database::Mode::ReadWriteCreate,
                            std::chrono::milliseconds(1000));
        db.exec(sql);
    }
    QTemporaryDir folder;
};

// The hash is taken over the previous hash and the content, so altering one event also unsettles
// the link of the next. The first event links to kGenesis, and numbers run from 1 without gaps.
TEST(ServiceHistory, EventsChainInTheOrderTheyAreWritten) {
    StoreRig rig;
    auto store = rig.open();
    record(*store, {Operation::Upgrade, versions(kMacA, "01.38"), versions(kMacA, "01.42")});
    record(*store, {Operation::Read, {}, versions(kMacA, "01.42")});
    const std::vector<StoredEvent> events = store->events();
    // Three events from the upgrade and two from the read.
    ASSERT_EQ(events.size(), 5u);
    QString previous = kGenesis;
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].chain, store->id());
        EXPECT_EQ(events[i].seq, qint64(i + 1));
        EXPECT_EQ(events[i].previous, previous);
        EXPECT_EQ(events[i].hash, chainHash(events[i].previous, events[i].content));
        previous = events[i].hash;
    }
    const VerifyReport report = store->verify();
    EXPECT_FALSE(report.problem) << report.problem->text.toStdString();
    ASSERT_EQ(report.heads.size(), 1u);
    // After the loop previous holds the last event's hash, which must be the head that verify()
    // reports.
    EXPECT_EQ(report.heads[0].hash, previous);
    EXPECT_EQ(report.heads[0].events, 5);
}

// Each way of tampering with one event is named at that event (or where the chain breaks).
TEST(ServiceHistory, VerifyNamesTheFirstEventChangedRemovedOrInserted) {
    struct Case {
        const char* name;
        const char* sql;
        qint64 namedSeq;
        const char* says;
    };
    // Events 1 to 3 belong to the upgrade, 4 and 5 to the read. With 4 deleted, the gap shows at
    // 5. When 5 is then renumbered to 4, in its content too, the numbers run on without a gap, but
    // the hash was made over the old content and gives it away. The mac column lies outside the
    // hash, so it is caught only by comparing it with the content. The CASE picks a first digit
    // that differs from the one there, so the hash surely changes.
    const std::vector<Case> cases{
        {"content changed",
         "UPDATE events SET content = replace(content, '01.42', '01.38') "
         "WHERE seq = 5",
         5, "was changed: its content no longer matches its hash"},
        {"column changed", "UPDATE events SET mac = '00:60:35:00:00:00' WHERE seq = 3", 3,
         "no longer matches its content"},
        {"hash changed",
         "UPDATE events SET hash = (CASE WHEN substr(hash, 1, 1) = '0' THEN '1' ELSE '0' END) "
         "|| substr(hash, 2) WHERE seq = 4",
         4, "was changed"},
        {"removed", "DELETE FROM events WHERE seq = 4", 5, "were removed"},
        {"removed and renumbered",
         "DELETE FROM events WHERE seq = 4; UPDATE events SET seq = seq - 1 WHERE seq > 4; "
         "UPDATE events SET content = replace(content, '\"seq\":5', '\"seq\":4') WHERE seq = 4",
         4, "was changed"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StoreRig rig;
        {
            // The block closes the store before the raw edit is made.
            auto store = rig.open();
            record(*store,
                   {Operation::Upgrade, versions(kMacA, "01.38"), versions(kMacA, "01.42")});
            record(*store, {Operation::Read, {}, versions(kMacA, "01.42")});
        }
        rig.exec(c.sql);
        // A fresh connection verifies, so the result rests on the file alone.
        const VerifyReport report = rig.open()->verify();
        ASSERT_TRUE(report.problem);
        EXPECT_EQ(report.problem->seq, c.namedSeq) << report.problem->text.toStdString();
        EXPECT_TRUE(report.problem->text.contains(QLatin1String(c.says)))
            << report.problem->text.toStdString();
    }
}

// A whole event made up and slipped in with its own correct hash still breaks the links.
TEST(ServiceHistory, VerifyNamesAnInsertedEvent) {
    StoreRig rig;
    {
        auto store = rig.open();
        // Three reads make six events, so others follow the place where the forgery goes in.
        for (int i = 0; i < 3; ++i) {
            record(*store, {Operation::Read, {}, versions(kMacA, "01.42")});
        }
    }
    // Index 2 is seq 3. It is read before the rows move, because the forgery borrows its content
    // and its previous hash. The shift below goes by way of 103 to 106, so that no row lands on a
    // number another row still holds: 3 becomes 103, then 4.
    StoredEvent third = rig.open()->events()[2];
    // Renumber the events after the second and put a forged one in third place.
    rig.exec(
        "UPDATE events SET seq = seq + 100 WHERE seq >= 3; "
        "UPDATE events SET seq = seq - 99 WHERE seq >= 103");
    QJsonObject forged = QJsonDocument::fromJson(third.content.toUtf8()).object();
    // A new id keeps the forgery from being a copy of the real third event; its content still says
    // seq 3, the place it takes.
    forged.insert(QStringLiteral("event"), newId());
    forged.insert(QStringLiteral("user"), QStringLiteral("mallory"));
    const QString content = compactText(forged);
    // Linked to the second event and hashed correctly, the forged row has no error of its own.
    // What betrays it is the real third event, now at 4, which still names the second event's hash
    // as its previous one.
    const QString hash = chainHash(third.previous, content);
    // Taken from the forged content, so that the columns agree with it and the check on columns
    // does not fire first.
    const Columns columns = columnsOf(forged);
    rig.exec(
        QStringLiteral("INSERT INTO events (chain, seq, id, operation_id, kind, time_utc, "
                       "operation, mac, result, content, prev_hash, hash) VALUES ('%1', 3, "
                       "'%2', '%3', '%4', '%5', '%6', '%7', %8, '%9', '%10', '%11')")
            .arg(columns.chain, columns.id, columns.operationId, columns.kind, columns.time,
                 columns.operation, columns.mac,
                 columns.result.isEmpty() ? QStringLiteral("NULL") : "'" + columns.result + "'",
                 QString(content).replace('\'', QStringLiteral("''")), third.previous, hash)
            .toUtf8()
            .constData());
    const VerifyReport report = rig.open()->verify();
    ASSERT_TRUE(report.problem);
    // The forged event is named, although the broken link is in the one after it.
    EXPECT_EQ(report.problem->seq, 3);
    EXPECT_EQ(report.problem->eventId, columns.id);
    EXPECT_TRUE(report.problem->text.contains(QLatin1String("was inserted")))
        << report.problem->text.toStdString();
}

// The office merges laptops: each source keeps its own chain, a second import adds nothing,
// and an export that does not verify adds nothing at all.
TEST(ServiceHistory, ImportMergesEachChainOnceAndRefusesAForgery) {
    QTemporaryDir folder;
    const auto at = [&folder](const char* name) { return folder.filePath(QLatin1String(name)); };
    Store laptopA(at("a.sqlite"), Store::Access::Write);
    Store laptopB(at("b.sqlite"), Store::Access::Write);
    record(laptopA, {Operation::Upgrade, versions(kMacA, "01.38"), versions(kMacA, "01.42")});
    record(laptopB, {Operation::Read, {}, versions(kMacB, "01.38")});
    record(laptopB, {Operation::Read, {}, versions(kMacB, "01.38")});
    Store office(at("office.sqlite"), Store::Access::Write);
    record(office, {Operation::Read, {}, versions(kMacA, "01.42")});

    // Goes through the export text and back, so import() gets what a file would hold, not the
    // events in memory.
    const auto exported = [](const Store& store) {
        QByteArray text;
        for (const StoredEvent& event : store.events()) {
            text += exportLine(event);
        }
        return parseExport(text);
    };
    ImportReport first = office.import(exported(laptopA));
    EXPECT_EQ(first.added, 3);
    // Two reads of two events each.
    EXPECT_EQ(office.import(exported(laptopB)).added, 4);
    const std::vector<StoredEvent> once = office.events();
    const ImportReport again = office.import(exported(laptopA));
    EXPECT_EQ(again.added, 0);
    // Events already held are counted as present, and the office's total stays as it was.
    EXPECT_EQ(again.present, 3);
    EXPECT_EQ(office.events().size(), once.size());
    const VerifyReport report = office.verify();
    EXPECT_FALSE(report.problem);
    ASSERT_EQ(report.heads.size(), 3u);
    // The store's own chain comes first among the heads, ahead of the imported ones.
    EXPECT_TRUE(report.heads[0].local);
    EXPECT_EQ(report.events, 2 + 3 + 4);

    // A laptop that goes on: only its new events are added, behind what the office holds.
    record(laptopB, {Operation::Read, {}, versions(kMacB, "01.38")});
    // The export now holds six events, four of them known to the office.
    EXPECT_EQ(office.import(exported(laptopB)).added, 2);

    std::vector<StoredEvent> forged = exported(laptopA);
    // The content changes while the stored hash stays, so the second event no longer matches it.
    forged[1].content.replace(QStringLiteral("01.38"), QStringLiteral("01.30"));
    Store fresh(at("fresh.sqlite"), Store::Access::Write);
    try {
        fresh.import(forged);
        ADD_FAILURE() << "a forged export was imported";
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.text().contains(QLatin1String("was changed"))) << e.text().toStdString();
    }
    // The first event was untouched, yet it is not kept either: an import is taken whole or not at
    // all.
    EXPECT_TRUE(fresh.events().empty());
}

// One store, many writers at once (the window, a command line, each unit of a batch, each on its
// own thread with its own connection): every event lands and the chain stays one line.
TEST(ServiceHistory, WritersAtOnceLoseNothing) {
    StoreRig rig;  // no store yet: the writers make it between them
    // Four writers with 25 reads each make 100 operations and 200 events.
    constexpr int kWriters = 4;
    constexpr int kOperations = 25;
    std::vector<std::unique_ptr<QThread>> threads;
    QStringList failures;
    QMutex failed;
    for (int w = 0; w < kWriters; ++w) {
        // The loop counter w is captured by value because it changes while the threads run. The
        // references stay good because the test waits for the threads before those locals end.
        threads.emplace_back(QThread::create([&rig, &failures, &failed, w] {
            // An exception that left the thread's function would end the whole program, so it is
            // caught here and kept as text.
            try {
                Store store(rig.path(), Store::Access::Write);
                for (int i = 0; i < kOperations; ++i) {
                    record(store, {Operation::Read,
                                   {},
                                   versions(kMacA, "01.42"),
                                   Result::Complete,
                                   QStringLiteral("writer %1").arg(w)});
                }
            } catch (const StoreError& e) {
                // Several writers may fail at once, and QStringList is not made for writes from
                // more than one thread.
                const QMutexLocker lock(&failed);
                failures << e.text();
            }
        }));
        threads.back()->start();
    }
    for (const auto& thread : threads) {
        // Must come before failures is read without the lock, and before the QThread objects are
        // destroyed, which is fatal while they run.
        thread->wait();
    }
    EXPECT_TRUE(failures.isEmpty()) << failures.join('\n').toStdString();
    const auto store = rig.open();
    EXPECT_EQ(store->operations({}).size(), std::size_t(kWriters * kOperations));
    const VerifyReport report = store->verify();
    EXPECT_FALSE(report.problem);
    EXPECT_EQ(report.events, 2 * kWriters * kOperations);
}

TEST(ServiceHistory, ListingFiltersByRtuDateOperationAndResult) {
    StoreRig rig;
    auto store = rig.open();
    const QString upgrade =
        record(*store, {Operation::Upgrade, versions(kMacA, "01.38"), versions(kMacA, "01.42")});
    // With no result the operation is never closed, and the listing shows it as interrupted.
    const QString cut =
        record(*store, {Operation::Upgrade, versions(kMacB, "01.38"), {}, std::nullopt});
    // Refused before any version was read, so it carries no MAC and does not turn up under either
    // RTU.
    const QString refused = record(*store, {Operation::NodeAddress, {}, {}, Result::Refused});
    record(*store, {Operation::Read, {}, versions(kMacB, "01.38")});

    const auto ids = [&store](const Filter& filter) {
        QStringList found;
        for (const OperationRecord& record : store->operations(filter)) {
            found << record.id();
        }
        return found;
    };
    Filter byMac;
    byMac.mac = QString::fromLatin1(kMacA);
    EXPECT_EQ(ids(byMac), QStringList{upgrade});
    Filter interrupted;
    interrupted.result = Result::Interrupted;
    EXPECT_EQ(ids(interrupted), QStringList{cut});
    Filter refusals;
    refusals.result = Result::Refused;
    EXPECT_EQ(ids(refusals), QStringList{refused});
    Filter upgrades;
    upgrades.operation = Operation::Upgrade;
    // The interrupted upgrade is listed too: this filter looks at the operation alone, whatever
    // its result.
    EXPECT_EQ(ids(upgrades), (QStringList{cut, upgrade}));  // newest first
    Filter future;
    // A lower bound of tomorrow and an upper bound of yesterday each shut out what was recorded
    // just now.
    future.since = QDateTime::currentDateTime().addDays(1);
    EXPECT_TRUE(ids(future).isEmpty());
    Filter past;
    past.until = QDateTime::currentDateTime().addDays(-1);
    EXPECT_TRUE(ids(past).isEmpty());
    // An empty filter lets all four operations through.
    EXPECT_EQ(ids({}).size(), 4);

    QString error;
    // The first eight characters of an id are enough to find its operation. If nothing matches,
    // the result is empty and error says so.
    EXPECT_EQ(store->operation(upgrade.left(8), &error)->id(), upgrade);
    EXPECT_FALSE(store->operation(QStringLiteral("zz"), &error));
    EXPECT_TRUE(error.contains(QLatin1String("No operation")));
}

// A store the tool cannot write says why when it is opened, and a newer one is left alone.
TEST(ServiceHistory, AStoreThatCannotBeWrittenSaysWhy) {
    QTemporaryDir folder;
    // A plain file stands where the store's folder would have to be, so that folder cannot be
    // made, whatever rights the user has.
    QFile blocker(folder.filePath(QStringLiteral("not-a-folder")));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    try {
        Store(folder.filePath(QStringLiteral("not-a-folder/ServiceHistory.sqlite")),
              Store::Access::Write);
        ADD_FAILURE() << "a store below a file opened";
    } catch (const StoreError& e) {
        EXPECT_TRUE(e.text().contains(QLatin1String("cannot be opened"))) << e.text().toStdString();
    }

    StoreRig rig;
    // Makes the store and closes it at once, as the returned pointer is dropped.
    rig.open();
    // user_version is a number SQLite keeps in the file for the program's own use; 99 stands for a
    // schema this code does not know yet. Reading is refused as well as writing.
    rig.exec("PRAGMA user_version = 99");
    for (const auto access : {Store::Access::Write, Store::Access::Read}) {
        try {
            Store(rig.path(), access);
            ADD_FAILURE() << "a store of a newer schema opened";
        } catch (const StoreError& e) {
            EXPECT_TRUE(e.text().contains(QLatin1String("newer version")))
                << e.text().toStdString();
        }
    }
    // Read access to a store nobody made yet is an empty history, and makes no file.
    QTemporaryDir empty;
    const QString none = empty.filePath(QStringLiteral("ServiceHistory.sqlite"));
    EXPECT_TRUE(Store(none, Store::Access::Read).operations({}).empty());
    EXPECT_FALSE(QFile::exists(none));
}

// A baseline gathers, for one MAC, the last values read and the last operation that changed the
// unit. Reads update the values but do not count as a change.
TEST(ServiceHistory, BaselineHoldsTheLastReadingsAndTheLastChange) {
    StoreRig rig;
    auto store = rig.open();
    record(*store, {Operation::Read, {}, versions(kMacA, "01.38")});
    const QString upgrade =
        record(*store, {Operation::Upgrade, versions(kMacA, "01.38"), versions(kMacA, "01.42"),
                        Result::Complete, QStringLiteral("ana"), QStringLiteral("WO-17")});
    record(*store, {Operation::Read, {}, versions(kMacB, "01.30")});
    // The upgrade of the second RTU starts from 01.30 and never ends, so nobody knows what the
    // unit runs now.
    record(*store,
           {Operation::Upgrade, versions(kMacB, "01.30"), {}, std::nullopt, QStringLiteral("ben")});

    const std::vector<Baseline> all = store->baselines();
    ASSERT_EQ(all.size(), 2u);
    const Baseline a = *store->baselineOf(QString::fromLatin1(kMacA));
    EXPECT_EQ(a.valueOf("main"), QStringLiteral("01.42"));
    // The value dates from the upgrade, not from the earlier read, which found 01.38.
    EXPECT_EQ(a.values.at(QStringLiteral("main")).since.operationId, upgrade);
    ASSERT_TRUE(a.lastChange);
    EXPECT_EQ(a.lastChange->change, QStringLiteral("WO-17"));
    EXPECT_EQ(a.lastChangeResult, Result::Complete);
    EXPECT_FALSE(a.stateUnknown);

    const Baseline b = *store->baselineOf(QString::fromLatin1(kMacB));
    EXPECT_EQ(b.lastChangeResult, Result::Interrupted);
    // Set because the last change was interrupted; the first RTU's upgrade completed, so its state
    // is known.
    EXPECT_TRUE(b.stateUnknown);

    // Drift: what a read finds against what the record holds.
    EXPECT_TRUE(driftWarnings(versions(kMacA, "01.42"), a).isEmpty());
    // The unit answers 01.38 where the record has 01.42, which gives one warning.
    const QStringList drift = driftWarnings(versions(kMacA, "01.38"), a);
    ASSERT_EQ(drift.size(), 1);
    // The upgrade's time stands between the two checked ends of the text and differs from run to
    // run, so it is left out.
    EXPECT_TRUE(drift[0].startsWith(
        QStringLiteral("Main Version 01.38; the service history has 01.42 since the upgrade of ")))
        << drift[0].toStdString();
    EXPECT_TRUE(drift[0].endsWith(QStringLiteral(" by ana"))) << drift[0].toStdString();
    // The version read equals the recorded one, yet there is a warning, because the unfinished
    // upgrade leaves the state in doubt.
    EXPECT_TRUE(driftWarnings(versions(kMacB, "01.30"), b)
                    .first()
                    .contains(QLatin1String("did not finish")));
}

// A comma, a quote or a line break puts the cell in quotes, and quotes inside are doubled. The
// line break within a cell stays a bare \n, while the record itself ends in \r\n.
TEST(ServiceHistory, CsvQuotesWhatWouldSplitAField) {
    EXPECT_EQ(csvLine({QStringLiteral("a"), QStringLiteral("b,c"), QStringLiteral("say \"hi\""),
                       QStringLiteral("two\nlines")}),
              QByteArray("a,\"b,c\",\"say \"\"hi\"\"\",\"two\nlines\"\r\n"));
}

// The flag asks for the end of a period instead of its start. The end is the first moment after
// it: a day gives the next midnight, and 14:30 gives 14:31, so the day or minute named is covered
// whole. The times are local.
TEST(ServiceHistory, DateBoundsTakeADayOrAMinute) {
    const QDate day(2026, 11, 2);
    EXPECT_EQ(dateBound(QStringLiteral("2026-11-02"), false), QDateTime(day, QTime(0, 0)));
    EXPECT_EQ(dateBound(QStringLiteral("2026-11-02"), true),
              QDateTime(day.addDays(1), QTime(0, 0)));
    EXPECT_EQ(dateBound(QStringLiteral("2026-11-02T14:30"), true), QDateTime(day, QTime(14, 31)));
    // A month 13, a word, an hour 25 and a day-first date: each gives no bound at all, not a guess
    // at a near one.
    for (const char* bad : {"2026-13-02", "yesterday", "2026-11-02T25:00", "02.11.2026"}) {
        EXPECT_FALSE(dateBound(QString::fromLatin1(bad), false)) << bad;
    }
}

}  // namespace
