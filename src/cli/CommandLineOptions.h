#pragma once

#include <QString>
#include <QStringList>

#include "approval/Approval.h"
#include "history/Store.h"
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
    Batch,
    History,
    Baseline,
    Trust
};

// What "trust" is asked.
enum class TrustAction { Add, List, Remove };

// What "history" is asked: the listing, or one of its words.
enum class HistoryAction {
    List,
    Show,
    Export,
    Import,
    Verify,
    Key,
    TrustAdd,
    TrustList,
    TrustRemove
};

// The listings of the service history come as a table, one JSON array or CSV.
enum class ListingForm { Table, Json, Csv };

struct HistoryOptions {
    HistoryAction action = HistoryAction::List;
    QStringList files;  // export: one; import: one or more; trust add: the key file
    QString operationId;
    bool requireSignature = false;  // import --require-signature
    QString trustName;              // trust add --name
    QString keyId;                  // trust remove
    // The listing's filters, judged when parsed.
    history::Filter filter;
    ListingForm form = ListingForm::Table;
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
    QString device;       // empty: what Com 1 maps to
    QString logPath;      // empty: beside the window's log
    QString historyPath;  // empty: the per-user service history
    QString change;       // the work order of a change
    int blockSize = upgrade::kOneFramePerRecord;
    bool json = false;         // read, check, diagnose
    bool ifDifferent = false;  // upgrade
    QString file;              // upgrade, verify, check, backup; batch: the job
    QString nodeAddress;
    QString ip;
    QString subNetMask;
    QString defaultGateway;
    RestoreOptions restore;
    backup::Range range;     // backup
    QString records;         // batch: empty beside the job file
    bool all = false;        // batch
    HistoryOptions history;  // history, baseline (its form)
    // upgrade, verify, check, batch: where the file's approval comes from (--signature,
    // --sums), and whether the upgrade needs it (--require-approval; or the stored setting).
    approval::Sources approval;
    bool requireApproval = false;
    TrustAction trust = TrustAction::List;
    QString trustName;  // trust add --name
    QString keyId;      // trust remove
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
