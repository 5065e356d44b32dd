/*
 * Feeds bad upgrade files to UpgradeFirmware and unwritable log paths to ReadCurrentSettings, both
 * against a simulated RTU. Each case holds a function that is given the test's temporary folder
 * and returns the path to use, so nothing is written until its test runs. A bad file has to stop
 * the operation before a byte reaches the port or the log. A bad log must not stop the readout,
 * only add one warning per operation.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <functional>

#include "operations/ReadCurrentSettings.h"
#include "operations/UpgradeFirmware.h"
#include "testsupport/H86.h"
#include "testsupport/ReadPermission.h"
#include "testsupport/SimRig.h"

// Inputs the operator or the workstation can get wrong: upgrade files that are not upgrade
// files, and a diagnostic log that cannot be written.

using Status = RecordingEvents::Stage;

namespace {

// Sound content for the cases that spoil something else, such as size or permissions, so that the
// content is not what draws the warning.
QByteArray goodFile() {
    return h86::header() + h86::segment(0x2000) +
           h86::dataRecords(QByteArray::fromHex("0102030405060708090A0B0C0D0E0F10"), 0, 4);
}

struct BadFile {
    const char* name;
    // Makes the file in the folder and returns the path to type into Text1.
    std::function<QString(const QString& folder)> make;
    const char* told;  // part of the one warning
    bool needsUnprivileged = false;
};

// GoogleTest finds this by argument type and prints the case name in a failure instead of the raw
// bytes of the struct.
void PrintTo(const BadFile& file, std::ostream* os) {
    *os << file.name;
}

QString writeFile(const QString& folder, const QByteArray& content) {
    return h86::write(folder, QStringLiteral("main.h86"), content);
}

const std::vector<BadFile> kBadFiles{
    {"EmptyFile", [](const QString& folder) { return writeFile(folder, {}); }, "empty"},
    {"HeaderOnly", [](const QString& folder) { return writeFile(folder, h86::header()); },
     "no record line"},
    {"BinaryGarbage",
     [](const QString& folder) {
         // The fixed seed gives the same 65,536 bytes on every run, so a failure can be repeated.
         QRandomGenerator generator(86);
         QByteArray garbage(64 * 1024, Qt::Uninitialized);
         for (char& byte : garbage) {
             byte = char(generator.bounded(256));
         }
         // Whatever the generator gave, the file starts with a zero byte and so never with text.
         garbage[0] = '\0';
         return writeFile(folder, garbage);
     },
     "Wrong File Type"},
    {"HundredMegabytes",
     [](const QString& folder) {
         // The file starts as a good one and is then stretched to 104,857,600 bytes, which leaves
         // its size as the thing to refuse.
         const QString path = writeFile(folder, goodFile());
         // Sparse: the size is there, the blocks are not.
         QFile(path).resize(100LL * 1024 * 1024);
         return path;
     },
     "larger than"},
    {"LinesOfHundredThousandCharacters",
     [](const QString& folder) {
         QByteArray content = h86::header();
         for (int i = 0; i < 20; ++i) {
             content += QByteArray(100'000, 'Z') + "\r\n";
         }
         return writeFile(folder, content);
     },
     "Line 2"},
    {"HundredThousandHexDigitsOnALine",
     [](const QString& folder) {
         // The colon and 99,999 digits make 100,000 characters before the line end; unlike the Z
         // lines, this one opens like a record.
         return writeFile(folder, h86::header() + ':' + QByteArray(99'999, 'F') + "\r\n");
     },
     "Line 2"},
    {"MissingFile", [](const QString& folder) { return QDir(folder).filePath("absent.h86"); },
     "does not exist"},
    {"FolderInsteadOfFile",
     [](const QString& folder) {
         // The folder carries the extension of an upgrade file, so its name alone does not give it
         // away.
         QDir(folder).mkdir(QStringLiteral("firmware.h86"));
         return QDir(folder).filePath(QStringLiteral("firmware.h86"));
     },
     "folder"},
    {"NoReadPermission",
     [](const QString& folder) {
         const QString path = writeFile(folder, goodFile());
         // Done after writing, as the content has to be there first. An account such as root reads
         // the file anyway, hence the flag that lets the test skip.
         QFile::setPermissions(path, QFileDevice::WriteOwner);
         return path;
     },
     "cannot be opened", true},
};

class BadUpgradeFile : public testing::TestWithParam<BadFile> {};

TEST_P(BadUpgradeFile, OneWarningAndNothingSent) {
    const BadFile& bad = GetParam();
    if (bad.needsUnprivileged && !readPermissionBinds()) {
        GTEST_SKIP() << "a file without read permission is read all the same here";
    }
    SimRig rig;
    EXPECT_FALSE(UpgradeFirmware(rig.op(), bad.make(rig.folder.path())));

    // ASSERT ends the test here when there is no warning, since warnings[0] below would be out of
    // range.
    ASSERT_EQ(rig.events.warnings.size(), 1) << rig.events.warnings.join('|').toStdString();
    EXPECT_TRUE(rig.events.warnings[0].contains(QLatin1String(bad.told)))
        << rig.events.warnings[0].toStdString();
    EXPECT_TRUE(rig.requests().empty());
    EXPECT_TRUE(rig.port.written().isEmpty());
    EXPECT_TRUE(rig.logLines().isEmpty());
    EXPECT_EQ(rig.events.lastStage(), (Status{upgrade::kUpgradeFailed, Colour::Red}));
    EXPECT_FALSE(rig.log.isOpen());
    EXPECT_FALSE(rig.log.isOpen());
    EXPECT_EQ(rig.rtu.flashChanges(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, BadUpgradeFile, testing::ValuesIn(kBadFiles),
                         [](const testing::TestParamInfo<BadFile>& info) {
                             return std::string(info.param.name);
                         });

// The world of an operation whose diagnostic log lives where it cannot be written.
struct LogTroubleRig {
    // Members are built in the order they are declared: the port takes the RTU and clock, the
    // session takes the port, and log binds to the session, so keep that order. The lambda holds
    // this, so the rig must not be copied or moved.
    explicit LogTroubleRig(const QString& logPath)
        : session(port, clock, logPath, [this](const QString& text) { events.warn(text); }) {
        port.open();
    }
    DeviceSession::Operation op() { return DeviceSession::Operation(session, events); }
    RtuModel rtu;
    VirtualClock clock;
    SimPort port{rtu, clock};
    RecordingEvents events;
    DeviceSession session;
    const DiagnosticLog& log = session.log();
};

struct BadLog {
    const char* name;
    std::function<QString(const QString& folder)> path;
};

void PrintTo(const BadLog& log, std::ostream* os) {
    *os << log.name;
}

const std::vector<BadLog> kBadLogs{
    {"FolderMissing",
     [](const QString& folder) { return QDir(folder).filePath("missing/LogFile.txt"); }},
    {"DiskFull", [](const QString&) { return QStringLiteral("/dev/full"); }},
};

class UnwritableLog : public testing::TestWithParam<BadLog> {};

TEST_P(UnwritableLog, ReadoutCompletesAndTheOperatorIsToldOncePerOperation) {
    QTemporaryDir folder;
    const QString path = GetParam().path(folder.path());
    // Linux has /dev/full, where every write fails for lack of space; systems without it skip the
    // case. The missing folder case does not depend on it.
    if (path.startsWith(QStringLiteral("/dev/")) && !QFile::exists(path)) {
        GTEST_SKIP() << path.toStdString() << " does not exist here";
    }
    LogTroubleRig rig(path);
    // Both runs share one rig, so the counts add up: 26 requests and one warning after the first
    // run, 52 and two after the second. A warning given once per session would fail the second
    // run.
    for (int run = 1; run <= 2; ++run) {
        SCOPED_TRACE(run);
        EXPECT_TRUE(ReadCurrentSettings(rig.op()).complete);
        EXPECT_EQ(rig.events.lastStage(), (Status{readout::kComplete, Colour::Green}));
        EXPECT_EQ(rig.rtu.requests().size(), 26u * run);  // thirteen words, each read twice
        EXPECT_EQ(rig.events.values.value(Field::MacAddress), QStringLiteral("00.60.35.12.34.56"));
        ASSERT_EQ(rig.events.warnings.size(), run) << rig.events.warnings.join('|').toStdString();
        EXPECT_TRUE(rig.events.warnings.last().contains(QDir::toNativeSeparators(path)))
            << rig.events.warnings.last().toStdString();
        EXPECT_FALSE(rig.log.isOpen());
        EXPECT_FALSE(rig.log.isOpen());
    }
}

INSTANTIATE_TEST_SUITE_P(Locations, UnwritableLog, testing::ValuesIn(kBadLogs),
                         [](const testing::TestParamInfo<BadLog>& info) {
                             return std::string(info.param.name);
                         });

}  // namespace
