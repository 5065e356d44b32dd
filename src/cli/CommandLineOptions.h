#pragma once

#include <QString>
#include <QStringList>

#include "operations/BackupFirmware.h"
#include "operations/UpgradeFirmware.h"

enum class CliCommand {
    Read,
    Upgrade,
    Verify,
    NodeAddress,
    IpAddress,
    RestoreConfig,
    Backup,
    Check,
    Ports,
    Diagnose,
    Batch
};

struct RestoreOptions {
    QString from;
    int line = 0;  // 0: the last
    bool force = false;
};

// What one run of the command line is asked to do. The texts are the operator's own, still to
// be judged by the operation that takes them.
struct CliRequest {
    CliCommand command = CliCommand::Read;
    QString device;   // empty: what Com 1 maps to
    QString logPath;  // empty: beside the window's log
    int blockSize = upgrading::kOneFramePerRecord;
    bool json = false;         // read, check, diagnose
    bool ifDifferent = false;  // upgrade
    QString file;              // upgrade, verify, check, backup; batch: the job
    QString nodeAddress;
    QString ip;
    QString subNetMask;
    QString defaultGateway;
    RestoreOptions restore;
    backing_up::Range range;  // backup
    QString records;          // batch: empty beside the job file
    bool all = false;         // batch
};

struct ParsedCommandLine {
    enum class Outcome { Run, Help, Version, UsageError };
    Outcome outcome = Outcome::UsageError;
    CliRequest request;  // for Run
    QString error;       // for UsageError, without the usage text
};

// The arguments without the program's name. Help and version win over any fault beside them.
ParsedCommandLine parseCommandLine(const QStringList& arguments);

QString commandLineUsage();
