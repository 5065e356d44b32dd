#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>

#include "history/Listing.h"

namespace {
using namespace history;

// An operation as the store gives it back, with the texts an operator typed or a file named.
OperationRecord recordWith(const QString& change, const QString& offset) {
    const QJsonObject started{
        {"operation_id", "7d1e4b0c-0000-4000-8000-000000000001"},
        {"kind", "started"},
        {"time", "2026-12-18T06:16:05.000Z"},
        {"offset", offset},
        {"operation", "node-address"},
        {"inputs", QJsonObject{{"node", "150"}}},
        {"user", "ana"},
        {"change", change},
    };
    return {started, std::nullopt, std::nullopt};
}

// A spreadsheet runs a cell that begins with =, +, -, @, a tab or a carriage return; each
// such cell gets a leading quote, and nothing else changes.
TEST(ListingSafety, CsvCellsThatASpreadsheetWouldRunAreText) {
    struct Case {
        QString cell;
        QByteArray written;
    };
    const std::vector<Case> cases{
        {"=SUM(A1)", "'=SUM(A1)"},
        {"+05:30", "'+05:30"},
        {"-1", "'-1"},
        {"@x", "'@x"},
        {"\tx", "'\tx"},
        {"\rx", "\"'\rx\""},
        {"=A1,B1", "\"'=A1,B1\""},
        {"plain", "plain"},
        {"a=b", "a=b"},
        {"", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.cell.toStdString());
        EXPECT_EQ(csvLine({c.cell, QStringLiteral("end")}), c.written + ",end\r\n");
    }
}

// The listing's CSV goes through the same writer; its JSON keeps every text as it is.
TEST(ListingSafety, TheHistorysCsvIsNeutralisedAndItsJsonExact) {
    const QString change = QStringLiteral("=HYPERLINK(\"http://x\")");
    const std::vector<OperationRecord> records{recordWith(change, QStringLiteral("+05:30"))};
    const QList<QByteArray> lines = operationsCsv(records).split('\n');
    ASSERT_GE(lines.size(), 2);
    EXPECT_TRUE(lines[1].contains(",'+05:30,")) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(",\"'=HYPERLINK(\"\"http://x\"\")\",")) << lines[1].toStdString();

    const QJsonArray json = QJsonDocument::fromJson(operationsJson(records)).array();
    ASSERT_EQ(json.size(), 1);
    EXPECT_EQ(json[0].toObject().value("change").toString(), change);
    EXPECT_EQ(json[0].toObject().value("offset").toString(), QStringLiteral("+05:30"));
}

// What a terminal would obey is shown as text, in the table and in the one operation's fields.
TEST(ListingSafety, ControlCharactersInATableAreShownEscaped) {
    const QString change = QStringLiteral("WO-1\x1b[2J\x1b]0;owned\x07\u009b31m\x7f");
    const std::vector<OperationRecord> records{recordWith(change, QStringLiteral("+00:00"))};
    const QString table = QString::fromUtf8(operationsTable(records));
    EXPECT_TRUE(table.contains(QLatin1String("WO-1\\x1b[2J\\x1b]0;owned\\x07\\x9b31m\\x7f")))
        << table.toStdString();
    static const QRegularExpression controls(QStringLiteral("[\\x00-\\x09\\x0b-\\x1f\\x7f-\\x9f]"));
    EXPECT_FALSE(table.contains(controls));
    const QString shown = QString::fromUtf8(operationText(records[0], {records[0].started}));
    EXPECT_TRUE(shown.contains(QLatin1String("change: WO-1\\x1b[2J"))) << shown.toStdString();
    EXPECT_FALSE(shown.contains(controls));
    EXPECT_EQ(escapedControls(QStringLiteral("plain – text é")), QStringLiteral("plain – text é"));
}

// The table's times are local, and say their offset, so that they name one instant.
TEST(ListingSafety, TableTimesCarryTheirOffset) {
    const QString shown = localTimeText(QStringLiteral("2026-12-18T06:16:05.000Z"));
    static const QRegularExpression form(
        QStringLiteral("^(\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d) ([+-]\\d\\d:\\d\\d)$"));
    const QRegularExpressionMatch match = form.match(shown);
    ASSERT_TRUE(match.hasMatch()) << shown.toStdString();
    const QDateTime back =
        QDateTime::fromString(match.captured(1).replace(' ', 'T') + match.captured(2), Qt::ISODate);
    EXPECT_EQ(back.toUTC(), QDateTime(QDate(2026, 12, 18), QTime(6, 16, 5), Qt::UTC));
}

}  // namespace
