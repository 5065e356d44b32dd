/*
 * Prepares the console and Qt, runs the command line and ends the process with its status.
 */
#include <QCoreApplication>
#include <cstdio>

#include "Version.h"
#include "cli/CommandLine.h"
#include "cli/ProcessEnd.h"
#include "cli/Utf8Console.h"

int main(int argc, char** argv) {
    int status = 0;
    {
        const Utf8Console console;
        QCoreApplication app(argc, argv);
        QCoreApplication::setOrganizationName(QString::fromLatin1(kOrganizationName));
        QCoreApplication::setApplicationName(QString::fromLatin1(kApplicationName));
        QCoreApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));
        QStringList args = QCoreApplication::arguments();
        args.removeFirst();
        status = runCommandLine(args, stdout, stderr);
    }
    // Called after the block, since it does not return: inside, the destructors of `app` and
    // `console` would be skipped.
    endProcess(status);
}
