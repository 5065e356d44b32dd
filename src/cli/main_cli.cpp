#include <QCoreApplication>
#include <cstdio>

#include "cli/CommandLine.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brevantor"));
    QCoreApplication::setApplicationName(QStringLiteral("Brevantor System Update Tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("2.0"));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return runCommandLine(args, stdout, stderr);
}
