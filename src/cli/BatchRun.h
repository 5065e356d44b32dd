#pragma once

#include <QString>
#include <cstdio>
#include <functional>
#include <memory>

#include "cli/BatchJob.h"
#include "link/Clock.h"
#include "link/SerialPort.h"
#include "link/Session.h"
#include "operations/UpgradeFirmware.h"

// brevantor-update batch: every unit of a checked job worked on at once, one worker thread per
// port, each with its own port, log and recovery file.
namespace batch {

// What one unit's worker talks through. Made on the worker's thread and used only there.
struct UnitWire {
    std::unique_ptr<SerialPort> port;  // opened as port 1
    std::shared_ptr<const Clock> clock;
    Session session;  // the unit's own device and diagnostic log
};

// Where the bench's devices come from: the system's, or simulated ones in the tests.
struct Bench {
    DeviceExists deviceExists;
    std::function<UnitWire(const QString& device)> wire;
};

// Serial devices by path, each logging to LogFile-DEVICE.txt as the single commands do.
Bench systemBench();

struct BatchOptions {
    QString jobPath;
    QString recordsPath;  // empty: beside the job file
    bool all = false;     // redo every row, not only those not done on the same RTU as they are
    int blockSize = upgrade::kOneFramePerRecord;
    QString historyPath;  // the service history every unit writes to
    QString change;       // the work order of rows without one of their own
    // A release's sha256sum list for every row's file (empty: each file's own beside it), and
    // whether every file must be approved.
    QString sums;
    bool requireApproval = false;
};

inline constexpr int kAllComplete = 0;
inline constexpr int kSomeFailed = 1;
inline constexpr int kJobRefused = 2;

// Checks the job, works on its units and prints their summary. Returns kAllComplete,
// kSomeFailed or kJobRefused; a refused job opens no port.
int runBatch(const BatchOptions& options, const Bench& bench, std::FILE* out, std::FILE* err);

}  // namespace batch
