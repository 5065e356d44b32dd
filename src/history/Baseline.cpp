/*
 * Folds the events of the history into one baseline per MAC address and compares a new reading
 * with it. Events must arrive oldest first, because each one overwrites what earlier ones left and
 * a value's `since` is the event that began its unbroken run. A change passes through two events,
 * identified and finished, tied together by their operation id in m_macOfOperation. driftWarnings
 * then puts the differences into words.
 */
#include "history/Baseline.h"

#include <QDateTime>

namespace history {

namespace {
QString textOf(const QJsonObject& content, const char* key) {
    return content.value(QLatin1String(key)).toString();
}

// The values fill Mention by position, so their order must follow the order of its members.
Mention mentionOf(const QJsonObject& content) {
    return {textOf(content, "operation_id"), textOf(content, "operation"),
            textOf(content, "time"),         textOf(content, "offset"),
            textOf(content, "user"),         textOf(content, "change")};
}

// "-03:30" gives -(3 * 3600 + 30 * 60) = -12600. Text of any other length counts as UTC.
int offsetSeconds(const QString& offset) {
    // "+01:00"
    if (offset.size() != 6) {
        return 0;
    }
    const int sign = offset.startsWith(QLatin1Char('-')) ? -1 : 1;
    return sign * (offset.mid(1, 2).toInt() * 3600 + offset.mid(4, 2).toInt() * 60);
}
}  // namespace

QString Baseline::valueOf(const char* key) const {
    const auto found = values.find(QLatin1String(key));
    return found == values.end() ? QString() : found->second.value;
}

void BaselineFold::add(const QJsonObject& content) {
    const Columns columns = columnsOf(content);
    const auto operation = operationNamed(columns.operation);
    const bool change = operation && changesRtu(*operation);
    QString mac = columns.mac;
    if (mac.isEmpty()) {
        // A finished change whose reads failed still ends the change it belongs to.
        const auto found = m_macOfOperation.find(columns.operationId);
        // Without a MAC address, and with no identified event for the operation, there is no RTU
        // to file the event under.
        if (found == m_macOfOperation.end()) {
            return;
        }
        mac = found->second;
    }
    Baseline& baseline = m_byMac[mac];
    baseline.mac = mac;
    const Mention mention = mentionOf(content);
    const Readings readings = latestReadings(content);
    bool readSomething = false;
    for (const ReadingField& field : readingFields()) {
        const QString& value = readings.*field.value;
        // An empty value means the field was not read, so the one already held stays.
        if (value.isEmpty()) {
            continue;
        }
        readSomething = true;
        BaselineValue& held = baseline.values[QLatin1String(field.key)];
        // A value that was read again unchanged keeps its old `since`: if an upgrade brought 01.42
        // and later reads find 01.42, it still points to the upgrade.
        if (held.value != value || held.since.operationId.isEmpty()) {
            held = {value, mention};
        }
    }
    // This must come before the handling of changes below: an identified event carries readings
    // too, and would otherwise clear the stateUnknown that it sets.
    if (readSomething) {
        baseline.lastSeen = columns.time;
        baseline.stateUnknown = false;
    }
    if (!change) {
        return;
    }
    if (columns.kind == kindName(Kind::Identified)) {
        m_macOfOperation[columns.operationId] = mac;
        baseline.lastChange = mention;
        // Stands until the finished event replaces it, so a change whose end was never recorded
        // shows as interrupted.
        baseline.lastChangeResult = Result::Interrupted;
        baseline.stateUnknown = true;  // until the change finishes and reads the RTU again
    } else if (columns.kind == kindName(Kind::Finished)) {
        if (!baseline.lastChange || baseline.lastChange->operationId != columns.operationId) {
            baseline.lastChange = mention;  // refused or failed before it was identified
        }
        // A result name that is not recognised counts as failed.
        baseline.lastChangeResult = resultNamed(columns.result).value_or(Result::Failed);
        const bool readAfter = !content.value(QStringLiteral("read_after")).toObject().isEmpty();
        const bool identified = m_macOfOperation.count(columns.operationId) > 0;
        // A change that never began leaves the RTU as it was; one that began and read nothing
        // afterwards leaves it unknown.
        baseline.stateUnknown = identified && !readAfter;
    }
}

std::vector<Baseline> BaselineFold::baselines() const {
    std::vector<Baseline> all;
    for (const auto& [mac, baseline] : m_byMac) {
        all.push_back(baseline);
    }
    return all;
}

std::optional<Baseline> BaselineFold::baselineOf(const QString& mac) const {
    const auto found = m_byMac.find(mac);
    return found == m_byMac.end() ? std::nullopt : std::optional<Baseline>(found->second);
}

// The date can differ from the UTC one: 2026-11-02T23:30:00.000Z with "+01:00" is 2026-11-03.
QString localDate(const Mention& mention) {
    QDateTime time = QDateTime::fromString(mention.time, Qt::ISODateWithMs);
    time.setTimeSpec(Qt::UTC);
    return time.toOffsetFromUtc(offsetSeconds(mention.offset)).date().toString(Qt::ISODate);
}

QStringList driftWarnings(const Readings& read, const Baseline& baseline) {
    QStringList warnings;
    // Independent of the readings: this warning is given even when every value agrees.
    if (baseline.stateUnknown && baseline.lastChange) {
        const Mention& change = *baseline.lastChange;
        warnings << QStringLiteral(
                        "The service history has no reading of this RTU since the %1 of %2 by %3, "
                        "which did not finish; what it held then is not known.")
                        .arg(operationTitle(change.operation), localDate(change), change.user);
    }
    for (const ReadingField& field : readingFields()) {
        const QString& value = read.*field.value;
        const auto held = baseline.values.find(QLatin1String(field.key));
        // Skips what was not read now, what the history never held and what agrees. The MAC
        // address is left out because it tells which RTU this is and is not a setting.
        if (value.isEmpty() || held == baseline.values.end() || held->second.value == value ||
            QLatin1String(field.key) == QLatin1String("mac")) {
            continue;
        }
        const Mention& since = held->second.since;
        // One arg call with all the texts replaces the places in a single pass, so a "%1" inside a
        // user name is not taken for a place.
        warnings << QStringLiteral("%1 %2; the service history has %3 since the %4 of %5 by %6")
                        .arg(QLatin1String(field.label), value, held->second.value,
                             operationTitle(since.operation), localDate(since), since.user);
    }
    return warnings;
}

}  // namespace history
