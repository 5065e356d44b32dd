/*
 * Checks ReadCurrentSettings against a simulated RTU by what it leaves behind: the requests on the
 * line, the box texts and stages given to the events, the log and the Readout returned. Tests that
 * need the line build a fresh SimRig, set the RTU's contents or faults, run the read and inspect
 * the rig; the others call the word formatters and readout helpers directly. Faults are keyed by
 * request number, counted from 1, so they depend on the fixed order of the thirteen words and on
 * each good word being read twice. Changing either shifts them.
 */
#include <gtest/gtest.h>

#include "operations/ReadCurrentSettings.h"
#include "testsupport/SimRig.h"

using Status = RecordingEvents::Stage;

namespace {
// The word as a read-word reply carries it: byte 3 at the address, byte 2 after it.
rtu::Word word(std::uint8_t byte2, std::uint8_t byte3) {
    // The parameters run byte 2, byte 3, but the Word starts with the byte at the address, so
    // word(0x38, 0x01) is {0x01, 0x38}.
    return {byte3, byte2};
}
}  // namespace

// The hex form pads each byte to two upper-case digits. The decimal form does not pad, except that
// a zero byte is written 00, so 0x00, 0x01 gives "00.1" and 0x0F, 0xA0 gives "15.160".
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
        // The leading x shows that the word is appended and that the text already there is kept.
        QString hexText = QStringLiteral("x");
        AppendHexWord(hexText, word(c.byte2, c.byte3));
        EXPECT_EQ(hexText, QStringLiteral("x") + c.hexForm);
        QString decimalText;
        AppendDecimalWord(decimalText, word(c.byte2, c.byte3));
        EXPECT_EQ(decimalText, QString::fromLatin1(c.decimalForm));
    }
}

// Eight boxes come from thirteen words: three for the MAC address, two each for IP address, mask
// and gateway, and one each for kernel version, base type, main version and node address.
TEST(ReadCurrentSettings, FullReadFillsEveryBox) {
    SimRig rig;
    rig.rtu.setMacAddress({0x12, 0x34, 0x56, 0x78, 0x9A, 0x0B});
    rig.rtu.setNetwork({10, 0, 0, 1}, {255, 255, 255, 0}, {10, 0, 0, 254});
    rig.rtu.setKernelVersion(0x01, 0x20);
    rig.rtu.setMainVersion(0x01, 0x38);
    rig.rtu.setBaseType(0xFF, 0xFF);
    rig.rtu.setNodeAddress(150);

    EXPECT_TRUE(ReadCurrentSettings(rig.op()).complete);

    // The whole map is compared, so a box filled without being listed here fails the test just as
    // a missing one does.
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
    EXPECT_EQ(rig.events.values, expected);
    EXPECT_EQ(rig.events.stages,
              (std::vector<Status>{{"Working", Colour::Yellow}, {"Complete", Colour::Green}}));
    // Attempts are numbered from 0, so a read that succeeds at once still reports one.
    EXPECT_EQ(rig.events.attempts, QStringList{"Retry: 0"});
    EXPECT_EQ(rig.requests().size(), 26u);  // every word read twice
    EXPECT_EQ(rig.events.order.first(), QStringLiteral("status Working"));
    // The log has to be closed again when the read returns, after a success here and after a
    // failure in the silent case below.
    EXPECT_FALSE(rig.log.isOpen());
}

// The thirteen reads in their order, each followed by the read that confirms it.
TEST(ReadCurrentSettings, LogHoldsTheThirteenConfirmedReadsInOrder) {
    // A tx line lists the frame's bytes in hex without leading zeros. The fourth to sixth are the
    // address, and the last is the low byte of the sum of those after the leading 2: for 5FF0, 3 +
    // 6 + 0 + 5F + F0 = 158, so 58; for 3FFFC the sum is 207, so 7.
    SimRig rig;
    ReadCurrentSettings(rig.op());
    // 5FF0, 5FF2, 5FF4, 3FFE, 3FFC, 3FFFC, 5FE0, 5FE2, 5FE4, 5FE6, 5FE8, 5FEA, 5FF6.
    const char* const order[] = {
        "tx: 2 3 6 0 5F F0 58 ", "tx: 2 3 6 0 5F F2 5A ", "tx: 2 3 6 0 5F F4 5C ",
        "tx: 2 3 6 0 3F FE 46 ", "tx: 2 3 6 0 3F FC 44 ", "tx: 2 3 6 3 FF FC 7 ",
        "tx: 2 3 6 0 5F E0 48 ", "tx: 2 3 6 0 5F E2 4A ", "tx: 2 3 6 0 5F E4 4C ",
        "tx: 2 3 6 0 5F E6 4E ", "tx: 2 3 6 0 5F E8 50 ", "tx: 2 3 6 0 5F EA 52 ",
        "tx: 2 3 6 0 5F F6 5E "};
    const QStringList lines = rig.logLines();
    // Each exchange leaves three lines: the request, the reply and an empty one. A wrong count
    // must stop the test here, because the loop indexes up to lines[77].
    ASSERT_EQ(lines.size(), 26 * 3);
    for (int i = 0; i < 26; ++i) {
        // Integer division pairs a read with its confirmation: i = 0 and 1 both expect order[0],
        // 24 and 25 both order[12].
        EXPECT_EQ(lines[i * 3], QString::fromLatin1(order[i / 2]));
        EXPECT_TRUE(lines[i * 3 + 1].startsWith(QStringLiteral("rx: 2 ")))
            << lines[i * 3 + 1].toStdString();
        EXPECT_EQ(lines[i * 3 + 2], QString());
    }
}

// A request without a reply ends its attempt at once, so none of the four attempts gets past the
// first word.
TEST(ReadCurrentSettings, SilentRtuMakesFourAttemptsOfOneRequest) {
    SimRig rig;
    rig.rtu.faults().silentFrom = 1;
    const auto start = rig.clock.now();
    EXPECT_FALSE(ReadCurrentSettings(rig.op()).complete);
    EXPECT_EQ(rig.requests().size(), 4u);
    EXPECT_EQ(rig.events.attempts, (QStringList{"Retry: 0", "Retry: 1", "Retry: 2", "Retry: 3"}));
    EXPECT_EQ(rig.events.lastStage(), (Status{"Read Failed", Colour::Red}));
    // One Working, one retrying stage for each of the four failed attempts, then the final
    // failure. Index 4 belongs to the fourth attempt, so the retrying text goes up even when no
    // attempt is left.
    EXPECT_EQ(rig.events.stages.size(), 1u + 4u + 1u);
    EXPECT_EQ(rig.events.stages[4], (Status{"Read Failed - Retrying", Colour::Yellow}));
    // The limits allow one to two seconds of the rig's clock per attempt on average.
    EXPECT_GE(rig.clock.now() - start, std::chrono::seconds(4));
    EXPECT_LE(rig.clock.now() - start, std::chrono::seconds(8));
    // The MAC group was cut short, so not even an empty text reaches its box, unlike with the
    // garbled replies of the next test.
    EXPECT_TRUE(rig.events.values.isEmpty());
    EXPECT_FALSE(rig.log.isOpen());
}

// A wrong first byte is treated differently from silence: the word gets no confirming read, but
// the attempt goes on to the next word and fails at its end. That makes 13 requests an attempt and
// 4 x 13 = 52 in all.
TEST(ReadCurrentSettings, WrongFirstByteEverywhereSendsAllThirteenEachAttempt) {
    SimRig rig;
    for (int k = 1; k <= 52; ++k) {
        rig.rtu.faults().atRequest[k] = RtuFault::WrongFirstByte;
    }
    EXPECT_FALSE(ReadCurrentSettings(rig.op()).complete);
    EXPECT_EQ(rig.requests().size(), 52u);
    EXPECT_EQ(rig.events.lastStage(), (Status{"Read Failed", Colour::Red}));
    // Group boxes are still filled with what the group contributed: nothing.
    EXPECT_EQ(rig.events.values.value(Field::MacAddress), QString());
    EXPECT_EQ(rig.events.values.value(Field::CurrentIp), QString());
    // A box of a single word is left alone when its word did not come. The check uses contains
    // because value() returns the same empty text for a missing key as for an empty entry.
    EXPECT_FALSE(rig.events.values.contains(Field::KernelVersion));
}

// The cases sit on both sides of each limit: 99 and 100, 254 and 255. From 100 to 254 the number
// itself is shown.
TEST(ReadCurrentSettings, NodeAddressDisplay) {
    const std::vector<std::pair<std::uint8_t, QString>> cases{
        {1, "Set by Rotary Switches"},   {99, "Set by Rotary Switches"}, {100, "100"}, {254, "254"},
        {255, "Set by Rotary Switches"},
    };
    for (const auto& [node, shown] : cases) {
        SimRig rig;
        rig.rtu.setNodeAddress(node);
        ReadCurrentSettings(rig.op());
        EXPECT_EQ(rig.events.values.value(Field::DownloadedNodeAddress), shown) << int(node);
    }
}

// The box is preset to "before" so that a word without a known meaning can be seen to leave it
// alone. 0x00, 0x01 is the 8 slot word with its bytes swapped and must not pass for it.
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
        rig.events.values[Field::BaseType] = QStringLiteral("before");
        ReadCurrentSettings(rig.op());
        EXPECT_EQ(rig.events.values.value(Field::BaseType), shown);
    }
}

// A failed exchange ends the attempt: boxes after it are not filled in that attempt.
TEST(ReadCurrentSettings, TimeOutMidwayEndsTheAttemptAndTheRetrySucceeds) {
    SimRig rig;
    rig.rtu.faults().atRequest[5] = RtuFault::NoReply;  // the first read of 0x5FF4
    EXPECT_TRUE(ReadCurrentSettings(rig.op()).complete);
    // The first attempt stops at its fifth request: two for 5FF0, two for 5FF2 and the unanswered
    // one. The second starts again from the first word and needs the full 26; the fault belongs to
    // request 5 and does not come back.
    EXPECT_EQ(rig.requests().size(), 5u + 26u);
    EXPECT_EQ(rig.events.attempts, (QStringList{"Retry: 0", "Retry: 1"}));
    EXPECT_EQ(rig.events.stages[1], (Status{"Read Failed - Retrying", Colour::Yellow}));
    EXPECT_EQ(rig.events.lastStage(), (Status{"Complete", Colour::Green}));
}

// An acknowledgement-sized reply with the wrong first byte fills nothing from that reply but
// the MAC box still shows what the rest of the group gave.
TEST(ReadCurrentSettings, WrongFirstByteInTheMacGroup) {
    SimRig rig;
    rig.rtu.setMacAddress({0x12, 0x34, 0x56, 0x78, 0x9A, 0x0B});
    rig.rtu.faults().atRequest[3] = RtuFault::WrongFirstByte;  // the first read of 0x5FF2
    // The garbled word is not read again, so the first attempt takes 1 + 12 x 2 = 25 requests.
    // Silence from 26 makes the retries fail on their first word, before they can overwrite the
    // text that the first attempt left in the MAC box.
    rig.rtu.faults().silentFrom = 26;                          // after the first attempt's 25 reads
    EXPECT_FALSE(ReadCurrentSettings(rig.op()).complete);
    EXPECT_EQ(rig.events.values.value(Field::MacAddress), QStringLiteral("12.34.9A.0B"));
}

// The value returned holds what the boxes were given, box by box, and nothing for a box that no
// attempt reached, whatever the box showed before.
TEST(ReadCurrentSettings, ReturnsWhatItFilledTheBoxesWith) {
    const Field boxes[] = {
        Field::MacAddress,
        Field::KernelVersion,
        Field::BaseType,
        Field::MainVersion,
        Field::CurrentIp,
        Field::CurrentSubNetMask,
        Field::CurrentDefaultGateway,
        Field::DownloadedNodeAddress,
    };
    // Requests 1 to 6 are the MAC words, 7 and 8 the kernel version, and 9 the first read of the
    // base type, so silence from 9 leaves two boxes filled. A garbled base type costs its own box,
    // giving seven, while a garbled MAC word still leaves a MAC text, giving eight. A silentFrom
    // of 0 means the RTU keeps answering.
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
        // Where the base type was not read, boxText has to give nothing although the box still
        // shows this text.
        rig.events.values[Field::BaseType] = QStringLiteral("before");
        const Readout readout = ReadCurrentSettings(rig.op());
        EXPECT_EQ(readout.complete, c.complete);
        std::size_t filled = 0;
        for (const Field field : boxes) {
            if (const std::optional<QString> shown = readout::boxText(readout, field)) {
                ++filled;
                EXPECT_EQ(*shown, rig.events.values.value(field)) << int(field);
            }
        }
        // The count catches a value missing from the readout, which the comparison in the loop
        // passes over.
        EXPECT_EQ(filled, c.boxesFilled);
    }
}

TEST(ReadCurrentSettings, ReturnsTypedValues) {
    SimRig rig;
    rig.rtu.setMacAddress({0x00, 0x60, 0x35, 0x0A, 0x0B, 0x0C});
    rig.rtu.setNetwork({10, 0, 0, 1}, {255, 255, 255, 0}, {10, 0, 0, 254});
    rig.rtu.setKernelVersion(0x01, 0x20);
    rig.rtu.setMainVersion(0x01, 0x38);
    rig.rtu.setBaseType(0x01, 0x00);
    rig.rtu.setNodeAddress(200);
    const Readout readout = ReadCurrentSettings(rig.op());
    ASSERT_TRUE(readout.complete);
    // The optionals are asserted before they are dereferenced, since reading an empty one is
    // undefined.
    ASSERT_TRUE(readout.macAddress);
    EXPECT_EQ(readout.macAddress->bytes(),
              (std::array<std::uint8_t, 6>{0x00, 0x60, 0x35, 0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(readout.kernelVersion, (rtu::Word{0x01, 0x20}));
    EXPECT_EQ(readout.mainVersion, (rtu::Word{0x01, 0x38}));
    EXPECT_EQ(readout.baseType, BaseType::EightSlot);
    ASSERT_TRUE(readout.ipAddress && readout.subnetMask && readout.defaultGateway);
    EXPECT_EQ(readout.ipAddress->bytes(), (std::array<std::uint8_t, 4>{10, 0, 0, 1}));
    EXPECT_EQ(readout.subnetMask->bytes(), (std::array<std::uint8_t, 4>{255, 255, 255, 0}));
    EXPECT_EQ(readout.defaultGateway->bytes(), (std::array<std::uint8_t, 4>{10, 0, 0, 254}));
    // 200 lies in the downloaded range, so the value is the number and not SetByRotarySwitches.
    EXPECT_EQ(readout.nodeAddress, NodeAddress(std::uint8_t{200}));
}

TEST(ReadCurrentSettings, WordMeanings) {
    using readout::baseTypeOf;
    using readout::nodeAddressOf;
    EXPECT_EQ(baseTypeOf({0xFF, 0xFF}), BaseType::FourSlot);
    EXPECT_EQ(baseTypeOf({0x01, 0x00}), BaseType::EightSlot);
    EXPECT_EQ(baseTypeOf({0x00, 0x01}), std::nullopt);
    // Both bytes decide: this word shares its first byte with the 4 slot word and still has no
    // meaning.
    EXPECT_EQ(baseTypeOf({0xFF, 0x00}), std::nullopt);
    const std::pair<std::uint8_t, NodeAddress> nodes[] = {
        {0, SetByRotarySwitches{}}, {99, SetByRotarySwitches{}},  {100, std::uint8_t{100}},
        {254, std::uint8_t{254}},   {255, SetByRotarySwitches{}},
    };
    for (const auto& [byte, node] : nodes) {
        // Both bytes hold the same value, so the check does not depend on which of them carries
        // the address.
        EXPECT_EQ(nodeAddressOf({byte, byte}), node) << int(byte);
    }
}

namespace {
// A readout holding nothing but `value`.
template <typename T, typename Value>
Readout holding(std::optional<T> Readout::*member, Value value) {
    // Value is a separate template parameter so that a plain std::uint8_t or SetByRotarySwitches{}
    // can be given for the node address; the assignment converts it to the member's type.
    Readout readout;
    readout.*member = std::move(value);
    return readout;
}
}  // namespace

// A group's box shows the words that came, each but the last followed by "."; the IP address
// box alone ends in a blank.
TEST(ReadCurrentSettings, BoxTexts) {
    using Word = std::optional<rtu::Word>;
    const Word none;
    // The separator goes with a word's place in the group, not with whether its neighbour came.
    // Without its last word the MAC ends in a dot, "12.34.56.78.", and the IP address loses its
    // blank, "192.168.". A group that was reached but got no word gives an empty text; one that
    // was not reached gives no text.
    const struct {
        const char* name;
        Readout readout;
        Field field;
        std::optional<QString> text;
    } cases[] = {
        {"MacWhole",
         holding(&Readout::macAddress,
                 WordGroup<6>{{Word{{0x12, 0x34}}, Word{{0x56, 0x78}}, Word{{0x9A, 0x0B}}}}),
         Field::MacAddress, "12.34.56.78.9A.0B"},
        {"MacMiddleWordMissing",
         holding(&Readout::macAddress,
                 WordGroup<6>{{Word{{0x12, 0x34}}, none, Word{{0x9A, 0x0B}}}}),
         Field::MacAddress, "12.34.9A.0B"},
        {"MacLastWordMissing",
         holding(&Readout::macAddress,
                 WordGroup<6>{{Word{{0x12, 0x34}}, Word{{0x56, 0x78}}, none}}),
         Field::MacAddress, "12.34.56.78."},
        {"MacNoWordCame", holding(&Readout::macAddress, WordGroup<6>{}), Field::MacAddress, ""},
        {"MacNotReached", {}, Field::MacAddress, std::nullopt},
        {"Kernel", holding(&Readout::kernelVersion, rtu::Word{0x01, 0x20}), Field::KernelVersion,
         "01.20"},
        {"Main", holding(&Readout::mainVersion, rtu::Word{0x0F, 0xA0}), Field::MainVersion,
         "0F.A0"},
        {"FourSlot", holding(&Readout::baseType, BaseType::FourSlot), Field::BaseType,
         "4 Slot Base"},
        {"EightSlot", holding(&Readout::baseType, BaseType::EightSlot), Field::BaseType,
         "8 Slot Base"},
        {"IpWhole", holding(&Readout::ipAddress, WordGroup<4>{{Word{{10, 0}}, Word{{0, 1}}}}),
         Field::CurrentIp, "10.00.00.1 "},
        {"IpFirstWordMissing", holding(&Readout::ipAddress, WordGroup<4>{{none, Word{{0, 1}}}}),
         Field::CurrentIp, "00.1 "},
        {"IpLastWordMissing", holding(&Readout::ipAddress, WordGroup<4>{{Word{{192, 168}}, none}}),
         Field::CurrentIp, "192.168."},
        {"Mask", holding(&Readout::subnetMask, WordGroup<4>{{Word{{255, 255}}, Word{{255, 0}}}}),
         Field::CurrentSubNetMask, "255.255.255.00"},
        {"Gateway",
         holding(&Readout::defaultGateway, WordGroup<4>{{Word{{10, 0}}, Word{{0, 254}}}}),
         Field::CurrentDefaultGateway, "10.00.00.254"},
        {"NodeDownloaded", holding(&Readout::nodeAddress, std::uint8_t{100}),
         Field::DownloadedNodeAddress, "100"},
        {"NodeBySwitches", holding(&Readout::nodeAddress, SetByRotarySwitches{}),
         Field::DownloadedNodeAddress, "Set by Rotary Switches"},
        {"NotAReadoutBox", holding(&Readout::nodeAddress, std::uint8_t{100}), Field::RtuAddress,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Comparing the optionals themselves keeps an empty text apart from no text.
        EXPECT_EQ(readout::boxText(c.readout, c.field), c.text);
    }
}
