/*
 * Runs SaveIpAddress against a simulated RTU and checks the texts it refuses, the exact frames it
 * sends, the memory it leaves and the statuses it shows. Each download test builds its own rig,
 * sets the faults before the run, then reads the RTU and the recorded events. A good run reads
 * four words twice (requests 1 to 8), erases twice (9 and 10), writes the MAC address (11), the
 * node address (12) and the network settings (13), then reads the block back. The fault tests name
 * these request numbers, so an exchange added or moved shifts the point where they strike.
 */
#include <gtest/gtest.h>

#include <QFile>

#include "operations/ConfigurationBlock.h"
#include "operations/IpAddressDownload.h"
#include "testsupport/SimRig.h"

using Status = RecordingEvents::Stage;
using namespace ip_download;

namespace {
// The RTU starts with an address, mask and gateway that all differ from those runGood sends, so
// settings left over from before cannot pass for new ones.
struct IpRig : SimRig {
    IpRig() {
        rtu.setMacAddress({0x00, 0x60, 0x35, 0xAB, 0xCD, 0xEF});
        rtu.setNetwork({192, 168, 1, 10}, {255, 255, 0, 0}, {192, 168, 1, 1});
        rtu.setNodeAddress(150);
    }
    bool run(const QString& ip, const QString& mask, const QString& gateway) {
        return SaveIpAddress(op(), {ip, mask, gateway});
    }
    bool runGood() {
        return run(QStringLiteral("10.1.2.30"), QStringLiteral("255.255.255.0"),
                   QStringLiteral("10.1.2.1"));
    }
};

// The network write of runGood. 0F counts 15 bytes: three of address (00 5F E0) and twelve of data
// (IP, mask, gateway). The last byte, 87, is the low byte of the sum of all bytes after the
// leading 02.
const QByteArray kNetworkFrame = QByteArray::fromHex("020F03005FE00A01021EFFFFFF000A01020187");
}  // namespace

// The cases fit one rule: a dot needs one to three characters between it and the dot before it or
// the start. So "1000.1.1.1" is malformed and "1.1.1.1000" is not, because no dot follows its last
// group. Letters, the number of groups and their values are left to the conversion.
TEST(IsMalformedDottedAddress, DotRule) {
    const std::vector<std::pair<const char*, bool>> cases{
        {"10.1.2.30", false}, {"10..1.1", true},    {"1000.1.1.1", true},     {"1.1.1.1000", false},
        {".1.2.3", true},     {"1.2.3.4.5", false}, {"abc.def.ghi.j", false}, {"", false},
        {"1.2.3.", false},    {"1234567", false},   {"1.2.3.4..", true},
    };
    for (const auto& [text, malformed] : cases) {
        EXPECT_EQ(IsMalformedDottedAddress(QString::fromLatin1(text)), malformed) << text;
    }
}

// Fixes the order of the writes as well as their bytes: MAC address, node address, then the new
// network settings, all after both erases.
TEST(IpAddressDownload, GoodRtuExactExchangesAndBlockAfterwards) {
    IpRig rig;
    EXPECT_TRUE(rig.runGood());
    // Each read confirmed by a second one; the block read back at the end.
    const std::vector<QByteArray> expected = confirmedReads({0x5FF0, 0x5FF2, 0x5FF4, 0x5FF6}) +
                                             std::vector<QByteArray>{
                                                 hex("02030100400044"),
                                                 hex("02030100600064"),
                                                 hex("020903005FF0006035ABCDEF57"),
                                                 QByteArray::fromHex("020503005FF6969689"),
                                                 kNetworkFrame,
                                             } +
                                             blockReadBack();
    EXPECT_EQ(rig.requests(), expected);
    EXPECT_EQ(rig.rtu.bytesAt(0x5FE0, 12), QByteArray::fromHex("0A01021EFFFFFF000A010201"));
    // The node address is stored twice, so 150 (0x96) ends the block as 96 96.
    EXPECT_EQ(rig.rtu.bytesAt(0x5FF0, 8), QByteArray::fromHex("006035ABCDEF9696"));
    EXPECT_EQ(rig.events.stages,
              (std::vector<Status>{{kWorking, Colour::Yellow}, {kComplete, Colour::Green}}));
    for (Field f : {Field::NewIp, Field::NewSubNetMask, Field::NewDefaultGateway}) {
        EXPECT_EQ(rig.events.marks.value(f), Colour::Green);
    }
    EXPECT_TRUE(rig.events.attempts.isEmpty());
}

// One set of texts with the status it must end in. An empty redBox means that no box at all is
// coloured.
struct Refusal {
    const char* ip;
    const char* mask;
    const char* gateway;
    QString message;
    std::optional<Field> redBox;
};

// A text that breaks the dot rule is refused without colouring a box; one that passes it but does
// not convert turns its own box red. "10..1.1" is the first kind, "1.1.1.1000" the second. With
// both mask and gateway wrong, the mask is the one reported.
TEST(IpAddressDownload, RefusedTextsSendNothing) {
    const std::vector<Refusal> cases{
        {"", "255.255.255.0", "10.1.2.1", kEnterIp, Field::NewIp},
        {"1.2.3.", "255.255.255.0", "10.1.2.1", kEnterIp, Field::NewIp},  // 6 characters
        {"10..1.1", "255.255.255.0", "10.1.2.1", kEnterIp, std::nullopt},
        {"1000.1.1.1", "255.255.255.0", "10.1.2.1", kEnterIp, std::nullopt},
        {"1.1.1.1000", "255.255.255.0", "10.1.2.1", kEnterIp, Field::NewIp},
        {"10.1.2.", "255.255.255.0", "10.1.2.1", kEnterIp, Field::NewIp},
        {"10.1.2.3", "255.255.255.0", "100.100.100.1001", kEnterGateway,
         Field::NewDefaultGateway},  // 16 characters
        {"10.1.2.3", "a.b.c.d.e", "10.1.2.1", kEnterMask, Field::NewSubNetMask},
        {"10.1.2.3", "256.255.255.0", "10.1.2.1", kEnterMask, Field::NewSubNetMask},
        {"10.1.2.3", "255.255..0", "bad", kEnterMask, std::nullopt},
        {"10.1.2.3", "255.255.255.0", "1.2.3", kEnterGateway, Field::NewDefaultGateway},
        {"1234567", "255.255.255.0", "10.1.2.1", kEnterIp, Field::NewIp},
    };
    for (const auto& c : cases) {
        IpRig rig;
        SCOPED_TRACE(testing::Message() << c.ip << " / " << c.mask << " / " << c.gateway);
        EXPECT_FALSE(rig.run(QString::fromLatin1(c.ip), QString::fromLatin1(c.mask),
                             QString::fromLatin1(c.gateway)));
        EXPECT_TRUE(rig.requests().empty());
        EXPECT_TRUE(rig.logLines().isEmpty());
        EXPECT_EQ(rig.events.lastStage(), (Status{c.message, Colour::Red}));
        if (c.redBox) {
            // Comparing the whole key list also proves that the other two boxes were left alone.
            EXPECT_EQ(rig.events.marks.keys(), QList<Field>{*c.redBox});
            EXPECT_EQ(rig.events.marks.value(*c.redBox), Colour::Red);
        } else {
            EXPECT_TRUE(rig.events.marks.isEmpty());
        }
        EXPECT_FALSE(rig.log.isOpen());
    }
}

// "1.1.1.0255x" gives 255 because the x is the fifth character of the last group and is not looked
// at. "1.1.1.1000" fails because its four characters make 1000, above 255. Leading zeros do not
// change a group: "001" is 1.
TEST(IpAddressDownload, ConversionTakesAtMostFourCharactersOfTheLastGroup) {
    const std::vector<std::pair<const char*, const char*>> cases{
        {"1.1.1.0001", "01010101"},
        {"1.1.1.0255x", "010101FF"},
        {"10.0.0.1.", "0A000001"},
        {"001.02.3.4", "01020304"},
    };
    for (const auto& [text, bytes] : cases) {
        const auto converted = rtu::Ipv4::fromTyped(QString::fromLatin1(text));
        ASSERT_TRUE(converted.has_value()) << text;
        EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(converted->bytes().data()), 4)
                      .toHex()
                      .toUpper(),
                  QByteArray(bytes))
            << text;
    }
    for (const char* text : {"1.1.1.1000", "1.1.1", "1.1.1.", "1.1.a.1", "1.1.1.x", "256.1.1.1"}) {
        EXPECT_FALSE(rtu::Ipv4::fromTyped(QString::fromLatin1(text)).has_value()) << text;
    }
}

// 16 characters cannot be typed into the box, but a script can pass them.
TEST(IpAddressDownload, FifthGroupIsIgnored) {
    IpRig rig;
    EXPECT_TRUE(rig.run(QStringLiteral("1.2.3.4.5"), QStringLiteral("255.255.255.0"),
                        QStringLiteral("1.2.3.1")));
    EXPECT_EQ(rig.rtu.bytesAt(0x5FE0, 4), QByteArray::fromHex("01020304"));
}

// Silence is tried three times on the same word. No second word is asked for and nothing is
// erased, so the RTU keeps its settings.
TEST(IpAddressDownload, SilentRtuThreeTriesOfTheFirstRead) {
    IpRig rig;
    rig.rtu.faults().silentFrom = 1;
    EXPECT_FALSE(rig.runGood());
    EXPECT_EQ(rig.requests(), std::vector<QByteArray>(3, readFrame(0x5FF0)));
    EXPECT_EQ(rig.logLines().size(), 9);
    EXPECT_EQ(rig.events.lastStage(), (Status{kFailed, Colour::Red}));
    for (Field f : {Field::NewIp, Field::NewSubNetMask, Field::NewDefaultGateway}) {
        EXPECT_EQ(rig.events.marks.value(f), Colour::Red);
    }
    EXPECT_TRUE(rig.rtu.erases().empty());
}

// Unlike silence, a reply with a wrong first byte ends the download after a single request.
TEST(IpAddressDownload, WrongFirstByteFailsTheReadWithoutAnotherTry) {
    IpRig rig;
    rig.rtu.faults().atRequest[1] = RtuFault::WrongFirstByte;
    EXPECT_FALSE(rig.runGood());
    EXPECT_EQ(rig.requests().size(), 1u);
}

TEST(IpAddressDownload, NetworkWriteFailsOnceThenSucceeds) {
    IpRig rig;
    rig.rtu.faults().atRequest[13] = RtuFault::Refusal;  // the network write's first try
    EXPECT_TRUE(rig.runGood());
    EXPECT_EQ(rig.events.stages, (std::vector<Status>{{kWorking, Colour::Yellow},
                                                      {kTryFailed, Colour::Red},
                                                      {kComplete, Colour::Green}}));
    // The marks keep only the latest colour of a box, so the red of the failed try has to be
    // looked up in the recorded order of events.
    EXPECT_EQ(rig.events.order.filter("colour").first(),
              QStringLiteral("colour %1 %2").arg(int(Field::NewIp)).arg(int(Colour::Red)));
    EXPECT_EQ(rig.events.marks.value(Field::NewIp), Colour::Green);
}

// The network settings are written last, so after three failed tries the MAC and node addresses
// are already back while the twelve network bytes are still erased (FF).
TEST(IpAddressDownload, NetworkWriteFailingThreeTimesLeavesMacAndNode) {
    IpRig rig;
    rig.rtu.faults().silentFrom = 13;  // the network write and everything after
    EXPECT_FALSE(rig.runGood());
    EXPECT_EQ(rig.events.stages.back(), (Status{kFailed, Colour::Red}));
    EXPECT_EQ(std::count(rig.events.stages.begin(), rig.events.stages.end(),
                         Status{kTryFailed, Colour::Red}),
              3);
    EXPECT_EQ(rig.rtu.bytesAt(0x5FF0, 8), QByteArray::fromHex("006035ABCDEF9696"));
    EXPECT_EQ(rig.rtu.bytesAt(0x5FE0, 12), QByteArray(12, char(0xFF)));
}

// A write that times out right after an acknowledged one is a failed try.
TEST(IpAddressDownload, LeftoverAcknowledgementNeverCounts) {
    IpRig rig;
    rig.rtu.faults().silentFrom = 12;  // the node write and everything after
    EXPECT_FALSE(rig.runGood());
    // Eleven requests were answered, up to the MAC write; the other three are the tries of the
    // node write.
    EXPECT_EQ(rig.requests().size(), 11u + 3u);
    EXPECT_EQ(rig.events.lastStage(), (Status{kFailed, Colour::Red}));
}

TEST(IpAddressDownload, RecoveryLineHoldsMacNodeAndNewSettings) {
    IpRig rig;
    EXPECT_TRUE(rig.runGood());
    QFile file(rig.session.recoveryPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString line = QString::fromUtf8(file.readAll());
    EXPECT_TRUE(line.contains(QStringLiteral("mac=00:60:35:AB:CD:EF")));
    EXPECT_TRUE(line.contains(QStringLiteral("ip=10.1.2.30 mask=255.255.255.0 gateway=10.1.2.1")));
    EXPECT_TRUE(line.contains(QStringLiteral("node=150")));
    EXPECT_TRUE(line.endsWith(QStringLiteral("\r\n")));
}

// Steps of six with six bytes per address take the MAC through all values from 0 to 255; the last
// round starts at 252 and wraps to 0 and 1. The node address runs down from 255 to 3 and is
// checked in its second copy, at 0x5FF7.
TEST(IpAddressDownload, EveryByteValueOfMacWrittenBackUnchanged) {
    for (int base = 0; base < 256; base += 6) {
        IpRig rig;
        std::array<std::uint8_t, 6> mac{};
        for (int i = 0; i < 6; ++i) {
            mac[i] = std::uint8_t(base + i);
        }
        rig.rtu.setMacAddress(mac);
        rig.rtu.setNodeAddress(std::uint8_t(255 - base));
        EXPECT_TRUE(rig.runGood());
        EXPECT_EQ(rig.rtu.bytesAt(0x5FF0, 6),
                  QByteArray(reinterpret_cast<const char*>(mac.data()), 6));
        EXPECT_EQ(rig.rtu.byteAt(0x5FF7), 255 - base);
    }
}
