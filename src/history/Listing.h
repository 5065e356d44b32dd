#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "history/Baseline.h"
#include "history/Store.h"

// The service history as people and programs read it: a table, CSV for a spreadsheet, JSON for
// a script, and every field of one operation. The window's tables show the same columns.
namespace history {

// A --since or --until bound: "2026-11-02" (local; the whole day counts, so --until takes the
// day in) or "2026-11-02T14:30" (local, seconds allowed). Nothing for any other text.
std::optional<QDateTime> dateBound(const QString& text, bool until);

// "fw.h86 (01.42)", "node 150", "IP 10.1.2.30 mask 255.255.255.0 gateway 10.1.2.1".
QString whatText(const OperationRecord& record);
// The event's UTC time in the local time of this computer, with its offset from UTC:
// "2026-11-02 14:30:05 +01:00".
QString localTimeText(const QString& utc);

QStringList operationHeader();
QStringList operationRow(const OperationRecord& record);
QByteArray operationsTable(const std::vector<OperationRecord>& records);
QByteArray operationsCsv(const std::vector<OperationRecord>& records);
QByteArray operationsJson(const std::vector<OperationRecord>& records);
// Every field of the operation and of each of its events, one "name: value" a line, control
// characters escaped.
QByteArray operationText(const OperationRecord& record, const std::vector<QJsonObject>& events);

QStringList baselineHeader();
QStringList baselineRow(const Baseline& baseline);
QByteArray baselinesTable(const std::vector<Baseline>& baselines);
QByteArray baselinesCsv(const std::vector<Baseline>& baselines);
QByteArray baselinesJson(const std::vector<Baseline>& baselines);

// One CSV line (RFC 4180): fields with a comma, a quote or a line end quoted, quotes doubled. A
// field that a spreadsheet would take for a formula (it begins with =, +, -, @, a tab or a
// carriage return) gets a leading single quote, so that it stays text. Every CSV the tool
// writes is written through this.
QByteArray csvLine(const QStringList& fields);
// Columns padded to their widest field, two blanks apart; control characters escaped.
QByteArray textTable(const QStringList& header, const std::vector<QStringList>& rows);
// Control characters (C0, DEL, C1) as "\x1b", so that a terminal shows what a record holds
// instead of obeying it.
QString escapedControls(const QString& text);

}  // namespace history
