/*
 * Checks the JSON form of a settings read: one object on one line, with null for what has no
 * value. Most of the work goes through a simulated RTU in the same process: a test sets its values
 * and faults, ReadCurrentSettings reads them, and readoutJson turns the result into text. Two
 * tests go through the command line, one with a port that cannot open and one with the simulator
 * as a separate process. Faults are placed by request number, so they must be set before the read
 * starts.
 */
#include <gtest/gtest.h>

#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <array>
#include <map>
#include <string>

#include "cli/CommandLine.h"
#include "cli/ReadoutJson.h"
#include "operations/ReadCurrentSettings.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"
#include "testsupport/SimRig.h"

namespace {
// Reads the rig's RTU and parses the text, after checking its shape: the single newline is the
// last character. Text that does not parse comes back as an empty object.
QJsonObject readJson(SimRig& rig) {
    const QByteArray text = readoutJson(ReadCurrentSettings(rig.op()));
    EXPECT_TRUE(text.endsWith("}\n"));
    EXPECT_EQ(text.count('\n'), 1);
    return QJsonDocument::fromJson(text).object();
}
}  // namespace

TEST(ReadoutJson, PlainForms) {
    SimRig rig;
    // The bytes 0x00 and 0x0F show that a leading zero is kept, and 0xA0 and 0xFF that the hex
    // digits are capitals.
    rig.rtu.setMacAddress({0x00, 0xA0, 0x0F, 0xFF, 0x80, 0x7E});
    rig.rtu.setNetwork({10, 0, 0, 1}, {255, 255, 255, 0}, {192, 168, 100, 254});
    rig.rtu.setNodeAddress(150);
    // Versions are printed as hex digits: 0x01 and 0x38 give "01.38", not "1.56".
    rig.rtu.setMainVersion(0x01, 0x38);
    rig.rtu.setKernelVersion(0x01, 0x20);
    rig.rtu.setBaseType(0x01, 0x00);  // 0x01 at the address: eight slots
    const QJsonObject object = readJson(rig);
    const QJsonObject expected{{"complete", true},
                               {"macAddress", "00:A0:0F:FF:80:7E"},
                               {"kernelVersion", "01.20"},
                               {"mainVersion", "01.38"},
                               {"baseType", "8 Slot Base"},
                               {"ipAddress", "10.0.0.1"},
                               {"subnetMask", "255.255.255.0"},
                               {"defaultGateway", "192.168.100.254"},
                               {"nodeAddress", 150}};
    // QJsonObject sorts its keys, so the order in `expected` does not matter. Comparing the texts
    // makes a failure print both objects.
    EXPECT_EQ(QJsonDocument(object).toJson().toStdString(),
              QJsonDocument(expected).toJson().toStdString());
}

TEST(ReadoutJson, SwitchesGiveNullAndAFailedReadGivesNothing) {
    SimRig rig;
    rig.rtu.setNodeAddress(0xFF);
    EXPECT_TRUE(readJson(rig)["nodeAddress"].isNull());

    SimRig silent;
    // Request numbers start at 1, so this RTU does not answer even the first one.
    silent.rtu.faults().silentFrom = 1;
    const QJsonObject object = readJson(silent);
    // The default is true, so a missing "complete" fails this check just as a true one does.
    EXPECT_FALSE(object["complete"].toBool(true));
    // On a const object a missing key gives undefined, not null, so these checks also require the
    // keys to be there.
    EXPECT_TRUE(object["mainVersion"].isNull());
    EXPECT_TRUE(object["macAddress"].isNull());
}

// The whole object, byte for byte, for reads that end in different places. A read that did not
// complete gives nothing, whatever it reached.
TEST(ReadoutJson, ExactObjects) {
    // Both arguments are pasted in as raw JSON: a base type needs its own quotes, and null goes in
    // bare. The keys stand in alphabetical order because QJsonObject writes them so.
    const auto completed = [](const std::string& baseType, const std::string& node) {
        return R"({"baseType":)" + baseType +
               R"(,"complete":true,"defaultGateway":"10.0.100.254","ipAddress":"10.0.0.1",)"
               R"("kernelVersion":"01.20","macAddress":"00:60:35:0A:0B:0C","mainVersion":"01.38",)"
               R"("nodeAddress":)" +
               node + R"(,"subnetMask":"255.255.0.0"})" + "\n";
    };
    const std::string nothing =
        R"({"baseType":null,"complete":false,"defaultGateway":null,"ipAddress":null,)"
        R"("kernelVersion":null,"macAddress":null,"mainVersion":null,"nodeAddress":null,)"
        R"("subnetMask":null})"
        "\n";
    // Request numbers, 25 apart (3, 28, 53, 78), whose answers come with a wrong first byte. One
    // fault for each attempt makes the whole read fail.
    const std::map<int, RtuFault> garbledMacWord{{3, RtuFault::WrongFirstByte},
                                                 {28, RtuFault::WrongFirstByte},
                                                 {53, RtuFault::WrongFirstByte},
                                                 {78, RtuFault::WrongFirstByte}};
    const struct {
        const char* name;
        std::uint8_t node;
        std::array<std::uint8_t, 2> baseType;
        std::map<int, RtuFault> faults;
        // The first request left unanswered; 0 means that the RTU does not fall silent.
        int silentFrom;
        std::string json;
    } cases[] = {
        {"AllRead", 150, {0xFF, 0xFF}, {}, 0, completed(R"("4 Slot Base")", "150")},
        {"RotarySwitches", 99, {0x01, 0x00}, {}, 0, completed(R"("8 Slot Base")", "null")},
        {"UnknownBaseType", 254, {0x00, 0x01}, {}, 0, completed("null", "254")},
        {"SilentAfterTheKernelVersion", 150, {0xFF, 0xFF}, {}, 9, nothing},
        {"GarbledMacWordEveryAttempt", 150, {0xFF, 0xFF}, garbledMacWord, 0, nothing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case starts the request count afresh, so no fault carries over.
        SimRig rig;
        rig.rtu.setMacAddress({0x00, 0x60, 0x35, 0x0A, 0x0B, 0x0C});
        rig.rtu.setNetwork({10, 0, 0, 1}, {255, 255, 0, 0}, {10, 0, 100, 254});
        rig.rtu.setNodeAddress(c.node);
        rig.rtu.setBaseType(c.baseType[0], c.baseType[1]);
        rig.rtu.faults().atRequest = c.faults;
        rig.rtu.faults().silentFrom = c.silentFrom;
        EXPECT_EQ(readoutJson(ReadCurrentSettings(rig.op())).toStdString(), c.json);
    }
}

TEST(ReadoutJson, APortThatDoesNotOpenStillGivesAnObject) {
    QTemporaryDir folder;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    EXPECT_EQ(runCommandLine({"--port", folder.filePath("no-such-device"), "--log",
                              folder.filePath("LogFile.txt"), "read", "--json"},
                             out, err),
              1);
    // The stream stands at its end after the command has written, so it must go back before it is
    // read.
    std::rewind(out);
    char buffer[512] = {};
    // Reads at most 511 bytes. The object with nothing read, as in ExactObjects, takes 169 with
    // its newline. A longer output would be cut, fail to parse and fail the checks below.
    const std::size_t n = std::fread(buffer, 1, sizeof buffer - 1, out);
    std::fclose(out);
    std::fclose(err);
    const QJsonObject object = QJsonDocument::fromJson(QByteArray(buffer, qsizetype(n))).object();
    EXPECT_FALSE(object.value("complete").toBool(true));
    EXPECT_TRUE(object.value("macAddress").isNull());
}

TEST(ReadoutJson, CommandLinePrintsOnlyTheObjectOnStandardOutput) {
    REQUIRE_PTY();
    SimProcess sim({"--mac", "00:A0:0F:FF:80:7E", "--node", "200", "--main-version", "0141"});
    ASSERT_FALSE(sim.devicePath().isEmpty()) << sim.failure().toStdString();
    QTemporaryDir folder;
    const ProgramRun run = runCli(
        {"--port", sim.devicePath(), "--log", folder.filePath("LogFile.txt"), "read", "--json"});
    EXPECT_EQ(run.exitCode, 0) << run.failure.toStdString();
    // The whole of standard output is parsed, and anything after the object would make the parse
    // fail. The status line is therefore expected on standard error.
    const QJsonObject object = QJsonDocument::fromJson(run.outBytes).object();
    EXPECT_EQ(object["macAddress"].toString(), "00:A0:0F:FF:80:7E");
    EXPECT_EQ(object["mainVersion"].toString(), "01.41");
    EXPECT_EQ(object["nodeAddress"].toInt(), 200);
    EXPECT_TRUE(run.errBytes.contains("status green Complete\n"));
}
