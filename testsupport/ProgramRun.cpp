/*
 * Runs a program as a child process, blocks until it ends and turns what happened into a
 * ProgramRun. Each run ends with either an exit code or a failure text, and the output is
 * collected in both cases. The paths of this build's programs come from macros, and runCli passes
 * one of them on to runProgram.
 */
#include "testsupport/ProgramRun.h"

#include <QProcess>
#include <chrono>

namespace {
// Only a guard against a program that hangs, as long as CTest gives a whole test: a sanitizer
// build on a loaded machine is slow, and no test may count on a time.
constexpr std::chrono::milliseconds kHangGuard{300'000};

// The text after a final newline is an empty part and is dropped too: "a\n\nb\n" gives "a" and
// "b".
QStringList lines(const QByteArray& bytes) {
    return QString::fromUtf8(bytes).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}
}  // namespace

ProgramRun runProgram(const QString& program, const QStringList& arguments,
                      const ProgramSetup& setup) {
    QProcess process;
    process.setProcessEnvironment(setup.environment);
    if (!setup.workingDirectory.isEmpty()) {
        process.setWorkingDirectory(setup.workingDirectory);
    }
    process.start(program, arguments);
    ProgramRun run;
    // False stands for a failed start as well as for a timeout, so the process error tells the two
    // apart.
    if (!process.waitForFinished(int(kHangGuard.count()))) {
        run.failure =
            process.error() == QProcess::FailedToStart
                ? process.errorString()
                : QStringLiteral("still running after %1 s").arg(kHangGuard.count() / 1000);
        process.kill();
        // Waits for the killed child to be gone before its output is read and `process` is
        // destroyed.
        process.waitForFinished();
    } else if (process.exitStatus() != QProcess::NormalExit) {
        run.failure = QStringLiteral("crashed: %1").arg(process.errorString());
    } else {
        run.exitCode = process.exitCode();
    }
    run.outBytes = process.readAllStandardOutput();
    run.errBytes = process.readAllStandardError();
    run.out = lines(run.outBytes);
    run.err = lines(run.errBytes);
    return run;
}

ProgramRun runCli(const QStringList& arguments, const ProgramSetup& setup) {
    return runProgram(programs::commandLine(), arguments, setup);
}

QString programs::commandLine() {
    return QStringLiteral(BREVANTOR_UPDATE_CLI);
}

QString programs::simulator() {
    return QStringLiteral(BREVANTOR_RTU_SIM);
}

QString programs::portHolder() {
    return QStringLiteral(BREVANTOR_PORT_HOLDER);
}
