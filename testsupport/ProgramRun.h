#pragma once

#include <QByteArray>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

// A program run to its end as a child process: brevantor-update, the simulator's one-shot
// modes, the package's unpacked copies, helpers such as srec_cat. Tests judge what it did (exit
// status, output, files), never how long it took.
struct ProgramRun {
    int exitCode = -1;  // -1 when it did not start, crashed or had to be stopped
    QByteArray outBytes;
    QByteArray errBytes;
    QStringList out;  // the lines of each, blank lines left out
    QStringList err;
    QString failure;  // why there is no exit code
};

struct ProgramSetup {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QString workingDirectory;  // empty: the test's own
};

ProgramRun runProgram(const QString& program, const QStringList& arguments,
                      const ProgramSetup& setup = {});

// The command line of this build.
ProgramRun runCli(const QStringList& arguments, const ProgramSetup& setup = {});

// The programs of this build that tests start. Their paths are compiled into one file only, so
// that no other file's compilation depends on where the build is.
namespace programs {
QString commandLine();
QString simulator();
QString portHolder();  // holds a port open the way other serial programs do
}  // namespace programs
