/*
 * Writes one session's operations to a service history and keeps what the session's events share
 * in m_context. store() opens the store at the first write; recordRefusal and writeLast both go
 * through it, so a failed opening is reported there and tried anew at the next call. writeLast is
 * the more stubborn of the two: it repeats an append while the store is busy, then falls back on
 * the file beside the store. In storeFor and requireChangeBy the machine policy is asked first,
 * and what it sets outranks the caller's path or the stored setting.
 */
#include "history/Recorder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStorageInfo>

#include "Version.h"
#include "history/Identity.h"

namespace history {

// Only the shared context is gathered here. The store is not touched until store() is called, so a
// path that cannot be opened shows up there.
Recorder::Recorder(QString path, QString frontEnd) : m_path(std::move(path)) {
    m_context.user = userName();
    m_context.computer = computerName();
    m_context.tool = QString::fromLatin1(kProgramVersion);
    m_context.frontEnd = std::move(frontEnd);
}

Recorder::~Recorder() = default;

void Recorder::setJob(const QString& file, int line) {
    m_context.jobFile = QDir::toNativeSeparators(file);
    m_context.jobLine = line;
}

bool Recorder::requireChange() {
    return !requireChangeBy(policy::MachinePolicy::current()).isEmpty();
}

QString Recorder::requireChangeBy(const policy::MachinePolicy& machine) {
    // A policy that sets the key decides alone: where it says false the result is empty, even if
    // the stored setting is true.
    if (const std::optional<bool> required = machine.requireChange()) {
        return *required ? QStringLiteral("machine policy %1 in %2")
                               .arg(policy::kRequireChange, machine.source())
                         : QString();
    }
    return QSettings().value(kRequireChangeSetting, false).toBool()
               ? QStringLiteral("setting %1").arg(kRequireChangeSetting)
               : QString();
}

namespace {
// The same file however it is named: by the file itself where both exist, which also takes a
// file system's case rules and links into account, else by the absolute path.
bool sameFile(const QString& a, const QString& b) {
    const QFileInfo first(a);
    const QFileInfo second(b);
    // QFileInfo compares reliably only files that exist, so a store not made yet is compared by
    // its cleaned path: /a/x/../h and /a/h then count as one.
    if (first.exists() && second.exists()) {
        return first == second;
    }
    return QDir::cleanPath(first.absoluteFilePath()) == QDir::cleanPath(second.absoluteFilePath());
}
}  // namespace

Recorder::Choice Recorder::storeFor(const QString& asked, bool changesRtu,
                                    const policy::MachinePolicy& machine) {
    const QString pinned = machine.historyPath();
    if (pinned.isEmpty()) {
        return {asked.isEmpty() ? defaultPath() : asked, {}};
    }
    // Work that changes no RTU may use another store than the pinned one; the pin binds changes,
    // and it is the default when no path was asked for.
    if (asked.isEmpty() || sameFile(asked, pinned) || !changesRtu) {
        return {asked.isEmpty() ? pinned : asked, {}};
    }
    // The path is filled in even here, so a caller must look at the refusal before it goes on with
    // the change.
    return {pinned,
            QStringLiteral("The machine policy (%1 in %2) records every change to an RTU in "
                           "%3; a change cannot be recorded in %4. Nothing was sent to the "
                           "RTU.")
                .arg(policy::kHistoryPath, machine.source(), QDir::toNativeSeparators(pinned),
                     QDir::toNativeSeparators(asked))};
}

Store* Recorder::store(QString* problem) {
    if (!m_store) {
        try {
            // The opening itself uses the wait built into Store; m_eachWrite counts from the next
            // line on. If the constructor throws, m_store stays null, which is what lets a later
            // call try again.
            m_store = std::make_unique<Store>(m_path, Store::Access::Write);
            m_store->setBusyTimeout(m_eachWrite);
        } catch (const StoreError& e) {
            *problem = cannotWrite(e);
            return nullptr;
        }
    }
    return m_store.get();
}

QString Recorder::cannotWrite(const StoreError& error) const {
    return QStringLiteral("The service history %1 cannot be written: %2")
        .arg(QDir::toNativeSeparators(m_path), error.text());
}

QString Recorder::lowDiskWarning() const {
    // The folder is asked about because the store's file may not exist yet. Where the free space
    // is unknown there is no warning.
    const QStorageInfo disk(QFileInfo(m_path).absolutePath());
    if (!disk.isValid() || disk.bytesAvailable() < 0 || disk.bytesAvailable() >= kLowDiskBytes) {
        return {};
    }
    // Whole megabytes, rounded down: 12.9 MB free reads as 12.
    return QStringLiteral(
               "Only %1 MB are free on the disk of the service history %2; free some "
               "space before the record of an operation cannot be written.")
        .arg(disk.bytesAvailable() / (1024 * 1024))
        .arg(QDir::toNativeSeparators(m_path));
}

Context Recorder::context(const PortFacts& port) const {
    Context context = m_context;
    context.port = port;
    return context;
}

bool Recorder::recordRefusal(Operation operation, const QJsonObject& inputs, const QString& reason,
                             QString* problem) {
    Store* written = store(problem);
    if (!written) {
        return false;
    }
    Draft started;
    started.eventId = newId();
    started.operationId = newId();
    started.time = QDateTime::currentDateTime();
    started.context = context({});
    started.context.policy = policy::MachinePolicy::current().toJson();
    started.operation = operation;
    started.inputs = inputs;
    // Copied once the shared fields are filled, so both events carry the same operation id, time
    // and context. The event id must differ, as the store refuses a second event with the same
    // one.
    Draft finished = started;
    finished.eventId = newId();
    finished.kind = Kind::Finished;
    finished.outcome = Outcome{Result::Refused, reason, 0, 0, 0, 0};
    try {
        // Both or neither: a refusal never reads as interrupted.
        written->appendAll({started, finished});
    } catch (const StoreError& e) {
        *problem = cannotWrite(e);
        return false;
    }
    return true;
}

void Recorder::setWaits(std::chrono::milliseconds eachWrite, std::chrono::milliseconds lastEvent) {
    m_eachWrite = eachWrite;
    m_lastEvent = lastEvent;
    // A store not opened yet gets the new wait from m_eachWrite when store() opens it.
    if (m_store) {
        m_store->setBusyTimeout(eachWrite);
    }
}

Recorder::LastEvent Recorder::writeLast(const Draft& draft,
                                        const std::function<void(const QString&)>& say) {
    const QString title = operationTitle(operationName(draft.operation));
    // Runs from before the first attempt but is looked at only after a busy append, which may
    // itself wait m_eachWrite. With the defaults of 120 s and 10 s the call can therefore last
    // somewhat beyond 120 s.
    const QDeadlineTimer deadline(m_lastEvent);
    QString why;
    bool told = false;
    for (;;) {
        QString problem;
        Store* written = store(&problem);
        if (written) {
            try {
                written->append(draft);
                return LastEvent::Written;
            } catch (const StoreError& e) {
                why = cannotWrite(e);
                // Only a held lock is worth another try. The loop needs no pause, since the
                // waiting happens inside append, and a failed append is rolled back, so a repeat
                // cannot record the event twice.
                if (!e.busy() || deadline.hasExpired()) {
                    break;
                }
            }
        } else {
            why = problem;
            break;
        }
        if (!told) {
            // Said once, however many attempts follow. The seconds are rounded up: 109200 ms left
            // reads as 110 s.
            say(QStringLiteral("The service history %1 is held by another program; waiting up to "
                               "%2 s more to write the end of this %3.")
                    .arg(QDir::toNativeSeparators(m_path))
                    .arg((deadline.remainingTime() + 999) / 1000)
                    .arg(title));
            told = true;
        }
    }
    QString problem;
    if (keepPending(m_path, draft, &problem)) {
        say(why + QStringLiteral(" The end of this %1 waits in %2 and is written to the service "
                                 "history, marked as late, when it is next opened.")
                      .arg(title, QDir::toNativeSeparators(pendingPath(m_path))));
        return LastEvent::KeptBeside;
    }
    say(why + QStringLiteral(" Nor can it wait beside it: %1 The service history will show this "
                             "%2 as interrupted.")
                  .arg(problem, title));
    return LastEvent::Lost;
}

}  // namespace history
