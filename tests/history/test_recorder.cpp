/*
 * Checks how the closing event of an operation reaches a store that another connection keeps
 * locked. A rig writes the started event, a second thread takes SQLite's write lock, and
 * writeLast() either gets through once the lock is released or leaves the event in a file beside
 * the store. That file is taken in when the store is next opened for writing, so the order of
 * openings in the tests decides what they see.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <atomic>
#include <thread>

#include "history/Recorder.h"
#include "history/Sqlite.h"
#include "testsupport/StoreEvents.h"

namespace {
using namespace store_events;
using namespace std::chrono_literals;

// Another program that holds the store's write lock until told to let go.
class LockHolder {
public:
    // Returns only once the lock is held, so a test can go straight on to its write. The flag
    // holding lives on this stack frame; the thread touches it for the last time when it sets it
    // to true, which is what the constructor waits for.
    explicit LockHolder(const QString& path) {
        std::atomic<bool> holding{false};
        m_thread = std::thread([this, path, &holding] {
            sqlite::Database db(path, sqlite::Database::Mode::ReadWriteCreate, 0ms);
            // IMMEDIATE takes the write lock now; a plain BEGIN would hold nothing until the first
            // statement.
            db.exec("BEGIN IMMEDIATE");
            holding = true;
            while (!m_release) {
                std::this_thread::sleep_for(5ms);
            }
            db.exec("COMMIT");
        });
        while (!holding) {
            std::this_thread::sleep_for(1ms);
        }
    }
    void release() {
        m_release = true;
        // Makes a second call harmless: the destructor calls release() again after a test has done
        // so.
        if (m_thread.joinable()) {
            m_thread.join();
        }
    }
    ~LockHolder() { release(); }

private:
    std::atomic<bool> m_release{false};
    std::thread m_thread;
};

// Members are built in the order they stand, and that order counts: recorder needs folder for its
// path, and finished takes its operation id from started.
struct RecorderRig {
    QTemporaryDir folder;
    QString path() const { return folder.filePath(QStringLiteral("ServiceHistory.sqlite")); }
    history::Recorder recorder{path(), kCommandLine};
    Draft started = draftOf(Operation::Upgrade, Kind::Started, newId(), QStringLiteral("ana"));
    Draft finished = [this] {
        Draft draft =
            draftOf(Operation::Upgrade, Kind::Finished, started.operationId, QStringLiteral("ana"));
        draft.outcome = Outcome{Result::Complete, {}, 1, 1000, 4096, 300};
        return draft;
    }();
    QStringList said;
    Recorder::LastEvent writeLast() {
        return recorder.writeLast(finished, [this](const QString& text) { said << text; });
    }
    RecorderRig() {
        QString problem;
        Store* store = recorder.store(&problem);
        EXPECT_TRUE(store) << problem.toStdString();
        store->append(started);
    }
    std::optional<OperationRecord> operation() {
        // Opening for writing is what takes in an event kept beside the store, so this call can
        // change the store.
        Store store(path(), Store::Access::Write);
        QString error;
        return store.operation(started.operationId, &error);
    }
};

// The store held beyond one write's wait: the end is written once the holder lets go, and the
// wait is said.
TEST(HistoryRecorder, TheLastEventWaitsForABusyStoreAndSaysSo) {
    RecorderRig rig;
    // The lock is held for about 600 ms: longer than the 100 ms one write waits, far less than the
    // 60 s allowed overall.
    rig.recorder.setWaits(100ms, 60s);
    LockHolder holder(rig.path());
    std::thread letGo([&] {
        std::this_thread::sleep_for(600ms);
        holder.release();
    });
    EXPECT_EQ(rig.writeLast(), Recorder::LastEvent::Written);
    letGo.join();
    ASSERT_FALSE(rig.said.isEmpty());
    EXPECT_TRUE(rig.said[0].contains(QStringLiteral("held by another program")))
        << rig.said[0].toStdString();
    const auto operation = rig.operation();
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->result(), Result::Complete);
    EXPECT_FALSE(operation->finished->contains(QStringLiteral("late")));
}

// Held beyond the whole wait: the end waits beside the store and is written, marked as late,
// at its next opening; the chain still verifies.
TEST(HistoryRecorder, AnEndThatCannotBeWrittenInTimeLandsAtTheNextOpening) {
    RecorderRig rig;
    rig.recorder.setWaits(50ms, 200ms);
    {
        // The block ends the holder, and with it the lock, before operation() opens the store
        // below.
        LockHolder holder(rig.path());
        EXPECT_EQ(rig.writeLast(), Recorder::LastEvent::KeptBeside);
    }
    EXPECT_TRUE(QFile::exists(pendingPath(rig.path())));
    EXPECT_TRUE(rig.said.last().contains(QStringLiteral("marked as late")))
        << rig.said.last().toStdString();
    const auto operation = rig.operation();
    ASSERT_TRUE(operation);
    EXPECT_EQ(operation->result(), Result::Complete);
    EXPECT_TRUE(operation->finished->value(QStringLiteral("late")).isObject());
    EXPECT_FALSE(QFile::exists(pendingPath(rig.path())));
    Store store(rig.path(), Store::Access::Read);
    EXPECT_FALSE(store.verify().problem);
    // The started event and the late end.
    EXPECT_EQ(store.verify().events, 2);

    // Kept twice (a crash between the write and the removal): written once.
    QString problem;
    ASSERT_TRUE(keepPending(rig.path(), rig.finished, &problem)) << problem.toStdString();
    Store again(rig.path(), Store::Access::Write);
    EXPECT_EQ(again.verify().events, 2);
}

}  // namespace
