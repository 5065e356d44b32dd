#pragma once

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

#include "link/LowLatency_linux.h"
#include "link/PortDiagnosis.h"

// What only Linux tells of a device: who holds it, and the USB adapter behind it.
namespace port_diagnosis {

// The lock file QSerialPort's QLockFile writes for a device: "LCK.." and the name below /dev
// with '/' as '_', in the first of its folders that has one.
QString lockFileName(const QString& device);
QStringList lockDirectories();
// A lock file of a live process other than this one: PID, program name, host, one a line.
std::optional<Holder> lockHolder(const QString& lockFile);
// Other processes with a descriptor open on the device, from /proc/PID/fd (Linux; only the
// processes this user may look into).
std::vector<Holder> descriptorHolders(const QString& device, const QString& procRoot = "/proc");

// The adapter behind an open device, from the system's serial port list and sysfs (Linux).
Adapter adapterOf(const QString& device, const low_latency::Outcome& lowLatency,
                  const low_latency::System& system);

}  // namespace port_diagnosis
