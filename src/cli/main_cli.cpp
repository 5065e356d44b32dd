#include <QCoreApplication>
#include <cstdio>

#include "Version.h"
#include "cli/CommandLine.h"

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Brevantor"));
    QCoreApplication::setApplicationName(QStringLiteral("Brevantor System Update Tool"));
    QCoreApplication::setApplicationVersion(QString::fromLatin1(kProgramVersion));
    QStringList args = QCoreApplication::arguments();
    args.removeFirst();
    return runCommandLine(args, stdout, stderr);
}
