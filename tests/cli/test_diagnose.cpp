/*
 * Checks the port diagnosis, a chain of checks (device, permission, busy, open, answer, identity)
 * that stops at the first failure; the check that failed decides the class of trouble and the fix.
 * The earlier tests start from a healthy device state and a simulated RTU, spoil one of them where
 * needed, call diagnose::run and look at the result, its text or its JSON. The last two use no
 * port and hand ready-made observations to diagnose::judge, which draws the verdict from those
 * facts alone.
 */
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>

#include "operations/Diagnose.h"
#include "testsupport/SimRig.h"

using diagnose::Trouble;
using port_diagnosis::DeviceState;

namespace {
constexpr char kDevice[] = "/dev/ttyUSB0";

// A state that passes the first three checks. Only these two fields need setting; the others pass
// with their defaults.
DeviceState healthyDevice() {
    DeviceState state;
    state.exists = true;
    state.serial = true;
    return state;
}

// "name:ok" or "name:failed" for each check, in order.
QStringList checkList(const diagnose::Diagnosis& diagnosis) {
    QStringList list;
    for (const diagnose::Check& check : diagnosis.checks) {
        list << check.name + (check.ok ? QStringLiteral(":ok") : QStringLiteral(":failed"));
    }
    return list;
}
}  // namespace

// Every class from fake device states and the in-process simulator, with the checks that ran,
// what was sent, and the time the run took on the virtual clock.
TEST(Diagnose, EachCauseEndsInItsClass) {
    // Built from the same values that the permission case below puts in state.access. The two must
    // stay alike, or the expected fix no longer matches.
    const QString permissionAdvice = port_access::advice(
        kDevice, port_access::DeviceAccess{true, false, QStringLiteral("dialout"),
                                           QStringLiteral("ana"), false});
    struct Case {
        const char* name;
        // Spoils the healthy rig or device state before the run.
        std::function<void(SimRig&, DeviceState&)> setUp;
        Trouble trouble;
        QStringList checks;
        QString fix;
        int requests;    // frames the RTU received
        bool rtu;        // the RTU's values are reported
        QString detail;  // in the last check's detail
    };
    // As the chain stops at the first failure, each expected list is a run of passed checks with
    // at most one failed check at its end.
    const QStringList beforeOpen{"device:ok", "permission:ok", "busy:ok"};
    const QStringList throughOpen = beforeOpen + QStringList{"open:ok"};
    // The frame count is the tries for the answer plus 12 for the identity: 1 + 12 = 13 when
    // healthy, 2 + 12 = 14 when the first answer is lost. Cases that fail before the open check
    // expect 0, as nothing may be sent by then. Silence from request 4 on ends the run at 4
    // frames, so an identity read is not tried again; the RTU's values are still reported because
    // the answer check passed.
    const std::vector<Case> cases{
        {"healthy", [](SimRig&, DeviceState&) {}, Trouble::Ok,
         throughOpen + QStringList{"answer:ok", "identity:ok"}, diagnose::kOkFix, 1 + 2 * 6, true,
         "MAC 00:60:35:12:34:56, kernel 01.20, main 01.38, 8 Slot Base"},
        {"no device",
         [](SimRig&, DeviceState& state) { state.exists = false; },
         Trouble::NoDevice,
         {"device:failed"},
         port_diagnosis::kNoDeviceFix,
         0,
         false,
         "/dev/ttyUSB0 does not exist"},
        {"not a serial device",
         [](SimRig&, DeviceState& state) { state.serial = false; },
         Trouble::NoDevice,
         {"device:failed"},
         port_diagnosis::kNoDeviceFix,
         0,
         false,
         "not a serial device"},
        {"permission",
         [](SimRig&, DeviceState& state) {
             state.access = {true, false, QStringLiteral("dialout"), QStringLiteral("ana"), false};
         },
         Trouble::Permission,
         {"device:ok", "permission:failed"},
         permissionAdvice,
         0,
         false,
         "sudo adduser ana dialout"},
        {"busy",
         [](SimRig&, DeviceState& state) {
             state.busy = true;
             state.holders = {{4242, QStringLiteral("minicom")}};
         },
         Trouble::Busy,
         {"device:ok", "permission:ok", "busy:failed"},
         "/dev/ttyUSB0 is held by minicom (PID 4242): close that program, then try again.",
         0,
         false,
         "minicom (PID 4242)"},
        {"silent", [](SimRig& rig, DeviceState&) { rig.rtu.faults().silentFrom = 1; },
         Trouble::NoReply, throughOpen + QStringList{"answer:failed"}, rtu::kNoReplyFix,
         rtu::rules::kDiagnoseAnswerTries, false, "nothing came back"},
        {"garbled", [](SimRig& rig, DeviceState&) { rig.rtu.faults().garble = true; },
         Trouble::Garbled, throughOpen + QStringList{"answer:failed"}, rtu::kGarbledFix,
         rtu::rules::kDiagnoseAnswerTries, false, "no reply"},
        {"refused",
         [](SimRig& rig, DeviceState&) {
             // The refusals must cover each try for the answer. With more than two tries, the
             // third would get a proper reply and the case would no longer fail. A refusal is
             // classed as Garbled, not NoReply, since something did come back.
             rig.rtu.faults().atRequest = {{1, RtuFault::Refusal}, {2, RtuFault::Refusal}};
         },
         Trouble::Garbled, throughOpen + QStringList{"answer:failed"}, rtu::kGarbledFix,
         rtu::rules::kDiagnoseAnswerTries, false, "no reply"},
        {"silent after the answer",
         [](SimRig& rig, DeviceState&) { rig.rtu.faults().silentFrom = 4; }, Trouble::NoReply,
         throughOpen + QStringList{"answer:ok", "identity:failed"}, rtu::kNoReplyFix, 4, true,
         "MAC address"},
        {"the first answer lost",
         [](SimRig& rig, DeviceState&) { rig.rtu.faults().atRequest[1] = RtuFault::NoReply; },
         Trouble::Ok, throughOpen + QStringList{"answer:ok", "identity:ok"}, diagnose::kOkFix,
         2 + 2 * 6, true, "main 01.38"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        // Details and fixes quote the device name, so the simulated port must carry it.
        rig.port.setDeviceName(kDevice);
        DeviceState state = healthyDevice();
        c.setUp(rig, state);
        const auto start = rig.clock.now();
        const diagnose::Diagnosis diagnosis = diagnose::run(rig.session, rig.events, state);

        EXPECT_EQ(diagnosis.trouble, c.trouble);
        EXPECT_EQ(checkList(diagnosis), c.checks);
        EXPECT_EQ(diagnosis.fix, c.fix);
        EXPECT_FALSE(diagnosis.verdict.isEmpty());
        // The next check reads the last element, which is undefined behaviour on an empty vector,
        // so the test has to stop here in that case.
        ASSERT_FALSE(diagnosis.checks.empty());
        EXPECT_TRUE(diagnosis.checks.back().detail.contains(c.detail))
            << diagnosis.checks.back().detail.toStdString();
        EXPECT_EQ(diagnosis.rtu.has_value(), c.rtu);
        EXPECT_EQ(int(rig.requests().size()), c.requests);
        // The third byte of a frame is its function. A diagnosis may send nothing but reads, so
        // that running it changes nothing on the RTU.
        for (const QByteArray& frame : rig.requests()) {
            EXPECT_EQ(std::uint8_t(frame[2]), rtu::ReadWord) << frame.toHex().toStdString();
        }
        // Measured on the rig's virtual clock: waits for missing replies count in full but take no
        // real time.
        EXPECT_LE(rig.clock.now() - start, std::chrono::seconds(5));
    }
}

TEST(Diagnose, TextHasOneLinePerCheckAndTheVerdict) {
    SimRig rig;
    rig.port.setDeviceName(kDevice);
    // With silence from the first request on, the chain ends at the answer check, so five check
    // lines come out and none for the identity.
    rig.rtu.faults().silentFrom = 1;
    const QByteArray text =
        diagnose::diagnosisText(diagnose::run(rig.session, rig.events, healthyDevice()));
    // A check line holds the name, the result and the detail; the verdict line holds the class and
    // then its sentence.
    EXPECT_EQ(text,
              "check device ok /dev/ttyUSB0 is a serial device\n"
              "check permission ok this user may read and write it\n"
              "check busy ok no other program holds it\n"
              "check open ok 19200,N,8,1\n"
              "check answer failed nothing came back to ReadWord 0x03FFFC\n"
              "verdict no-reply Check the cable and the power, or this may not be the RTU's "
              "port.\n");
}

TEST(Diagnose, JsonCarriesTheRtuOnlyWhenItAnswered) {
    for (const bool answers : {true, false}) {
        SCOPED_TRACE(answers);
        SimRig rig;
        rig.port.setDeviceName(kDevice);
        // The address and base type are moved away from the values the healthy case reports
        // (00:60:35:12:34:56 and 8 Slot Base), so the JSON must show what this RTU holds. The
        // versions stay as they are there.
        rig.rtu.setMacAddress({0x00, 0xA0, 0x0F, 0xFF, 0x80, 0x7E});
        rig.rtu.setBaseType(0xFF, 0xFF);
        rig.rtu.faults().garble = !answers;
        const QByteArray json =
            diagnose::diagnosisJson(diagnose::run(rig.session, rig.events, healthyDevice()));
        EXPECT_TRUE(json.endsWith('\n'));
        // The only line break is the one at the end, so a reader can take the whole object as one
        // line.
        EXPECT_EQ(json.count('\n'), 1);
        const QJsonObject object = QJsonDocument::fromJson(json).object();
        EXPECT_EQ(object["class"].toString(), answers ? "ok" : "garbled");
        EXPECT_EQ(object["fix"].toString(), answers ? diagnose::kOkFix : rtu::kGarbledFix);
        EXPECT_FALSE(object["verdict"].toString().isEmpty());
        const QJsonArray checks = object["checks"].toArray();
        // Without an answer the identity check doesn't run, which leaves five. The assertion also
        // guards index 4 below.
        ASSERT_EQ(checks.size(), answers ? 6 : 5);
        EXPECT_EQ(checks[4].toObject()["name"].toString(), "answer");
        EXPECT_EQ(checks[4].toObject()["ok"].toBool(), answers);
        EXPECT_EQ(object.contains("rtu"), answers);
        if (answers) {
            const QJsonObject rtu = object["rtu"].toObject();
            EXPECT_EQ(rtu["mac"].toString(), "00:A0:0F:FF:80:7E");
            EXPECT_EQ(rtu["kernelVersion"].toString(), "01.20");
            EXPECT_EQ(rtu["mainVersion"].toString(), "01.38");
            EXPECT_EQ(rtu["baseType"].toString(), "4 Slot Base");
        }
    }
}

// A port that exists but does not open is no RTU port.
TEST(Diagnose, APortThatDoesNotOpenIsNoDevice) {
    // The open failed with this error text, and nullopt stands for the exchange with the RTU that
    // never took place.
    diagnose::Observations seen{
        kDevice, healthyDevice(),
        diagnose::OpenFacts{false, QStringLiteral("Input/output error"), {}}, std::nullopt};
    const diagnose::Diagnosis diagnosis = diagnose::judge(seen);
    EXPECT_EQ(diagnosis.trouble, Trouble::NoDevice);
    EXPECT_EQ(checkList(diagnosis),
              (QStringList{"device:ok", "permission:ok", "busy:ok", "open:failed"}));
    EXPECT_EQ(diagnosis.checks.back().detail, "Input/output error");
    EXPECT_EQ(diagnosis.fix, port_diagnosis::kNoDeviceFix);
}

TEST(Diagnose, TheOpenCheckNamesAUsbAdapter) {
    // The 16 becomes the latency timer in the text, and false becomes "low latency refused".
    const port_diagnosis::Adapter adapter{QStringLiteral("0403:6001"), QStringLiteral("ftdi_sio"),
                                          16, false};
    diagnose::Observations seen{kDevice, healthyDevice(),
                                diagnose::OpenFacts{true, {}, port_diagnosis::adapterText(adapter)},
                                std::nullopt};
    const diagnose::Diagnosis diagnosis = diagnose::judge(seen);
    // Index 3 is the open check, after device, permission and busy; the size must be known before
    // it is read.
    ASSERT_GE(diagnosis.checks.size(), 4u);
    EXPECT_EQ(diagnosis.checks[3].detail,
              "19200,N,8,1, USB adapter 0403:6001, driver ftdi_sio, latency timer 16 ms, low "
              "latency refused");
    // No adapter gives no text, so the open detail then ends after the line settings, as in the
    // text test above.
    EXPECT_TRUE(port_diagnosis::adapterText({}).isEmpty());
}
