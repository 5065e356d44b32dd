/*
 * Writes the demo upgrade file, parses it back, runs the whole upgrade from it against the
 * simulated RTU and compares the RTU's memory with the parsed image. A second test covers a path
 * that cannot be written.
 */
#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>

#include "image/RegionSum.h"
#include "image/UpgradeFile.h"
#include "operations/UpgradeFirmware.h"
#include "sim/DemoFile.h"
#include "testsupport/SimRig.h"

// The demo's upgrade file is sound, and upgrades the simulated RTU to 01.42.
TEST(DemoFile, IsSoundAndUpgradesTheSimulatedRtu) {
    SimRig rig;
    const QString path = rig.folder.filePath(QString::fromLatin1(demo::kFileName));
    QString error;
    ASSERT_TRUE(demo::writeUpgradeFile(path, &error)) << error.toStdString();

    const image::ParsedFile file = image::readUpgradeFile(path);
    // Later steps use the parsed image, so a bad parse ends the test here.
    ASSERT_EQ(file.status, image::ParseStatus::Ok) << file.problem.toStdString();
    EXPECT_EQ(image::versionText(file.image.version1, file.image.version2), "01.42");
    EXPECT_EQ(image::writtenBytes(file.image).count, 2 + demo::kDataBytes);

    ASSERT_TRUE(UpgradeFirmware(rig.op(), path));
    EXPECT_EQ(rig.events.stages.back().text, upgrade::kComplete);
    // Each half of the version is one byte holding its digits as hex: 01.42 is stored as 0x01
    // 0x42.
    EXPECT_EQ(rig.rtu.bytesAt(rtu::kMainVersion, 2), QByteArray::fromHex("0142"));
    const image::ByteMap map = image::byteMap(file.image);
    EXPECT_EQ(rig.rtu.bytesAt(rtu::kUpgradeRegionFirst, demo::kDataBytes),
              map.bytes.first(demo::kDataBytes));
}

TEST(DemoFile, UnwritablePathIsAnError) {
    QTemporaryDir folder;
    QString error;
    // The parent folders do not exist, so the call must fail rather than create them.
    EXPECT_FALSE(demo::writeUpgradeFile(folder.filePath("no/such/folder/demo.h86"), &error));
    EXPECT_FALSE(error.isEmpty());
}
