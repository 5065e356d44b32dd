/*
 * Runs the command line against a simulator process, both using files in one temporary folder, and
 * reads back what they left there.
 */
#include "testsupport/CliRig.h"

#include <gtest/gtest.h>

#include <QFile>

namespace {
QByteArray readFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
}  // namespace

// imagePath() needs folder, so folder must stay declared before sim.
CliRig::CliRig(const QStringList& simArguments)
    : sim(simArguments + QStringList{QStringLiteral("--image"), imagePath()}) {}

QStringList CliRig::arguments(const QStringList& command) const {
    return QStringList{QStringLiteral("--port"),    sim.devicePath(),
                       QStringLiteral("--log"),     logPath(),
                       QStringLiteral("--history"), historyPath()} +
           command;
}

ProgramRun CliRig::run(const QStringList& command) const {
    return runCli(arguments(command));
}

ProgramRun CliRig::offline(const QStringList& command) const {
    return runCli(QStringList{QStringLiteral("--history"), historyPath()} + command);
}

// The image is written at exit, so the stop comes first; after it no simulator is left to answer
// run().
QByteArray CliRig::flash() {
    EXPECT_EQ(sim.stop(), 0);
    return readFile(imagePath());
}

QByteArray CliRig::log() const {
    return readFile(logPath());
}

QStringList CliRig::commandsLogged() const {
    QStringList commands;
    for (const QByteArray& line : log().split('\n')) {
        if (line.startsWith("\"tx: ")) {
            // Skips the opening quote and the tx: mark, then takes the third field, or an empty
            // text if the line is shorter.
            commands << QString::fromLatin1(line.mid(5).split(' ').value(2));
        }
    }
    return commands;
}
