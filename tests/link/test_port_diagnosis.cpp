/*
 * Checks the sentence shown when a port will not open, and the look at the device that precedes
 * it. The first test fills in DeviceState values by hand and passes them to openFailureText with
 * the error the port gave. The second lets probe look at a missing path and at a plain file in a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>
#include <functional>

#include "link/PortDiagnosis.h"
#include "testsupport/SimProcess.h"
#include "testsupport/SimRig.h"

using port_diagnosis::DeviceState;

// A port that will not open says why, in the diagnosis's words; a held one never speaks of
// permissions.
TEST(OpenFailureText, NamesTheCause) {
    const QString device = QStringLiteral("/dev/ttyUSB0");
    const QString lockError = QStringLiteral("Permission error while locking the device");
    DeviceState missing;
    DeviceState denied;
    denied.exists = denied.serial = true;
    denied.access = {true, false, QStringLiteral("dialout"), QStringLiteral("ana"), false};
    DeviceState held;
    held.exists = held.serial = true;
    held.busy = true;
    held.holders = {{812, QStringLiteral("minicom")}};
    // Same busy device with nobody named: the text must fall back to "another program" instead of
    // leaving a gap for the name and PID.
    DeviceState heldByNobodyKnown = held;
    heldByNobodyKnown.holders.clear();
    // Exists and is serial, but is neither busy nor given any access details, so the port's own
    // error must come through unchanged.
    DeviceState present;
    present.exists = present.serial = true;

    struct Case {
        const char* name;
        DeviceState state;
        QString portError;
        QString text;
    };
    // The denied case builds its expected text with port_access::advice, so it pins how error and
    // advice are joined, not the advice's wording. Both held cases pass an error about permission,
    // and the expected text drops it.
    const std::vector<Case> cases{
        {"missing", missing, "/dev/ttyUSB0: No such file or directory",
         "/dev/ttyUSB0: No such file or directory. Plug in the download cable, or choose the "
         "port it is on."},
        {"denied", denied, "Permission error while opening the device",
         "Permission error while opening the device. " +
             port_access::advice(device, denied.access)},
        {"held", held, lockError,
         "/dev/ttyUSB0 is held by minicom (PID 812): close that program, then try again."},
        {"held, holder unknown", heldByNobodyKnown, lockError,
         "/dev/ttyUSB0 is held by another program: close it, then try again."},
        {"other", present, "Input/output error", "Input/output error"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(port_diagnosis::openFailureText(device, c.portError, c.state), c.text);
    }
}

// A plain file exists without being a serial device, so exists alone must not be read as a usable
// port.
TEST(PortDiagnosis, ProbeOfAMissingDeviceAndOfAFile) {
    QTemporaryDir folder;
    const DeviceState missing = port_diagnosis::probe(folder.filePath(QStringLiteral("absent")));
    EXPECT_FALSE(missing.exists);
    const QString path = folder.filePath(QStringLiteral("plain"));
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const DeviceState plain = port_diagnosis::probe(path);
    EXPECT_TRUE(plain.exists);
    EXPECT_FALSE(plain.serial);
    EXPECT_FALSE(plain.busy);
}
