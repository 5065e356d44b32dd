#pragma once

#include <QString>
#include <QStringList>
#include <atomic>
#include <thread>
#include <vector>

#include "rig/Files.h"
#include "rig/Processes.h"
#include "rig/Table.h"

// Upgrades through a front end against the simulator, and series of them paced at the line
// rate beside the bare client.

enum class FrontEnd { CommandLine, Window };

const char* frontEndName(FrontEnd frontEnd);

// Where brevantor-update is (see setProgramFolder).
QString commandLineProgram();

// brevantor-update on a device with its log at logPath; the command and its arguments follow.
QStringList commandLineTool(const QString& device, const QString& logPath);

struct UpgradeRun {
    ChildRun tool;
    LogFigures log;
    double simCpuSeconds = 0;
};

// One upgrade of `file` through a front end against a simulator started with simOptions; its
// log and output are kept in workFolder under tag.
UpgradeRun runUpgrade(FrontEnd frontEnd, const UpgradeFile& file, const QStringList& simOptions,
                      const QString& workFolder, const QString& tag,
                      const QStringList& toolOptions = {});

// The simulator paced at the line rate, with its own busy wait before each byte only when the
// machine is kept awake anyway.
QStringList pacedSimulator(bool awake, const QStringList& extra = {});

// What a series of paced runs varies: the simulator, the tool's options and so the frames.
struct Setting {
    QString label;  // in the row names and file names
    QStringList simOptions;
    QStringList toolOptions;
    int expectedExchanges = 0;
};

// One paced upgrade, added to the samples; the path of its log.
QString measurePaced(FrontEnd frontEnd, const UpgradeFile& file, const Setting& setting, int index,
                     const QString& workFolder, Samples& samples);

// The same exchanges from a client that costs nothing, added to the samples.
void measureFloor(const std::vector<Exchange>& exchanges, double wireSeconds,
                  const QStringList& simOptions, int index, Samples& samples);

// On a virtual machine a halted CPU wakes only when the host gets round to it: with nothing
// else running, every wake-up on the path of an exchange (timer, pseudo-terminal, process) can
// cost a millisecond, and the cost of leaving the halt is charged as CPU time to whichever
// process was woken. The bare client's row shows it: a client that does nothing pays it too.
// Spinners under SCHED_IDLE keep the CPUs from halting, as idle=poll or a machine with other
// work would; the scheduler runs them only when nothing else wants the CPU.
class KeepCpusAwake {
public:
    explicit KeepCpusAwake(bool enabled);
    ~KeepCpusAwake();
    KeepCpusAwake(const KeepCpusAwake&) = delete;
    KeepCpusAwake& operator=(const KeepCpusAwake&) = delete;

private:
    std::atomic<bool> m_stop{false};
    std::vector<std::thread> m_threads;
};

// Paced runs of the front ends and the bare client take turns, so that a change in what else
// the machine does touches all of them alike; the bare client replays the frames of the
// first run through the same simulator. The rows of the front ends, then the bare client's.
std::vector<Row> pacedSeries(const std::vector<FrontEnd>& frontEnds, const UpgradeFile& file,
                             const Setting& setting, const QString& rowSuffix, int runs,
                             const QString& work);
