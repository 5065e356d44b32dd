/*
 * Checks how firmware files are judged against minisign signatures and signed SHA-256 lists, how
 * trusted keys are kept, and how the verdict decides whether an upgrade may start. Most tests
 * build an Office, which runs the real minisign program in a temporary folder to make keys and
 * signatures, and are skipped where that program is not installed. Trusted keys live in QSettings,
 * outside that folder, so the tests that store keys also remove them. The last test runs whole
 * sessions against a simulated RTU and reads the verdict back from the history store.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QSet>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <functional>

#include "approval/Approval.h"
#include "approval/Minisign.h"
#include "approval/TrustedKeys.h"
#include "history/Recorder.h"
#include "history/Store.h"
#include "operations/DeviceSession.h"
#include "operations/Jobs.h"
#include "sim/RtuModel.h"
#include "sim/VirtualClock.h"
#include "testsupport/H86.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/RecordingEvents.h"
#include "testsupport/SimPort.h"

namespace {
using approval::Verdict;

// An unreadable file comes back as empty bytes and not as an error.
QByteArray contentOf(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Returns void because a fatal gtest assertion may only stand in such a function. A failure ends
// this helper, not the test that called it. The file is closed on return, so minisign can read it
// next.
void write(const QString& path, const QByteArray& content) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(content);
}

// Keys and signatures made by Debian's minisign program, as an office makes them.
struct Office {
    // findExecutable searches the PATH and gives an empty string when nothing is found, which
    // ready() reports.
    Office() : program(QStandardPaths::findExecutable(QStringLiteral("minisign"))) {}

    bool ready() const { return !program.isEmpty(); }
    // Everything an Office makes lies in its temporary folder and is deleted along with it.
    QString at(const QString& name) const { return folder.filePath(name); }
    // A key pair named `name`: NAME.pub and NAME.key, the secret without a password.
    void makeKeys(const QString& name) {
        // minisign writes both files itself; without -W it would ask for a password and the test
        // would hang or fail.
        const ProgramRun made =
            runProgram(program, {"-G", "-W", "-p", at(name + ".pub"), "-s", at(name + ".key")});
        ASSERT_EQ(made.exitCode, 0) << made.errBytes.toStdString();
    }
    void sign(const QString& key, const QString& file, const QString& comment, bool legacy = false,
              const QString& signature = {}) {
        // The comment passed with -t is the trusted one, which is signed along with the file.
        // Unless -x names another place, the signature is written beside the file as FILE.minisig,
        // where judging looks for it.
        QStringList arguments{"-S", "-s", at(key + ".key"), "-m", file, "-t", comment};
        if (legacy) {
            arguments << "-l";
        }
        if (!signature.isEmpty()) {
            arguments << "-x" << signature;
        }
        const ProgramRun signed_ = runProgram(program, arguments);
        ASSERT_EQ(signed_.exitCode, 0) << signed_.errBytes.toStdString();
    }
    approval::TrustedKey trusted(const QString& name, const QString& display) const {
        QString problem;
        // Goes through the program's own key parser, so a key that minisign wrote but the parser
        // cannot read already fails here.
        const auto key = minisign::parsePublicKey(contentOf(at(name + ".pub")), &problem);
        EXPECT_TRUE(key) << problem.toStdString();
        return {minisign::keyIdText(key->keyId), display, *key};
    }
    // What minisign wrote as the key id in the public key's comment.
    QString printedKeyId(const QString& name) const {
        // The first line of the .pub file ends in the key id, so its last word gives an expected
        // value that does not depend on the code being tested.
        return QString::fromLatin1(contentOf(at(name + ".pub")).split('\n').first())
            .section(' ', -1);
    }
    QString firmware() {
        // A small valid upgrade file of version 0142: 64 bytes of 0x5A in four records of 16, from
        // 0x8000.
        const QString path = at(QStringLiteral("fw.h86"));
        write(path, h86::header("0142") + h86::segment(0) +
                        h86::dataRecords(QByteArray(64, char(0x5A)), 0x8000, 16));
        return path;
    }

    QTemporaryDir folder;
    QString program;
};

// A macro and not a function, because GTEST_SKIP returns from the function it stands in and has to
// leave the test itself. It must come before makeKeys, which needs the program.
#define REQUIRE_MINISIGN(office)                                                            \
    if (!(office).ready()) {                                                                \
        GTEST_SKIP() << "no minisign program here (Debian package minisign): the keys and " \
                        "signatures of these tests are its own";                            \
    }

// One line in the format of sha256sum: 64 hex digits, two spaces, the name. The name is passed
// separately, so that a case can list a hash under the wrong one.
QString sha256Line(const QString& path, const QString& name) {
    return QString::fromLatin1(
               QCryptographicHash::hash(contentOf(path), QCryptographicHash::Sha256).toHex()) +
           QStringLiteral("  ") + name + QLatin1Char('\n');
}

// Every way a file's proof can stand, judged against the office's trusted key.
TEST(Approval, EachProofIsJudgedWithItsOwnWords) {
    // One way of standing: prepare changes a freshly made file or its proof, kind is the verdict
    // to expect, and says is a piece of the wording.
    struct Case {
        const char* name;
        std::function<void(Office&, const QString& file)> prepare;
        Verdict::Kind kind;
        const char* says;  // in the reason, or for an approved file in text()
    };
    const auto flipByte = [](const QString& file) {
        QByteArray bytes = contentOf(file);
        // Picks Y where an X already stands, so the byte is sure to change whatever the header
        // holds.
        bytes[10] = bytes[10] == 'X' ? 'Y' : 'X';  // in the header's free text
        write(file, bytes);
    };
    // Lines count from 0. A minisign signature has four: the untrusted comment, the signature in
    // base64, the trusted comment, and a signature over the two before it.
    const auto editSignature = [](const QString& signature, int line,
                                  const std::function<QByteArray(QByteArray)>& edit) {
        QList<QByteArray> lines = contentOf(signature).split('\n');
        lines[line] = edit(lines[line]);
        write(signature, lines.join('\n'));
    };
    const std::vector<Case> cases{
        {"signed by a trusted key",
         [](Office& o, const QString& f) { o.sign("office", f, "fw 01.42"); },
         Verdict::Kind::Approved, "approved, signed by key"},
        {"legacy signature",
         [](Office& o, const QString& f) { o.sign("office", f, "fw 01.42", true); },
         Verdict::Kind::Approved, "approved, signed by key"},
        {"one byte flipped",
         [&](Office& o, const QString& f) {
             o.sign("office", f, "fw 01.42");
             flipByte(f);
         },
         Verdict::Kind::Refused, "the file does not match its signature"},
        {"a wrong key behind the trusted key's id",
         [&](Office& o, const QString& f) {
             // Signed with the other key, then relabelled. The decoded line is a 2-byte algorithm
             // mark, the 8-byte key id and the signature, so replacing 8 bytes at offset 2 makes
             // it claim the office's key. The id alone must not be enough for approval.
             o.sign("other", f, "fw 01.42");
             const QByteArray officeId = o.trusted("office", {}).key.keyId;
             editSignature(f + ".minisig", 1, [&officeId](const QByteArray& line) {
                 QByteArray bytes = QByteArray::fromBase64(line);
                 bytes.replace(2, 8, officeId);
                 return bytes.toBase64();
             });
         },
         Verdict::Kind::Refused, "but that key did not make it"},
        {"an untrusted key", [](Office& o, const QString& f) { o.sign("other", f, "fw 01.42"); },
         Verdict::Kind::Unapproved, "which is not among the trusted keys"},
        {"the trusted comment changed",
         [&](Office& o, const QString& f) {
             o.sign("office", f, "fw 01.42");
             // The file's own signature still holds; only the signature in the last line, which
             // covers the comment, no longer fits.
             editSignature(f + ".minisig", 2, [](const QByteArray&) {
                 return QByteArray("trusted comment: fw 01.99");
             });
         },
         Verdict::Kind::Refused, "the trusted comment of the signature"},
        {"the signature cut short",
         [&](Office& o, const QString& f) {
             o.sign("office", f, "fw 01.42");
             // Keeps the first two lines, so the file's signature is there but the trusted comment
             // and its signature are not.
             write(f + ".minisig", contentOf(f + ".minisig").split('\n').mid(0, 2).join('\n'));
         },
         Verdict::Kind::Refused, "is cut short"},
        {"the signature garbled",
         [&](Office& o, const QString& f) {
             o.sign("office", f, "fw 01.42");
             // An exclamation mark is not in the base64 alphabet, so the line cannot be decoded at
             // all.
             editSignature(f + ".minisig", 1,
                           [](const QByteArray&) { return QByteArray("RUQ!!not-base64!!"); });
         },
         Verdict::Kind::Refused, "second line is not the base64"},
        {"its hash in a signed list",
         [](Office& o, const QString& f) {
             // The file gets no signature of its own here; its approval rests on the signed list
             // lying in the same folder.
             write(o.at("SHA256SUMS"), sha256Line(f, "fw.h86").toLatin1());
             o.sign("office", o.at("SHA256SUMS"), "release 01.42");
         },
         Verdict::Kind::Approved, "approved, its SHA-256 in"},
        {"another hash in a signed list",
         [](Office& o, const QString& f) {
             // The right hash is in the list, but under x.h86, while fw.h86 has another one of
             // proper length. The entry has to be found by the file's name, not by its hash
             // appearing somewhere.
             write(o.at("SHA256SUMS"),
                   QByteArray(64, 'a') + "  fw.h86\n" + sha256Line(f, "x.h86").toLatin1());
             o.sign("office", o.at("SHA256SUMS"), "release 01.42");
         },
         Verdict::Kind::Refused, "is not the one the signed list"},
        {"a signed list changed after it was signed",
         [](Office& o, const QString& f) {
             write(o.at("SHA256SUMS"), sha256Line(f, "fw.h86").toLatin1());
             o.sign("office", o.at("SHA256SUMS"), "release 01.42");
             // The line for fw.h86 is still right, yet one line added after signing takes away the
             // worth of the whole list.
             write(o.at("SHA256SUMS"), (sha256Line(f, "fw.h86") + "0000  more.h86\n").toLatin1());
         },
         Verdict::Kind::Refused, "SHA256SUMS does not match its signature"},
        {"its hash in an unsigned list",
         [](Office& o, const QString& f) {
             // A list without a signature proves nothing either way, so the file is merely
             // unapproved and not refused.
             write(o.at("SHA256SUMS"), sha256Line(f, "fw.h86").toLatin1());
         },
         Verdict::Kind::Unapproved, "which nobody signed"},
        {"no proof at all", [](Office&, const QString&) {}, Verdict::Kind::Unapproved,
         "no signature beside it"},
    };
    QSet<QString> refusals;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder and new keys for each case, so no signature or list of an earlier case lies
        // beside the file.
        Office office;
        REQUIRE_MINISIGN(office);
        office.makeKeys("office");
        office.makeKeys("other");
        const QString file = office.firmware();
        c.prepare(office, file);
        // Only the office's key is trusted; the other pair exists to make signatures that must not
        // count.
        const approval::TrustedKeys keys({office.trusted("office", "Release office")});
        const Verdict verdict = approval::judge(file, contentOf(file), {}, keys);
        EXPECT_EQ(verdict.kind, c.kind) << verdict.text().toStdString();
        // An approved verdict is worded by text(), the others by their reason.
        const QString said = verdict.approved() ? verdict.text() : verdict.reason;
        EXPECT_TRUE(said.contains(QLatin1String(c.says))) << said.toStdString();
        if (verdict.refused()) {
            // Its words, without the folder and the key ids every case has of its own.
            QString words = verdict.reason;
            // Paths and key ids differ from case to case, so with them left in, even two identical
            // messages would look different and the count at the end would mean nothing.
            words.remove(QDir::toNativeSeparators(office.folder.path()));
            for (const char* key : {"office", "other"}) {
                words.remove(office.printedKeyId(QLatin1String(key)));
            }
            // A set keeps equal strings once: seven refused cases give seven entries only if no
            // two share their wording.
            refusals << words;
        }
        if (verdict.approved()) {
            // Compared with the id minisign printed, which also settles that the bytes are shown
            // in minisign's order.
            EXPECT_EQ(verdict.keyId, office.printedKeyId("office"));
            EXPECT_TRUE(verdict.text().contains(QLatin1String("\"Release office\"")));
        }
    }
    EXPECT_EQ(refusals.size(), 7);  // each refusal in words of its own
}

// Keys a site distributes are kept in the user's settings by their id, none built in.
TEST(Approval, TrustedKeysAreAddedListedAndRemovedById) {
    Office office;
    REQUIRE_MINISIGN(office);
    office.makeKeys("office");
    // Clears keys an earlier run may have left, as the settings outlive the process.
    QSettings().remove(QStringLiteral("Approval"));
    EXPECT_TRUE(approval::TrustedKeys::stored().keys().empty());
    QString problem;
    const auto added = approval::TrustedKeys::add(contentOf(office.at("office.pub")),
                                                  QStringLiteral("Release office"), &problem);
    ASSERT_TRUE(added) << problem.toStdString();
    EXPECT_EQ(added->id, office.printedKeyId("office"));
    const approval::TrustedKeys stored = approval::TrustedKeys::stored();
    ASSERT_EQ(stored.keys().size(), 1u);
    EXPECT_EQ(stored.keys()[0].name, QStringLiteral("Release office"));
    // Text that is not a key must be turned down with an explanation and must leave the stored key
    // alone.
    EXPECT_FALSE(approval::TrustedKeys::add("untrusted comment: x\nnot a key\n", {}, &problem));
    EXPECT_FALSE(problem.isEmpty());
    // Removing an id that is not stored gives an empty result and takes nothing away.
    EXPECT_FALSE(approval::TrustedKeys::remove(QStringLiteral("0000000000000000")));
    // Typed in either case and with leading zeros, it names the key as minisign shows it.
    EXPECT_EQ(approval::TrustedKeys::remove(QStringLiteral("00") + added->id.toLower()), added->id);
    EXPECT_TRUE(approval::TrustedKeys::stored().keys().empty());
}

// A public key file of key id `id` (8 bytes as stored) and Ed25519 key `key` (32 bytes).
QByteArray publicKeyFile(const QByteArray& id, const QByteArray& key) {
    // The encoded part is the mark Ed, 8 bytes of id and 32 of key: 42 bytes, or 56 base64
    // characters without padding. Building it here needs no minisign, so two keys can be given the
    // same id.
    return "untrusted comment: minisign public key\n" + (QByteArray("Ed") + id + key).toBase64() +
           '\n';
}

// Two keys may share an id, never a fingerprint: a key is its fingerprint, the SHA-256 of the
// bytes of its base64 line, and a second key under a trusted key's id is refused naming both.
TEST(Approval, AKeyIsKnownByItsFingerprintAndAnotherWithItsIdIsRefused) {
    QSettings().remove(QStringLiteral("Approval"));
    const QByteArray id = QByteArray::fromHex("0123456789abcdef");
    const QByteArray held = publicKeyFile(id, QByteArray(32, char(0x11)));
    const QByteArray other = publicKeyFile(id, QByteArray(32, char(0x22)));
    // Works out the expected fingerprint from the raw bytes, independently of
    // minisign::fingerprint, which is being tested.
    const auto fingerprintOf = [&id](char fill) {
        return QString::fromLatin1(
            QCryptographicHash::hash(QByteArray("Ed") + id + QByteArray(32, fill),
                                     QCryptographicHash::Sha256)
                .toHex());
    };
    QString problem;
    const auto parsed = minisign::parsePublicKey(held, &problem);
    ASSERT_TRUE(parsed) << problem.toStdString();
    EXPECT_EQ(minisign::fingerprint(*parsed), fingerprintOf(0x11));

    // From here on this id belongs to the key filled with 0x11.
    ASSERT_TRUE(approval::TrustedKeys::add(held, QStringLiteral("Release office"), &problem));
    // The same key again takes its new name.
    const auto renamed = approval::TrustedKeys::add(held, QStringLiteral("Office 2027"), &problem);
    ASSERT_TRUE(renamed) << problem.toStdString();
    // Only the name has changed; the fingerprint shows that it is still the same key.
    EXPECT_EQ(renamed->fingerprint(), fingerprintOf(0x11));

    // Emptied so that the text examined next can only come from the refused add.
    problem.clear();
    EXPECT_FALSE(approval::TrustedKeys::add(other, QStringLiteral("Intruder"), &problem));
    // The id is shown with its bytes reversed: stored as 01 23 45 67 89 AB CD EF, it reads
    // EFCDAB8967452301. The message must also give both fingerprints and the name of the key
    // already held, so the user can tell the two apart.
    for (const QString& named : {QStringLiteral("EFCDAB8967452301"), fingerprintOf(0x11),
                                 fingerprintOf(0x22), QStringLiteral("\"Office 2027\"")}) {
        EXPECT_TRUE(problem.contains(named))
            << problem.toStdString() << " names not " << named.toStdString();
    }
    const approval::TrustedKeys stored = approval::TrustedKeys::stored();
    // The refused key has neither replaced the first one nor been added beside it.
    ASSERT_EQ(stored.keys().size(), 1u);
    EXPECT_EQ(stored.keys()[0].name, QStringLiteral("Office 2027"));
    EXPECT_EQ(stored.keys()[0].fingerprint(), fingerprintOf(0x11));
    QSettings().remove(QStringLiteral("Approval"));
}

// The gate, through the session every front end runs: a changed file, or an unapproved one
// where approval is required, sends not one frame and is refused on the record with its
// verdict; an approved one upgrades, its verdict on the record too.
TEST(Approval, TheGateStopsAFileBeforeAnyFrameAndRecordsTheVerdict) {
    Office office;
    REQUIRE_MINISIGN(office);
    office.makeKeys("office");
    QString problem;
    // Stored in the user's settings for the whole test and removed again at its end.
    ASSERT_TRUE(approval::TrustedKeys::add(contentOf(office.at("office.pub")),
                                           QStringLiteral("Release office"), &problem));
    const QString file = office.firmware();
    office.sign("office", file, "fw 01.42");
    const QString changed = office.at(QStringLiteral("changed.h86"));
    QByteArray bytes = contentOf(file);
    // One byte differs and the length stays the same; the genuine signature is then copied beside
    // the changed file, so a proof is present but does not fit.
    bytes[11] = 'Q';
    write(changed, bytes);
    QFile::copy(file + ".minisig", changed + ".minisig");
    const QString unsigned_ = office.at(QStringLiteral("unsigned.h86"));
    // A copy under another name has no signature beside it, though its contents are the same as
    // the approved file's.
    QFile::copy(file, unsigned_);

    // The changed file is refused even though approval is not required, while an unsigned file is
    // stopped only where it is. Requiring approval thus decides about missing proof, never about a
    // proof that fails.
    const struct {
        const char* name;
        QString path;
        bool required;
        bool complete;
        const char* verdict;
    } cases[] = {
        {"approved", file, true, true, "approved"},
        {"changed", changed, false, false, "refused"},
        {"unapproved where required", unsigned_, true, false, "unapproved"},
        {"unapproved where not required", unsigned_, false, true, "unapproved"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new RTU for each case, so its list of requests starts empty and shows only what this
        // upgrade sent.
        RtuModel rtu;
        VirtualClock clock;
        SimPort port(rtu, clock);
        RecordingEvents events;
        // A history file for each case, so that exactly one operation is found in it.
        const QString store = office.at(QStringLiteral("history-%1.sqlite").arg(c.name));
        history::Recorder recorder(store, history::kCommandLine);
        DeviceSession session(port, clock, office.at(QStringLiteral("LogFile.txt")), {}, &recorder);
        const bool complete = session
                                  .run(events, DeviceSession::Port::OpenFirst,
                                       jobs::upgrade(c.path, 0, {}, {{}, c.required}))
                                  .complete;
        EXPECT_EQ(complete, c.complete);
        // Holds in both directions: a stopped upgrade has sent nothing, and a completed one must
        // have sent something.
        EXPECT_EQ(rtu.requests().empty(), !c.complete);
        const auto records = history::Store(store, history::Store::Access::Read).operations({});
        ASSERT_EQ(records.size(), 1u);
        // Taken from the record's finishing part, which has to be there for refused upgrades too.
        const QJsonObject approvalRecord =
            records[0].finished->value(QStringLiteral("approval")).toObject();
        EXPECT_EQ(approvalRecord.value(QStringLiteral("verdict")).toString(),
                  QLatin1String(c.verdict));
        // Only an approved file has a key to name; for the other verdicts the field has to be
        // empty.
        EXPECT_EQ(approvalRecord.value(QStringLiteral("key_fingerprint")).toString(),
                  QLatin1String(c.verdict) == QLatin1String("approved")
                      ? office.trusted("office", {}).fingerprint()
                      : QString());
        // A stopped upgrade is recorded as refused, which is a result of its own.
        if (!c.complete) {
            EXPECT_EQ(records[0].result(), history::Result::Refused);
        }
        if (QLatin1String(c.verdict) == QLatin1String("approved")) {
            EXPECT_EQ(approvalRecord.value(QStringLiteral("trusted_comment")).toString(),
                      QStringLiteral("fw 01.42"));
            EXPECT_EQ(approvalRecord.value(QStringLiteral("key_name")).toString(),
                      QStringLiteral("Release office"));
        }
    }
    // The temporary folder goes away by itself, but this key sits in the settings and would
    // otherwise still be trusted in later tests.
    approval::TrustedKeys::remove(office.printedKeyId("office"));
}

}  // namespace
