#include <gtest/gtest.h>

#include "operations/ReadCurrentSettings.h"
#include "support/SimRig.h"

using Status = RecordingPanel::Status;

namespace {
ReplyBytes word(std::uint8_t byte2, std::uint8_t byte3) {
    ReplyBytes reply{};
    reply[1] = 0x02;
    reply[2] = byte2;
    reply[3] = byte3;
    return reply;
}
}  // namespace

TEST(AppendWords, HexAndDecimalForms) {
    struct Case {
        std::uint8_t byte3, byte2;
        const char* hexForm;
        const char* decimalForm;
    };
    const std::vector<Case> cases{
        {0x01, 0x38, "01.38", "1.56"},  {0xC0, 0xA8, "C0.A8", "192.168"},
        {0x00, 0x01, "00.01", "00.1"},  {0x0F, 0xA0, "0F.A0", "15.160"},
        {0x00, 0x00, "00.00", "00.00"}, {0xFF, 0xFF, "FF.FF", "255.255"},
    };
    for (const auto& c : cases) {
        QString hexText = QStringLiteral("x");
        AppendHexWord(hexText, word(c.byte2, c.byte3));
        EXPECT_EQ(hexText, QStringLiteral("x") + c.hexForm);
        QString decimalText;
        AppendDecimalWord(decimalText, word(c.byte2, c.byte3));
        EXPECT_EQ(decimalText, QString::fromLatin1(c.decimalForm));
    }
}

TEST(ReadCurrentSettings, FullReadFillsEveryBox) {
    SimRig rig;
    rig.rtu.setMacAddress({0x12, 0x34, 0x56, 0x78, 0x9A, 0x0B});
    rig.rtu.setNetwork({10, 0, 0, 1}, {255, 255, 255, 0}, {10, 0, 0, 254});
    rig.rtu.setKernelVersion(0x01, 0x20);
    rig.rtu.setMainVersion(0x01, 0x38);
    rig.rtu.setBaseType(0xFF, 0xFF);
    rig.rtu.setNodeAddress(150);

    EXPECT_TRUE(ReadCurrentSettings(rig.link, rig.panel).complete);

    const QMap<Field, QString> expected{
        {Field::MacAddress, "12.34.56.78.9A.0B"},
        {Field::KernelVersion, "01.20"},
        {Field::BaseType, "4 Slot Base"},
        {Field::MainVersion, "01.38"},
        {Field::CurrentIp, "10.00.00.1 "},
        {Field::CurrentSubNetMask, "255.255.255.00"},
        {Field::CurrentDefaultGateway, "10.00.00.254"},
        {Field::DownloadedNodeAddress, "150"},
    };
    EXPECT_EQ(rig.panel.texts, expected);
    EXPECT_EQ(rig.panel.statuses,
              (std::vector<Status>{{"Working", Colour::Yellow}, {"Complete", Colour::Green}}));
    EXPECT_EQ(rig.panel.attempts, QStringList{"Retry: 0"});
    EXPECT_EQ(rig.requests().size(), 26u);  // every word read twice
    EXPECT_TRUE(rig.panel.buttonsEnabled);
    EXPECT_EQ(rig.panel.events.first(), QStringLiteral("disabled"));
    EXPECT_FALSE(rig.log.isOpen());
}

// The thirteen reads in their order, each followed by the read that confirms it.
TEST(ReadCurrentSettings, LogHoldsTheThirteenConfirmedReadsInOrder) {
    SimRig rig;
    ReadCurrentSettings(rig.link, rig.panel);
    // 5FF0, 5FF2, 5FF4, 3FFE, 3FFC, 3FFFC, 5FE0, 5FE2, 5FE4, 5FE6, 5FE8, 5FEA, 5FF6.
    const char* const order[] = {
        "tx: 2 3 6 0 5F F0 58 ", "tx: 2 3 6 0 5F F2 5A ", "tx: 2 3 6 0 5F F4 5C ",
        "tx: 2 3 6 0 3F FE 46 ", "tx: 2 3 6 0 3F FC 44 ", "tx: 2 3 6 3 FF FC 7 ",
        "tx: 2 3 6 0 5F E0 48 ", "tx: 2 3 6 0 5F E2 4A ", "tx: 2 3 6 0 5F E4 4C ",
        "tx: 2 3 6 0 5F E6 4E ", "tx: 2 3 6 0 5F E8 50 ", "tx: 2 3 6 0 5F EA 52 ",
        "tx: 2 3 6 0 5F F6 5E "};
    const QStringList lines = rig.logLines();
    ASSERT_EQ(lines.size(), 26 * 3);
    for (int i = 0; i < 26; ++i) {
        EXPECT_EQ(lines[i * 3], QString::fromLatin1(order[i / 2]));
        EXPECT_TRUE(lines[i * 3 + 1].startsWith(QStringLiteral("rx: 2 ")))
            << lines[i * 3 + 1].toStdString();
        EXPECT_EQ(lines[i * 3 + 2], QString());
    }
}

TEST(ReadCurrentSettings, SilentRtuMakesFourAttemptsOfOneRequest) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    const auto start = rig.clock.now();
    EXPECT_FALSE(ReadCurrentSettings(rig.link, rig.panel).complete);
    EXPECT_EQ(rig.requests().size(), 4u);
    EXPECT_EQ(rig.panel.attempts, (QStringList{"Retry: 0", "Retry: 1", "Retry: 2", "Retry: 3"}));
    EXPECT_EQ(rig.panel.lastStatus(), (Status{"Read Failed", Colour::Red}));
    EXPECT_EQ(rig.panel.statuses.size(), 1u + 4u + 1u);
    EXPECT_EQ(rig.panel.statuses[4], (Status{"Read Failed - Retrying", Colour::Yellow}));
    EXPECT_GE(rig.clock.now() - start, std::chrono::seconds(4));
    EXPECT_LE(rig.clock.now() - start, std::chrono::seconds(8));
    EXPECT_TRUE(rig.panel.texts.isEmpty());
    EXPECT_TRUE(rig.panel.buttonsEnabled);
}

TEST(ReadCurrentSettings, WrongFirstByteEverywhereSendsAllThirteenEachAttempt) {
    SimRig rig;
    for (int k = 1; k <= 52; ++k) {
        rig.rtu.faults().atRequest[k] = RtuFault::WrongFirstByte;
    }
    EXPECT_FALSE(ReadCurrentSettings(rig.link, rig.panel).complete);
    EXPECT_EQ(rig.requests().size(), 52u);
    EXPECT_EQ(rig.panel.lastStatus(), (Status{"Read Failed", Colour::Red}));
    // Group boxes are still filled with what the group contributed: nothing.
    EXPECT_EQ(rig.panel.texts.value(Field::MacAddress), QString());
    EXPECT_EQ(rig.panel.texts.value(Field::CurrentIp), QString());
    EXPECT_FALSE(rig.panel.texts.contains(Field::KernelVersion));
}

TEST(ReadCurrentSettings, NodeAddressDisplay) {
    const std::vector<std::pair<std::uint8_t, QString>> cases{
        {1, "Set by Rotary Switches"},   {99, "Set by Rotary Switches"}, {100, "100"}, {254, "254"},
        {255, "Set by Rotary Switches"},
    };
    for (const auto& [node, shown] : cases) {
        SimRig rig;
        rig.rtu.setNodeAddress(node);
        ReadCurrentSettings(rig.link, rig.panel);
        EXPECT_EQ(rig.panel.texts.value(Field::DownloadedNodeAddress), shown) << int(node);
    }
}

TEST(ReadCurrentSettings, BaseTypeWords) {
    const std::vector<std::tuple<std::uint8_t, std::uint8_t, QString>> cases{
        {0x01, 0x00, "8 Slot Base"},
        {0xFF, 0xFF, "4 Slot Base"},
        {0x00, 0x01, "before"},
        {0x12, 0x34, "before"},
    };
    for (const auto& [first, second, shown] : cases) {
        SimRig rig;
        rig.rtu.setBaseType(first, second);
        rig.panel.texts[Field::BaseType] = QStringLiteral("before");
        ReadCurrentSettings(rig.link, rig.panel);
        EXPECT_EQ(rig.panel.texts.value(Field::BaseType), shown);
    }
}

// A failed exchange ends the attempt: boxes after it are not filled in that attempt.
TEST(ReadCurrentSettings, TimeOutMidwayEndsTheAttemptAndTheRetrySucceeds) {
    SimRig rig;
    rig.rtu.faults().atRequest[5] = RtuFault::NoReply;  // the first read of 0x5FF4
    EXPECT_TRUE(ReadCurrentSettings(rig.link, rig.panel).complete);
    EXPECT_EQ(rig.requests().size(), 5u + 26u);
    EXPECT_EQ(rig.panel.attempts, (QStringList{"Retry: 0", "Retry: 1"}));
    EXPECT_EQ(rig.panel.statuses[1], (Status{"Read Failed - Retrying", Colour::Yellow}));
    EXPECT_EQ(rig.panel.lastStatus(), (Status{"Complete", Colour::Green}));
}

// An acknowledgement-sized reply with the wrong first byte fills nothing from that reply but
// the MAC box still shows what the rest of the group gave.
TEST(ReadCurrentSettings, WrongFirstByteInTheMacGroup) {
    SimRig rig;
    rig.rtu.setMacAddress({0x12, 0x34, 0x56, 0x78, 0x9A, 0x0B});
    rig.rtu.faults().atRequest[3] = RtuFault::WrongFirstByte;  // the first read of 0x5FF2
    rig.rtu.faults().silentFrom = 26;                          // after the first attempt's 25 reads
    EXPECT_FALSE(ReadCurrentSettings(rig.link, rig.panel).complete);
    EXPECT_EQ(rig.panel.texts.value(Field::MacAddress), QStringLiteral("12.34.9A.0B"));
}

// The value returned holds what the boxes were given, box by box, and nothing for a box that no
// attempt reached, whatever the box showed before.
TEST(ReadCurrentSettings, ReturnsWhatItFilledTheBoxesWith) {
    const std::pair<Field, std::optional<QString> Readout::*> boxes[] = {
        {Field::MacAddress, &Readout::macAddress},
        {Field::KernelVersion, &Readout::kernelVersion},
        {Field::BaseType, &Readout::baseType},
        {Field::MainVersion, &Readout::mainVersion},
        {Field::CurrentIp, &Readout::currentIp},
        {Field::CurrentSubNetMask, &Readout::subnetMask},
        {Field::CurrentDefaultGateway, &Readout::defaultGateway},
        {Field::DownloadedNodeAddress, &Readout::downloadedNodeAddress},
    };
    const struct {
        const char* name;
        std::map<int, RtuFault> faults;
        int silentFrom;
        bool complete;
        std::size_t boxesFilled;
    } cases[] = {
        {"AllRead", {}, 0, true, 8},
        {"SilentAfterTheKernelVersion", {}, 9, false, 2},
        {"RetriedAfterATimeOut", {{5, RtuFault::NoReply}}, 0, true, 8},
        {"GarbledBaseTypeReply", {{9, RtuFault::WrongFirstByte}}, 26, false, 7},
        {"GarbledMacWord", {{3, RtuFault::WrongFirstByte}}, 26, false, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        SimRig rig;
        rig.rtu.faults().atRequest = c.faults;
        rig.rtu.faults().silentFrom = c.silentFrom;
        rig.panel.texts[Field::BaseType] = QStringLiteral("before");
        const Readout readout = ReadCurrentSettings(rig.link, rig.panel);
        EXPECT_EQ(readout.complete, c.complete);
        std::size_t filled = 0;
        for (const auto& [field, shown] : boxes) {
            if (readout.*shown) {
                ++filled;
                EXPECT_EQ(*(readout.*shown), rig.panel.texts.value(field)) << int(field);
            }
        }
        EXPECT_EQ(filled, c.boxesFilled);
    }
}
