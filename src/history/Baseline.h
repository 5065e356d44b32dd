#pragma once

#include <QJsonObject>
#include <QString>
#include <map>
#include <optional>
#include <vector>

#include "history/Event.h"

// What the record says each RTU runs: per MAC address the last value read of every setting and
// version, since when it has held, and the last change made to it.
namespace history {

// The event a value or a change goes back to.
struct Mention {
    QString operationId;
    QString operation;  // "upgrade"
    QString time;       // UTC, as stored
    QString offset;     // the local offset it was made at
    QString user;
    QString change;
    bool operator==(const Mention&) const = default;
};

struct BaselineValue {
    QString value;
    Mention since;  // the first event of those that have read this value without a break
};

struct Baseline {
    QString mac;
    std::map<QString, BaselineValue> values;  // by ReadingField::key; absent where never read
    QString lastSeen;                         // UTC time of the last event that read it
    std::optional<Mention> lastChange;
    Result lastChangeResult = Result::Complete;
    // A change that did not finish, or failed with nothing read after it, and nothing read
    // since: what the RTU holds now is not known.
    bool stateUnknown = false;

    QString valueOf(const char* key) const;
};

// Folds events of one or many RTUs, oldest first, into their baselines, by MAC address.
class BaselineFold {
public:
    void add(const QJsonObject& content);
    std::vector<Baseline> baselines() const;
    std::optional<Baseline> baselineOf(const QString& mac) const;

private:
    std::map<QString, Baseline> m_byMac;
    // The RTU each change under way belongs to, and whether its finished event came.
    std::map<QString, QString> m_macOfOperation;
};

// "2026-11-02" in the offset the event was made at.
QString localDate(const Mention& mention);

// The warnings of a read that found other values than the record holds, one per value:
// "Main Version 01.38; the service history has 01.42 since the upgrade of 2026-11-02 by ana".
// Empty when they agree or the RTU has no record.
QStringList driftWarnings(const Readings& read, const Baseline& baseline);

}  // namespace history
