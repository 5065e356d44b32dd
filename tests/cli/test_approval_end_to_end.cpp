#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QFile>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "operations/SleepInhibitor.h"
#include "testsupport/CliRig.h"
#include "testsupport/H86.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"

namespace {
QByteArray readFile(const QString& path) {
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return f.readAll();
}

// An office's key and signed release, made with the minisign program; the command line trusts
// the key and upgrades the simulator on a pseudo-terminal.
TEST(ApprovalEndToEnd, TrustCheckAndTheGateAsATechnicianMeetsThem) {
    const QString minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (minisign.isEmpty()) {
        GTEST_SKIP() << "no minisign program here (Debian package minisign)";
    }
    REQUIRE_PTY();
    QTemporaryDir folder;
    const auto at = [&folder](const char* name) { return folder.filePath(QLatin1String(name)); };
    ASSERT_EQ(
        runProgram(minisign, {"-G", "-W", "-p", at("office.pub"), "-s", at("office.key")}).exitCode,
        0);
    const QString file = h86::write(folder.path(), QStringLiteral("fw.h86"),
                                    h86::header("0150") + h86::segment(0) +
                                        h86::dataRecords(QByteArray(256, char(0x11)), 0x8000, 16));
    ASSERT_EQ(runProgram(minisign, {"-S", "-s", at("office.key"), "-m", file, "-t",
                                    "Brevantor main firmware 01.50"})
                  .exitCode,
              0);

    // Not trusted yet: a sound file, not approved.
    ProgramRun run = runCli({"check", file});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.out.last().startsWith("Approval: not approved: it is signed by key "))
        << run.out.last().toStdString();

    run = runCli({"trust", "add", at("office.pub"), "--name", "Release office"});
    ASSERT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    const QString keyId = run.out.first().section(' ', 2, 2);
    // The key's fingerprint: the SHA-256 of what its base64 line decodes to.
    const QByteArray keyLine = readFile(at("office.pub")).split('\n').value(1).trimmed();
    const QString fingerprint = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray::fromBase64(keyLine), QCryptographicHash::Sha256)
            .toHex());
    EXPECT_TRUE(run.out.first().contains(fingerprint)) << run.out.first().toStdString();
    run = runCli({"trust", "list"});
    EXPECT_TRUE(run.out.first().startsWith(keyId));
    EXPECT_TRUE(run.out.first().contains(fingerprint)) << run.out.first().toStdString();
    run = runCli({"check", "--json", file});
    EXPECT_TRUE(run.outBytes.contains("\"verdict\":\"approved\"")) << run.outBytes.toStdString();
    EXPECT_TRUE(run.outBytes.contains("\"key_fingerprint\":\"" + fingerprint.toLatin1() + '"'));
    EXPECT_TRUE(run.outBytes.contains("\"trusted_comment\":\"Brevantor main firmware 01.50\""));

    // Another key under the trusted key's id is refused, naming both; the trusted one stays.
    QByteArray otherKey = QByteArray::fromBase64(keyLine);
    otherKey[20] = char(otherKey[20] ^ 0x01);
    QFile impostor(at("impostor.pub"));
    ASSERT_TRUE(impostor.open(QIODevice::WriteOnly));
    impostor.write("untrusted comment: minisign public key\n" + otherKey.toBase64() + '\n');
    impostor.close();
    run = runCli({"trust", "add", at("impostor.pub"), "--name", "Impostor"});
    EXPECT_EQ(run.exitCode, 1);
    const QString refusal = run.err.join('\n');
    for (const QString& named :
         {keyId, fingerprint,
          QString::fromLatin1(
              QCryptographicHash::hash(otherKey, QCryptographicHash::Sha256).toHex()),
          QStringLiteral("\"Release office\"")}) {
        EXPECT_TRUE(refusal.contains(named)) << refusal.toStdString();
    }
    run = runCli({"trust", "list"});
    EXPECT_EQ(run.out.size(), 1);
    EXPECT_TRUE(run.out.first().contains(fingerprint)) << run.out.first().toStdString();

    // A copy changed in one byte, beside its signature: refused before the first frame.
    const QString changed = at("changed.h86");
    QByteArray bytes = readFile(file);
    bytes[12] = 'Z';
    QFile out(changed);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    out.write(bytes);
    out.close();
    ASSERT_TRUE(QFile::copy(file + ".minisig", changed + ".minisig"));
    run = runCli({"check", changed});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(
        run.out.last().startsWith("Approval: refused: the file does not match its "
                                  "signature by key " +
                                  keyId))
        << run.out.last().toStdString();

    CliRig rig;
    ASSERT_FALSE(rig.sim.devicePath().isEmpty()) << rig.sim.failure().toStdString();
    run = rig.run({"upgrade", changed});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("status red Not Started")) << run.out.join('\n').toStdString();
    EXPECT_FALSE(rig.log().contains("tx:"));

    run = rig.run({"upgrade", "--require-approval", file});
    EXPECT_EQ(run.exitCode, 0) << run.err.join('\n').toStdString();
    // No warning of the file's; on a computer with no system bus, as in a container, the one that
    // it cannot be kept awake.
    const QString noSleepHold =
        QStringLiteral("warning: ") + sleepNotHeldText(QString()).section(QLatin1Char('('), 0, 0);
    QStringList warnings = run.err;
    warnings.removeIf([&](const QString& line) { return line.startsWith(noSleepHold); });
    EXPECT_TRUE(warnings.isEmpty()) << run.err.join('\n').toStdString();
    EXPECT_EQ(rig.flash().mid(0x3FFFC, 2), QByteArray::fromHex("0150"));

    // The RTU now holds what the changed copy holds, yet the gate comes before verify's frames:
    // a refused file is refused whatever the RTU runs.
    run = rig.run({"upgrade", "--if-different", changed});
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_TRUE(run.out.contains("status red Not Started")) << run.out.join('\n').toStdString();
    EXPECT_FALSE(rig.log().contains("tx:"));

    run = runCli({"trust", "remove", keyId});
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(runCli({"trust", "remove", keyId}).exitCode, 1);
}
}  // namespace
