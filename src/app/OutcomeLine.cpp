/*
 * Words the short texts that say how an operation ended and how old a shown value is. Both use the
 * same clock form, so times in the outcome line and in a box's tip can be compared at sight.
 */
#include "OutcomeLine.h"

namespace {
// Batch takes the return after the switch, as would a value that has no case.
QString operationTitle(history::Operation operation) {
    switch (operation) {
        case history::Operation::Read:
            return QStringLiteral("Read");
        case history::Operation::Upgrade:
            return QStringLiteral("Upgrade");
        case history::Operation::Verify:
            return QStringLiteral("Verify");
        case history::Operation::NodeAddress:
            return QStringLiteral("Node address download");
        case history::Operation::IpAddress:
            return QStringLiteral("IP address download");
        case history::Operation::Restore:
            return QStringLiteral("Restore");
        case history::Operation::Backup:
            return QStringLiteral("Backup");
        case history::Operation::Diagnose:
            return QStringLiteral("Diagnosis");
        case history::Operation::Batch:
            break;
    }
    return QStringLiteral("Batch");
}

QString clockText(const QTime& time) {
    // Hours run from 00 to 23; an invalid time gives an empty text.
    return time.toString(QStringLiteral("HH:mm"));
}
}  // namespace

QString outcomeText(const Ended& ended) {
    const QString which = ended.mac.isEmpty() ? QStringLiteral("on ") + ended.device
                                              : QStringLiteral("of ") + ended.mac;
    // The four texts are filled in by one call, so a percent sign followed by a digit in a device
    // name is not taken for a placeholder.
    QString text = QStringLiteral("%1 %2 %3 at %4")
                       .arg(operationTitle(ended.operation), which,
                            ended.complete ? QStringLiteral("complete") : QStringLiteral("failed"),
                            clockText(ended.at));
    // A failed operation leaves the main version out even if it is known.
    if (ended.complete && !ended.main.isEmpty()) {
        text += QStringLiteral(", main ") + ended.main;
    }
    return text;
}

QString readAtText(const QTime& readAt, const QTime& failedAt) {
    return QStringLiteral("Read at %1; the read at %2 failed.")
        .arg(clockText(readAt), clockText(failedAt));
}
