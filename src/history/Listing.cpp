/*
 * Turns operation records and baselines into padded text tables, CSV, indented JSON and a detailed
 * text of one operation. A record's latest event supplies the bulk of the fields, while the
 * started event gives the start time and offset, and the finished event, if there is one, the end
 * time. Header and row builders are matched by position alone, so a new column has to go into both
 * at the same place. Tables and the detailed text pass through escapedControls, CSV through
 * csvLine. Tables show local times, whereas CSV and JSON keep the time text as the events hold it.
 */
#include "history/Listing.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <algorithm>

namespace history {

namespace {
// A missing key and a value that is not a string both give an empty string, so numbers have to be
// read another way, as the CSV's number helper does.
QString textAt(const QJsonObject& object, const char* key) {
    return object.value(QLatin1String(key)).toString();
}

QString orDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// "fw.h86 (01.42)" from the inputs' file.
QString fileText(const QJsonObject& file) {
    const QString name = QFileInfo(textAt(file, "path")).fileName();
    const QString version = textAt(file, "version");
    // Without a version the file name stands alone, with no empty brackets after it.
    return version.isEmpty() ? name : QStringLiteral("%1 (%2)").arg(name, version);
}

QString settingsText(const QJsonObject& values) {
    QStringList parts;
    const std::pair<const char*, const char*> named[] = {
        {"mac", "MAC"}, {"ip", "IP"}, {"mask", "mask"}, {"gateway", "gateway"}, {"node", "node"}};
    for (const auto& [key, label] : named) {
        const QString value = textAt(values, key);
        if (!value.isEmpty()) {
            parts << QLatin1String(label) + QLatin1Char(' ') + value;
        }
    }
    return parts.join(QLatin1Char(' '));
}

// Same scheme as settingsText, but the JSON keys serve as labels: a main of 01.42 with no kernel
// read gives "main 01.42".
QString versionsText(const QJsonObject& readings) {
    QStringList parts;
    for (const char* key : {"kernel", "main"}) {
        const QString value = textAt(readings, key);
        if (!value.isEmpty()) {
            parts << QLatin1String(key) + QLatin1Char(' ') + value;
        }
    }
    return parts.join(QLatin1Char(' '));
}

QString resultText(const OperationRecord& record) {
    return resultName(record.result());
}

// The start comes from the started event, since the latest event of a finished operation carries
// the time of its end.
QString startedTime(const OperationRecord& record) {
    return textAt(record.started, "time");
}

// Every value of a JSON object as "path: value" lines, nested objects by their dotted path.
void flatten(const QJsonObject& object, const QString& prefix, QStringList& lines) {
    for (auto it = object.begin(); it != object.end(); ++it) {
        // The prefix is empty at the top level only; below it a device inside port becomes
        // "port.device". An empty nested object leaves no line at all.
        const QString name = prefix.isEmpty() ? it.key() : prefix + QLatin1Char('.') + it.key();
        const QJsonValue value = it.value();
        if (value.isObject()) {
            flatten(value.toObject(), name, lines);
        } else if (value.isString()) {
            lines << name + QStringLiteral(": ") + value.toString();
        } else if (value.isBool()) {
            lines << name + QStringLiteral(": ") +
                         (value.toBool() ? QStringLiteral("yes") : QStringLiteral("no"));
        } else if (value.isDouble()) {
            // Goes through an integer because QString::number on a double keeps six significant
            // digits: 1234567 bytes would read 1.23457e+06.
            lines << name + QStringLiteral(": ") + QString::number(value.toInteger());
        } else {
            // Null and arrays end here; an array's elements are not listed.
            lines << name + QStringLiteral(": -");
        }
    }
}

// What a listing keeps of one operation, whatever its form.
QJsonObject summaryObject(const OperationRecord& record) {
    // Works on a copy of the latest event, so fields this function does not know are carried into
    // the listing as they are.
    QJsonObject object = record.latest();
    // These keys place or date a single event, not the operation. The offset is removed too,
    // because the latest event's would otherwise stand beside the start time; the started event's
    // offset goes in below.
    for (const char* key :
         {"chain", "seq", "event", "kind", "time", "offset", "prev_hash", "hash"}) {
        object.remove(QLatin1String(key));
    }
    object.insert(QStringLiteral("started"), startedTime(record));
    object.insert(QStringLiteral("offset"), textAt(record.started, "offset"));
    // An operation without a finished event has no "finished" key at all, so a script can test for
    // its presence.
    if (record.finished) {
        object.insert(QStringLiteral("finished"), textAt(*record.finished, "time"));
    }
    // Replaces the result the event may hold with the record's own, which can also be
    // "interrupted", a value no event contains.
    object.insert(QStringLiteral("result"), resultText(record));
    object.insert(QStringLiteral("mac"), record.mac());
    return object;
}
}  // namespace

// Turns the operator's text into one moment in local time. With until set, the moment is the end
// of the day, minute or second named, that is, the start of the next one.
std::optional<QDateTime> dateBound(const QString& text, bool until) {
    const QString trimmed = text.trimmed();
    const QDate day = QDate::fromString(trimmed, Qt::ISODate);
    // The length test matters because Qt's ISO date parser can accept a date followed by more
    // text; without it a time of day would be dropped silently. For "2026-11-02" until gives
    // 2026-11-03 00:00. Adding a day to the date, not 24 hours to the time, stays right when the
    // clocks change.
    if (day.isValid() && trimmed.size() == 10) {
        return QDateTime(until ? day.addDays(1) : day, QTime(0, 0));
    }
    static const QRegularExpression form(
        QStringLiteral("^\\d{4}-\\d{2}-\\d{2}[T ]\\d{2}:\\d{2}(:\\d{2})?$"));
    if (!form.match(trimmed).hasMatch()) {
        return std::nullopt;
    }
    QString iso = trimmed;
    // The pattern guarantees at least 16 characters, so index 10 exists; it holds either a blank
    // or a T, and the ISO form wants the T.
    iso[10] = QLatin1Char('T');
    const QDateTime time = QDateTime::fromString(iso, Qt::ISODate);
    // The pattern checks the shape only: "2026-02-30T10:00" matches it but is no real date and is
    // turned down here. The length used below tells the two forms apart: 16 characters have no
    // seconds, so until moves 14:30 to 14:31:00, while 14:30:05 moves to 14:30:06.
    if (!time.isValid()) {
        return std::nullopt;
    }
    // The minute (or second) given counts whole.
    return until ? time.addSecs(iso.size() == 16 ? 60 : 1) : time;
}

QString localTimeText(const QString& utc) {
    QDateTime time = QDateTime::fromString(utc, Qt::ISODateWithMs);
    // Text without a "Z" is parsed as local time; this keeps its digits but reads them as UTC.
    // Text that ends in "Z" is UTC already and does not change.
    time.setTimeSpec(Qt::UTC);
    // Text that is no time is shown as it stands, so an empty or odd value stays visible in the
    // listing.
    if (!time.isValid()) {
        return utc;
    }
    const QDateTime local = time.toLocalTime();
    // The offset is taken from the converted time, so it is the one in force at that moment and
    // may differ between summer and winter rows.
    return local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss ")) + offsetText(local);
}

// Describes an operation by what it was given, or, for a read or a diagnosis, by the versions it
// found. The result can be empty, for instance when a read got neither version; callers decide how
// to show that.
QString whatText(const OperationRecord& record) {
    const QJsonObject latest = record.latest();
    const QJsonObject inputs = latest.value(QStringLiteral("inputs")).toObject();
    // A missing or unknown operation name is handled as Batch, so it leaves the switch and is
    // described by its job file and line.
    switch (operationNamed(textAt(latest, "operation")).value_or(Operation::Batch)) {
        case Operation::Upgrade:
        case Operation::Verify:
            return fileText(inputs.value(QStringLiteral("file")).toObject());
        case Operation::NodeAddress:
            return QStringLiteral("node ") + textAt(inputs, "node");
        case Operation::IpAddress:
            return QStringLiteral("IP %1 mask %2 gateway %3")
                .arg(textAt(inputs, "ip"), textAt(inputs, "mask"), textAt(inputs, "gateway"));
        case Operation::Restore:
            return settingsText(inputs.value(QStringLiteral("configuration")).toObject());
        case Operation::Backup:
            // Only the file's name is shown, without its folder, followed by the range as the
            // inputs give it.
            return QStringLiteral("%1 %2").arg(QFileInfo(textAt(inputs, "file")).fileName(),
                                               textAt(inputs, "range"));
        case Operation::Read:
        case Operation::Diagnose:
            return versionsText(latest.value(QStringLiteral("read")).toObject());
        case Operation::Batch:
            break;
    }
    const QJsonObject job = latest.value(QStringLiteral("job")).toObject();
    return QStringLiteral("%1 line %2")
        .arg(QFileInfo(textAt(job, "file")).fileName())
        .arg(job.value(QStringLiteral("line")).toInt());
}

QStringList operationHeader() {
    return {QStringLiteral("Time"),
            QStringLiteral("Operation ID"),
            QStringLiteral("RTU"),
            QStringLiteral("Operation"),
            QStringLiteral("File or settings"),
            QStringLiteral("Result"),
            QStringLiteral("User"),
            QStringLiteral("Change")};
}

// The fields follow operationHeader's order. Those that may well be empty get a dash, so that a
// gap in the table is not taken for a shifted column.
QStringList operationRow(const OperationRecord& record) {
    const QJsonObject latest = record.latest();
    return {localTimeText(startedTime(record)),
            record.id().left(8),
            orDash(record.mac()),
            textAt(latest, "operation"),
            orDash(whatText(record)),
            resultText(record),
            textAt(latest, "user"),
            orDash(textAt(latest, "change"))};
}

QString escapedControls(const QString& text) {
    QString shown;
    shown.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // The first test covers C0, which includes tab and line ends, the second DEL and C1. Other
        // characters pass unchanged, accented letters among them.
        if (u < 0x20 || (u >= 0x7f && u <= 0x9f)) {
            // Two hexadecimal digits padded with zero suffice, as the highest value reaching this
            // is 0x9f: a line feed becomes "\x0a".
            shown += QStringLiteral("\\x%1").arg(unsigned(u), 2, 16, QLatin1Char('0'));
        } else {
            shown += c;
        }
    }
    return shown;
}

// Rows must not have more fields than the header: widths has one entry per header field, and the
// padding looks its entry up by position. Shorter rows are fine.
QByteArray textTable(const QStringList& plainHeader, const std::vector<QStringList>& plainRows) {
    const auto escaped = [](const QStringList& row) {
        QStringList shown;
        for (const QString& field : row) {
            shown << escapedControls(field);
        }
        return shown;
    };
    // Escaping comes before measuring, because it lengthens the text: an escape character grows
    // from one place to four, and widths taken from the plain text would leave the columns out of
    // line.
    const QStringList header = escaped(plainHeader);
    std::vector<QStringList> rows;
    for (const QStringList& row : plainRows) {
        rows.push_back(escaped(row));
    }
    std::vector<qsizetype> widths(std::size_t(header.size()), 0);
    const auto measure = [&widths](const QStringList& row) {
        for (qsizetype i = 0; i < row.size() && std::size_t(i) < widths.size(); ++i) {
            widths[std::size_t(i)] = std::max(widths[std::size_t(i)], row[i].size());
        }
    };
    measure(header);
    std::for_each(rows.begin(), rows.end(), measure);
    QString text;
    const auto line = [&](const QStringList& row) {
        QString out;
        for (qsizetype i = 0; i < row.size(); ++i) {
            // With a widest field of 4, a column takes 6 places, the last two being the gap. The
            // row's last field is not padded, so lines do not end in blanks.
            out += i + 1 < row.size() ? row[i].leftJustified(widths[std::size_t(i)] + 2) : row[i];
        }
        text += out + QLatin1Char('\n');
    };
    line(header);
    std::for_each(rows.begin(), rows.end(), line);
    return text.toUtf8();
}

// With no records the result is still the header line.
QByteArray operationsTable(const std::vector<OperationRecord>& records) {
    std::vector<QStringList> rows;
    for (const OperationRecord& record : records) {
        rows.push_back(operationRow(record));
    }
    return textTable(operationHeader(), rows);
}

QByteArray csvLine(const QStringList& fields) {
    static const QString kFormulaStarts = QStringLiteral("=+-@\t\r");
    QStringList quoted;
    for (QString field : fields) {
        // The empty test has to come first, since front() needs a character. A plain negative
        // number is caught as well: "-5" is written as "'-5".
        if (!field.isEmpty() && kFormulaStarts.contains(field.front())) {
            field.prepend(QLatin1Char('\''));
        }
        // Done after the single quote is added, so that it ends up inside the quoted field: =A1,B1
        // becomes "'=A1,B1".
        if (field.contains(QLatin1Char(',')) || field.contains(QLatin1Char('"')) ||
            field.contains(QLatin1Char('\n')) || field.contains(QLatin1Char('\r'))) {
            // Inner quotes are doubled before the outer pair is put on; the other way round the
            // outer pair would be doubled too. The text a "b" becomes "a ""b""".
            field.replace(QLatin1Char('"'), QStringLiteral("\"\""));
            field = QLatin1Char('"') + field + QLatin1Char('"');
        }
        quoted << field;
    }
    return quoted.join(QLatin1Char(',')).toUtf8() + "\r\n";
}

// Values that are missing stay empty here instead of getting the table's dash, which csvLine would
// take for the start of a formula and write as "'-".
QByteArray operationsCsv(const std::vector<OperationRecord>& records) {
    QByteArray csv = csvLine({QStringLiteral("operation_id"),
                              QStringLiteral("started_utc"),
                              QStringLiteral("offset"),
                              QStringLiteral("finished_utc"),
                              QStringLiteral("mac"),
                              QStringLiteral("operation"),
                              QStringLiteral("file_or_settings"),
                              QStringLiteral("file_sha256"),
                              QStringLiteral("result"),
                              QStringLiteral("reason"),
                              QStringLiteral("user"),
                              QStringLiteral("computer"),
                              QStringLiteral("front_end"),
                              QStringLiteral("port"),
                              QStringLiteral("change"),
                              QStringLiteral("main_before"),
                              QStringLiteral("main_after"),
                              QStringLiteral("attempts"),
                              QStringLiteral("duration_ms"),
                              QStringLiteral("bytes_written")});
    for (const OperationRecord& record : records) {
        const QJsonObject latest = record.latest();
        const auto field = [&latest](const char* object, const char* key) {
            return textAt(latest.value(QLatin1String(object)).toObject(), key);
        };
        // A key that is absent gives an empty field, not 0, so an operation that never finished
        // does not look like one that made no attempts or wrote no bytes.
        const auto number = [&latest](const char* key) {
            return latest.contains(QLatin1String(key))
                       ? QString::number(latest.value(QLatin1String(key)).toInteger())
                       : QString();
        };
        // The order must follow the header line above field by field, as nothing checks one
        // against the other.
        csv += csvLine({record.id(),
                        startedTime(record),
                        textAt(record.started, "offset"),
                        record.finished ? textAt(*record.finished, "time") : QString(),
                        record.mac(),
                        textAt(latest, "operation"),
                        whatText(record),
                        textAt(latest.value(QStringLiteral("inputs"))
                                   .toObject()
                                   .value(QStringLiteral("file"))
                                   .toObject(),
                               "sha256"),
                        resultText(record),
                        textAt(latest, "reason"),
                        textAt(latest, "user"),
                        textAt(latest, "computer"),
                        textAt(latest, "front_end"),
                        field("port", "device"),
                        textAt(latest, "change"),
                        field("read_before", "main"),
                        field("read_after", "main"),
                        number("attempts"),
                        number("duration_ms"),
                        number("bytes_written")});
    }
    return csv;
}

QByteArray operationsJson(const std::vector<OperationRecord>& records) {
    QJsonArray array;
    for (const OperationRecord& record : records) {
        array.append(summaryObject(record));
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

// Puts the summary of the operation first, then the given events in the order the caller passes
// them, each after a blank line and with the keys the summary leaves out.
QByteArray operationText(const OperationRecord& record, const std::vector<QJsonObject>& events) {
    QStringList lines;
    lines << QStringLiteral("Operation %1").arg(record.id());
    QStringList summary;
    flatten(summaryObject(record), QString(), summary);
    for (const QString& line : summary) {
        lines << QStringLiteral("  ") + line;
    }
    for (const QJsonObject& event : events) {
        lines << QString();
        lines << QStringLiteral("Event %1 (%2)").arg(textAt(event, "event"), textAt(event, "kind"));
        QStringList fields;
        flatten(event, QString(), fields);
        for (const QString& line : fields) {
            lines << QStringLiteral("  ") + line;
        }
    }
    // Escapes each line before they are joined: a line end inside a value turns into "\x0a" and
    // cannot pass for a new field, while the line ends added by the join stay real.
    for (QString& line : lines) {
        line = escapedControls(line);
    }
    return (lines.join(QLatin1Char('\n')) + QLatin1Char('\n')).toUtf8();
}

QStringList baselineHeader() {
    return {QStringLiteral("RTU"),         QStringLiteral("Kernel"),  QStringLiteral("Main"),
            QStringLiteral("Base"),        QStringLiteral("Node"),    QStringLiteral("IP"),
            QStringLiteral("Mask"),        QStringLiteral("Gateway"), QStringLiteral("Last seen"),
            QStringLiteral("Last change"), QStringLiteral("By"),      QStringLiteral("Change")};
}

// The three change columns keep their dashes when no change is known for the RTU. The fields
// follow baselineHeader's order.
QStringList baselineRow(const Baseline& baseline) {
    QString change = QStringLiteral("-");
    QString user = QStringLiteral("-");
    QString reference = QStringLiteral("-");
    if (baseline.lastChange) {
        const Mention& last = *baseline.lastChange;
        // Passing the three texts in one arg call fills the places in a single pass, so a percent
        // sign inside a value is not taken for another place.
        change = QStringLiteral("%1 %2 %3")
                     .arg(last.operation, localDate(last), resultName(baseline.lastChangeResult));
        // The mark follows the result within the same cell, as in "failed (state unknown)"; CSV
        // and JSON give it a field of its own.
        if (baseline.stateUnknown) {
            change += QStringLiteral(" (state unknown)");
        }
        user = orDash(last.user);
        reference = orDash(last.change);
    }
    return {baseline.mac,
            orDash(baseline.valueOf("kernel")),
            orDash(baseline.valueOf("main")),
            orDash(baseline.valueOf("base")),
            orDash(baseline.valueOf("node")),
            orDash(baseline.valueOf("ip")),
            orDash(baseline.valueOf("mask")),
            orDash(baseline.valueOf("gateway")),
            baseline.lastSeen.isEmpty() ? QStringLiteral("-") : localTimeText(baseline.lastSeen),
            change,
            user,
            reference};
}

QByteArray baselinesTable(const std::vector<Baseline>& baselines) {
    std::vector<QStringList> rows;
    for (const Baseline& baseline : baselines) {
        rows.push_back(baselineRow(baseline));
    }
    return textTable(baselineHeader(), rows);
}

namespace {
QJsonObject baselineObject(const Baseline& baseline) {
    QJsonObject values;
    // Each value carries the operation that "since" refers to, so a reader can trace where it came
    // from. Only the values the baseline holds are written; a missing one has no key.
    for (const auto& [key, held] : baseline.values) {
        values.insert(key,
                      QJsonObject{{QStringLiteral("value"), held.value},
                                  {QStringLiteral("since"), held.since.time},
                                  {QStringLiteral("since_operation"), held.since.operation},
                                  {QStringLiteral("since_operation_id"), held.since.operationId}});
    }
    QJsonObject object{{QStringLiteral("mac"), baseline.mac},
                       {QStringLiteral("values"), values},
                       {QStringLiteral("last_seen"), baseline.lastSeen},
                       {QStringLiteral("state_unknown"), baseline.stateUnknown}};
    // Without a known change the whole "last_change" key is left out, instead of an object with
    // empty fields.
    if (baseline.lastChange) {
        const Mention& last = *baseline.lastChange;
        object.insert(
            QStringLiteral("last_change"),
            QJsonObject{{QStringLiteral("operation_id"), last.operationId},
                        {QStringLiteral("operation"), last.operation},
                        {QStringLiteral("time"), last.time},
                        {QStringLiteral("user"), last.user},
                        {QStringLiteral("change"), last.change},
                        {QStringLiteral("result"), resultName(baseline.lastChangeResult)}});
    }
    return object;
}
}  // namespace

QByteArray baselinesCsv(const std::vector<Baseline>& baselines) {
    QByteArray csv =
        csvLine({QStringLiteral("mac"), QStringLiteral("kernel"), QStringLiteral("main"),
                 QStringLiteral("base"), QStringLiteral("node"), QStringLiteral("ip"),
                 QStringLiteral("mask"), QStringLiteral("gateway"), QStringLiteral("last_seen_utc"),
                 QStringLiteral("last_change_operation"), QStringLiteral("last_change_utc"),
                 QStringLiteral("last_change_result"), QStringLiteral("last_change_user"),
                 QStringLiteral("last_change_reference"), QStringLiteral("state_unknown")});
    for (const Baseline& b : baselines) {
        // An empty Mention stands in when there is no change, which leaves its columns empty. The
        // result is not part of it and needs its own test below, or a change that never took place
        // would be given a result.
        const Mention last = b.lastChange.value_or(Mention{});
        csv += csvLine(
            {b.mac, b.valueOf("kernel"), b.valueOf("main"), b.valueOf("base"), b.valueOf("node"),
             b.valueOf("ip"), b.valueOf("mask"), b.valueOf("gateway"), b.lastSeen, last.operation,
             last.time, b.lastChange ? resultName(b.lastChangeResult) : QString(), last.user,
             last.change, b.stateUnknown ? QStringLiteral("yes") : QStringLiteral("no")});
    }
    return csv;
}

// An empty list still gives a valid document, an empty array, so a script can parse the output
// either way.
QByteArray baselinesJson(const std::vector<Baseline>& baselines) {
    QJsonArray array;
    for (const Baseline& baseline : baselines) {
        array.append(baselineObject(baseline));
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

}  // namespace history
