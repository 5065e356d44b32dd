#pragma once

#include <QString>
#include <chrono>
#include <functional>
#include <memory>

#include "history/Event.h"
#include "history/Store.h"
#include "policy/MachinePolicy.h"

// How one front end's session writes the service history: the store it writes to, opened on the
// thread that first writes, and who writes through which front end.
namespace history {

// The setting that makes a change reference mandatory for every change to an RTU.
inline const QString kRequireChangeSetting = QStringLiteral("History/RequireChange");
// Below this the store's disk may fill before an operation is done.
inline constexpr qint64 kLowDiskBytes = 50LL * 1024 * 1024;

class Recorder {
public:
    // `frontEnd`: "window", "command line" or "batch".
    Recorder(QString path, QString frontEnd);
    ~Recorder();
    Recorder(const Recorder&) = delete;
    Recorder& operator=(const Recorder&) = delete;

    const QString& path() const { return m_path; }
    // A batch unit's job line, on every event it writes.
    void setJob(const QString& file, int line);
    // Whether every change needs a work order: the machine policy's key where it sets one, else
    // the stored setting; read at each call so that an edit counts from the next operation.
    static bool requireChange();
    // What requires a work order, for a refusal to name; empty where nothing does.
    static QString requireChangeBy(const policy::MachinePolicy& machine);

    // The store a front end records in: the one the machine policy pins, else `asked`, else the
    // per-user one.
    struct Choice {
        QString path;
        QString refusal;  // a change asked to be recorded elsewhere than the pinned store
    };
    static Choice storeFor(const QString& asked, bool changesRtu,
                           const policy::MachinePolicy& machine);

    // The store, opened for writing on first use; used on that thread only. Null, with why, when
    // it cannot be written; the next call tries again.
    Store* store(QString* problem);
    // "The service history PATH cannot be written: why".
    QString cannotWrite(const StoreError& error) const;
    // "Only 12 MB are free ..." when the store's disk is nearly full; empty otherwise.
    QString lowDiskWarning() const;
    Context context(const PortFacts& port) const;
    // An operation refused before it reached a port (a job line that does not check): its
    // started and finished events. False with why when the store cannot be written.
    bool recordRefusal(Operation operation, const QJsonObject& inputs, const QString& reason,
                       QString* problem);

    // How the last event of an operation that sent frames was kept.
    enum class LastEvent { Written, KeptBeside, Lost };
    // Writes it even when the store is busy beyond its wait: tries again, saying what it waits
    // for, and keeps it beside the store for its next opening when it still cannot be written.
    // `say` is told of each wait and of the outcome when it is not Written.
    LastEvent writeLast(const Draft& draft, const std::function<void(const QString&)>& say);
    // The waits: each write's for another program's lock, and the whole wait for a last event.
    void setWaits(std::chrono::milliseconds eachWrite, std::chrono::milliseconds lastEvent);

private:
    QString m_path;
    Context m_context;
    std::unique_ptr<Store> m_store;
    std::chrono::milliseconds m_eachWrite{10'000};
    std::chrono::milliseconds m_lastEvent{120'000};
};

}  // namespace history
