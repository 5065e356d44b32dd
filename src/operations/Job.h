#pragma once

#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <functional>

#include "history/Event.h"
#include "operations/OperationContext.h"

// One operation as a front end asks for it: which it is, what the operator gave it, the work
// order it belongs to, and the work itself. The session that runs it puts it on the record.
struct Job {
    using Work = std::function<bool(const OperationContext&)>;

    history::Operation operation = history::Operation::Read;
    // What the operator asked, by the operation's own keys ("file", "node", "ip", ...).
    QJsonObject inputs;
    // The work order; empty when none was given.
    QString change;
    // An upgrade file's approval, as checked before the job was made.
    QJsonObject approval;
    // Said before the first frame, and no reason for a failure: an unapproved file, say.
    QStringList warnings;
    // Why the job must not send a single frame, decided before it was made; empty to go on.
    QString refusal;
    // Whether a failed job whose line gave nothing says so; a diagnosis names it itself.
    bool showLineTrouble = true;
    Work work;
};
