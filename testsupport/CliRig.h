#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"

// The command line of this build against the simulator program on a pseudo-terminal, with a
// folder of the test's own for the simulator's flash image, the diagnostic log and the service
// history. The command line runs on the machine's own time, so a loaded machine may make it try
// again: what a test asserts is the outcome (exit status, last status, the RTU's flash), never
// how many tries it took. Retries are the in-process tests' business, on virtual time.
struct CliRig {
    // The simulator keeps its flash in imagePath(), written when it stops.
    explicit CliRig(const QStringList& simArguments = {});

    // The program with --port, --log and --history of this rig before `command`.
    QStringList arguments(const QStringList& command) const;
    ProgramRun run(const QStringList& command) const;
    // With the rig's service history alone: history, baseline, batch, trust.
    ProgramRun offline(const QStringList& command) const;

    // Stops the simulator: its flash as it saves it at exit.
    QByteArray flash();
    QByteArray log() const;
    // The command byte of every frame the last run sent, from its log.
    QStringList commandsLogged() const;

    QString at(const QString& name) const { return folder.filePath(name); }
    QString logPath() const { return at(QStringLiteral("LogFile.txt")); }
    QString imagePath() const { return at(QStringLiteral("rtu.img")); }
    QString historyPath() const { return at(QStringLiteral("ServiceHistory.sqlite")); }

    QTemporaryDir folder;
    SimProcess sim;
};
