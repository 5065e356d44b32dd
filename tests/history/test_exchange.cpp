/*
 * Checks how history moves between stores: a laptop exports its events as signed JSON lines, and
 * an office store imports them. Each store has a chain of events, in which an event's hash covers
 * the one before it, and a key that signs its exports. The tests forge, relay, cut or roll back
 * such exports and check both the refusal text and that the importing store still holds what it
 * held. The forgeries get correct hashes, so it takes more than the hash chain to refuse them. An
 * export and its .minisig file belong together by name.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "history/StoreKey.h"
#include "testsupport/StoreEvents.h"

namespace {
using namespace store_events;

constexpr char kMac[] = "00:60:35:12:34:56";

QByteArray readAll(const QString& path) {
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    return file.readAll();
}

// The ASSERT leaves only this function; the calling test goes on after a failure here.
void writeAll(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// An export's lines as objects, and back with every hash made anew by the documented rule, as
// someone who can write the file but holds no store's key would.
std::vector<QJsonObject> linesOf(const QByteArray& text) {
    std::vector<QJsonObject> lines;
    for (const QByteArray& line : text.split('\n')) {
        // The text ends with a newline, so split() gives an empty last piece, which is no event.
        if (!line.isEmpty()) {
            lines.push_back(QJsonDocument::fromJson(line).object());
        }
    }
    return lines;
}

// Takes the lines by value, so the caller's objects keep their old hashes.
QByteArray rehashed(std::vector<QJsonObject> lines) {
    QByteArray text;
    std::map<QString, QString> previous;
    for (QJsonObject& line : lines) {
        // The hash covers the line without its two hash fields, so both must be gone before it is
        // computed.
        line.remove(QStringLiteral("hash"));
        line.remove(QStringLiteral("prev_hash"));
        const QString chain = line.value(QStringLiteral("chain")).toString();
        // One file can hold several chains, so the last hash is kept for each. The first line of a
        // chain in the file starts from kGenesis, so the file must hold the chain from its first
        // event.
        const QString before = previous.count(chain) ? previous[chain] : kGenesis;
        const QString hash = chainHash(before, compactText(line));
        line.insert(QStringLiteral("prev_hash"), before);
        line.insert(QStringLiteral("hash"), hash);
        previous[chain] = hash;
        text += QJsonDocument(line).toJson(QJsonDocument::Compact) + '\n';
    }
    return text;
}

// One folder with any number of named stores in it, so that a test can play laptop and office
// together.
struct Exchange {
    QTemporaryDir folder;
    QString at(const QString& name) const { return folder.filePath(name); }
    // The name decides the file, so opening the same name again after closing it gives the same
    // store.
    std::unique_ptr<Store> open(const QString& name) {
        return std::make_unique<Store>(at(name + QStringLiteral(".sqlite")), Store::Access::Write);
    }
    // A laptop with one complete upgrade and one cut short, its export signed.
    QString laptopExport(Store& laptop, const QString& name) {
        // The two upgrades make five events together, a number the tests below count on. The
        // second has no outcome, which leaves it interrupted.
        record(laptop, Made(Operation::Upgrade, versions(kMac, "01.40"), versions(kMac, "01.42")));
        record(laptop, Made(Operation::Upgrade, versions(kMac, "01.42"), {}, std::nullopt));
        const QString path = at(name);
        const ExportReport report = laptop.exportTo(path);
        // An export can be written without a signature; the report's warning then says why, so it
        // is printed here.
        EXPECT_FALSE(report.signaturePath.isEmpty()) << report.warning.toStdString();
        return path;
    }
    void enrol(Store& office, const Store& laptop, const QString& name) {
        office.trustComputer(laptop.publicKeyFile(), name);
    }
};

// Returns the text of the refusal, or an empty string when the work went through, so a contains()
// check also fails when nothing was refused. Only StoreError is caught; another exception fails
// the test by itself.
QString refusal(const std::function<void()>& work) {
    try {
        work();
    } catch (const StoreError& e) {
        return e.text();
    }
    return {};
}

TEST(HistoryExchange, ASignedExportVerifiesWithTheMinisignProgram) {
    const QString minisign = QStandardPaths::findExecutable(QStringLiteral("minisign"));
    if (minisign.isEmpty()) {
        GTEST_SKIP() << "no minisign program here (Debian package minisign)";
    }
    Exchange x;
    auto laptop = x.open(QStringLiteral("laptop"));
    const QString exported = x.laptopExport(*laptop, QStringLiteral("laptop.jsonl"));
    writeAll(x.at(QStringLiteral("laptop.pub")), laptop->publicKeyFile());
    QProcess check;
    // minisign looks for the signature in the file named like the export with .minisig added.
    check.start(minisign, {"-Vm", exported, "-p", x.at(QStringLiteral("laptop.pub"))});
    ASSERT_TRUE(check.waitForFinished(60'000));
    const QString said = QString::fromUtf8(check.readAllStandardOutput());
    EXPECT_EQ(check.exitCode(), 0) << check.readAllStandardError().toStdString();
    const VerifyReport verified = laptop->verify();
    // minisign prints the trusted comment, which the signature covers too. It names the chain, its
    // five events and its head, so the signature speaks for the state of the history as well as
    // for the bytes.
    EXPECT_TRUE(said.contains(
        QStringLiteral("chain %1 events 5 head %2").arg(laptop->id(), verified.heads.front().hash)))
        << said.toStdString();

    // A changed byte fails minisign as it fails the office.
    QByteArray text = readAll(exported);
    // The signature file stays as it was, so it no longer fits the text.
    text.replace("01.42", "01.43");
    writeAll(exported, text);
    check.start(minisign, {"-Vm", exported, "-p", x.at(QStringLiteral("laptop.pub"))});
    ASSERT_TRUE(check.waitForFinished(60'000));
    EXPECT_NE(check.exitCode(), 0);
}

TEST(HistoryExchange, TheOfficeTakesEnrolledLaptopsOnceAndTiesEachChainToItsKey) {
    Exchange x;
    auto a = x.open(QStringLiteral("a"));
    auto b = x.open(QStringLiteral("b"));
    auto office = x.open(QStringLiteral("office"));
    const QString fromA = x.laptopExport(*a, QStringLiteral("a.jsonl"));
    const QString fromB = x.laptopExport(*b, QStringLiteral("b.jsonl"));
    x.enrol(*office, *a, QStringLiteral("Laptop A"));
    x.enrol(*office, *b, QStringLiteral("Laptop B"));

    // The `true` asks for a signature by an enrolled computer; the tests below pass `false` where
    // an unsigned export may be taken.
    const ImportReport first = office->importFile(fromA, {true});
    EXPECT_EQ(first.added, 5);
    EXPECT_TRUE(first.signedBy.contains(QStringLiteral("Laptop A")));
    EXPECT_EQ(office->importFile(fromB, {true}).added, 5);
    const ImportReport again = office->importFile(fromA, {true});
    // The same file again adds nothing: its five events are counted as present, not stored twice.
    EXPECT_EQ(again.added, 0);
    EXPECT_EQ(again.present, 5);
    EXPECT_FALSE(office->verify().problem);

    // A's chain grows only by A's signature: A's new event relayed through B's store and
    // signed by B is refused, and taken once A signs it.
    record(*a, Made(Operation::Read, {}, versions(kMac, "01.42")));
    const QString fromA2 = x.at(QStringLiteral("a2.jsonl"));
    a->exportTo(fromA2);
    // B has not enrolled A, so it must import without asking for a signature. It takes A's five
    // old events and the two of the read.
    EXPECT_EQ(b->importFile(fromA2, {false}).added, 7);
    const QString relayed = x.at(QStringLiteral("b2.jsonl"));
    // B's export now carries both chains, all under B's signature.
    b->exportTo(relayed);
    const QString refused = refusal([&] { office->importFile(relayed, {true}); });
    EXPECT_TRUE(refused.contains(QStringLiteral("is tied to the computer key")))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("Laptop B"))) << refused.toStdString();
    // Signed by A itself, the same two events are taken; the five before them are held already.
    EXPECT_EQ(office->importFile(fromA2, {true}).added, 2);
}

TEST(HistoryExchange, UnsignedAndUnknownExportsAreRefusedWhereSignaturesAreRequired) {
    Exchange x;
    auto laptop = x.open(QStringLiteral("laptop"));
    auto office = x.open(QStringLiteral("office"));
    const QString exported = x.laptopExport(*laptop, QStringLiteral("laptop.jsonl"));

    // Signed by a key the office does not know.
    EXPECT_TRUE(refusal([&] {
                    office->importFile(exported, {true});
                }).contains(QStringLiteral("not an enrolled computer")));
    // A signature by an unknown key does not stop an import that asks for none. The events come
    // in, with one warning that they count as unsigned.
    const ImportReport taken = office->importFile(exported, {false});
    EXPECT_EQ(taken.added, 5);
    ASSERT_EQ(taken.warnings.size(), 1);
    EXPECT_TRUE(taken.warnings[0].contains(QStringLiteral("taken as unsigned")));

    // No signature at all.
    auto other = x.open(QStringLiteral("other"));
    const QString bare = x.laptopExport(*other, QStringLiteral("other.jsonl"));
    // The export was signed when it was made, so taking the file away is what leaves it bare.
    QFile::remove(bare + QStringLiteral(".minisig"));
    EXPECT_TRUE(refusal([&] {
                    office->importFile(bare, {true});
                }).contains(QStringLiteral("has no signature")));

    // A signature that does not hold is refused whatever the requirement.
    x.enrol(*office, *laptop, QStringLiteral("Laptop"));
    // The version is changed and the hashes are made anew, so the chain is sound in itself and
    // only the old signature can show the change. The laptop is enrolled just above, so an unknown
    // key is not the reason either.
    QByteArray text = readAll(exported);
    text.replace("01.40", "01.39");
    writeAll(exported, rehashed(linesOf(text)));
    EXPECT_TRUE(refusal([&] {
                    office->importFile(exported, {false});
                }).contains(QStringLiteral("does not hold")));
}

// Someone who can write an export cannot finish this computer's interrupted operation, nor
// extend this computer's own chain.
TEST(HistoryExchange, AForgedFinishAndAForgedExtensionOfTheOwnChainAreRefused) {
    Exchange x;
    auto laptop = x.open(QStringLiteral("laptop"));
    x.laptopExport(*laptop, QStringLiteral("laptop.jsonl"));
    // The filter leaves all but the result open. It finds the second upgrade of laptopExport,
    // which has no outcome.
    const auto interrupted = laptop->operations({{}, {}, {}, {}, Result::Interrupted});
    ASSERT_EQ(interrupted.size(), 1u);
    const QString cut = interrupted[0].id();

    // A one-event chain that says the cut upgrade completed.
    Draft finish = draftOf(Operation::Upgrade, Kind::Finished, cut, QStringLiteral("ana"));
    // Had the forged finish been taken, the RTU's baseline would move to 01.50; the check below
    // expects it to stay at 01.42.
    finish.readAfter = versions(kMac, "01.50");
    finish.outcome = Outcome{Result::Complete, {}, 1, 10, 100, 30};
    const QString forgedChain = newId();
    // The event is number 1 of a new chain with correct hashes, yet it names an operation of the
    // laptop's chain.
    const QByteArray forged = rehashed({contentOf(finish, forgedChain, 1)});
    writeAll(x.at(QStringLiteral("finish.jsonl")), forged);
    // The default options ask for no signature, so the refusal comes from what the event says.
    EXPECT_TRUE(refusal([&] {
                    laptop->importFile(x.at(QStringLiteral("finish.jsonl")), {});
                }).contains(QStringLiteral("cannot end or change another chain's operation")));
    EXPECT_EQ(laptop->operations({{}, {}, {}, {}, Result::Interrupted}).size(), 1u);
    EXPECT_EQ(laptop->baselineOf(QString::fromLatin1(kMac))->valueOf("main"),
              QStringLiteral("01.42"));

    // The store's own export with three events appended by the rule.
    std::vector<QJsonObject> lines = linesOf(readAll(x.at(QStringLiteral("laptop.jsonl"))));
    // The chain's length before the forgery. The three events added are numbered held + 1 to held
    // + 3, without a gap.
    const qint64 held = qint64(lines.size());
    for (int i = 1; i <= 3; ++i) {
        Draft extra = draftOf(Operation::Read, Kind::Started, newId(), QStringLiteral("mallory"));
        lines.push_back(contentOf(extra, laptop->id(), held + i));
    }
    writeAll(x.at(QStringLiteral("extended.jsonl")), rehashed(lines));
    EXPECT_TRUE(refusal([&] {
                    laptop->importFile(x.at(QStringLiteral("extended.jsonl")), {});
                }).contains(QStringLiteral("grows only by its own writes")));
    EXPECT_FALSE(laptop->verify().problem);
    // The refusal is whole: none of the three events was stored.
    EXPECT_EQ(laptop->verify().events, held);

    // The next real event follows the real head.
    record(*laptop, Made(Operation::Read, {}, versions(kMac, "01.42")));
    const VerifyReport after = laptop->verify();
    EXPECT_FALSE(after.problem);
    // The read adds two events, so the chain continues from its own last event and not from a
    // forged one.
    EXPECT_EQ(after.heads.front().events, held + 2);

    // The store's own export, as it is, adds nothing and is no refusal.
    laptop->exportTo(x.at(QStringLiteral("again.jsonl")));
    EXPECT_EQ(laptop->importFile(x.at(QStringLiteral("again.jsonl")), {}).added, 0);
}

// A laptop that went back to an old copy of its store and carried on shows at the office: the
// export is refused whole, its signed head kept, and verify lists the fork.
TEST(HistoryExchange, ARewrittenLaptopHistoryIsRefusedWithItsHeadKeptAsEvidence) {
    Exchange x;
    auto laptop = x.open(QStringLiteral("laptop"));
    auto office = x.open(QStringLiteral("office"));
    x.enrol(*office, *laptop, QStringLiteral("Laptop 7"));
    const QString before = x.at(QStringLiteral("laptop-old.sqlite"));
    // These two events are the history that the old copy and the later exports share.
    record(*laptop, Made(Operation::Read, {}, versions(kMac, "01.40")));
    // Closing the store first lets SQLite bring its log into the database file, so that copying
    // the one file takes the whole history.
    laptop.reset();
    ASSERT_TRUE(QFile::copy(x.at(QStringLiteral("laptop.sqlite")), before));
    laptop = x.open(QStringLiteral("laptop"));
    const QString first = x.laptopExport(*laptop, QStringLiteral("first.jsonl"));
    // Two events from the read and five from laptopExport.
    ASSERT_EQ(office->importFile(first, {true}).added, 7);

    // Back to the old copy (its key file is the same), then other work.
    laptop.reset();
    // The log and shared-memory files must go with the database, or SQLite could apply a log that
    // belongs to the newer file to the old copy.
    QFile::remove(x.at(QStringLiteral("laptop.sqlite")));
    QFile::remove(x.at(QStringLiteral("laptop.sqlite-wal")));
    QFile::remove(x.at(QStringLiteral("laptop.sqlite-shm")));
    ASSERT_TRUE(QFile::copy(before, x.at(QStringLiteral("laptop.sqlite"))));
    laptop = x.open(QStringLiteral("laptop"));
    // Becomes events 3 and on of the rolled-back chain, where the office already holds others.
    record(*laptop, Made(Operation::NodeAddress, versions(kMac, "01.40"), versions(kMac, "01.40")));
    laptop->exportTo(x.at(QStringLiteral("second.jsonl")));

    const QString refused =
        refusal([&] { office->importFile(x.at(QStringLiteral("second.jsonl")), {true}); });
    // Events 1 and 2 come from the shared copy and agree, so the chains part at event 3.
    EXPECT_TRUE(refused.contains(QStringLiteral("was rewritten: its event 3 differs")))
        << refused.toStdString();
    EXPECT_TRUE(refused.contains(QStringLiteral("accepted"))) << refused.toStdString();
    // Still the seven events of the first export; the rewritten ones are not mixed in.
    EXPECT_EQ(office->verify().events, 7);
    const VerifyReport report = office->verify();
    // The refused import still leaves a trace: where the chains part, which file it was, its
    // signature and the key that made it. The office can show later that this laptop signed both
    // histories.
    ASSERT_EQ(report.forks.size(), 1u);
    EXPECT_EQ(report.forks[0].forkSeq, 3);
    EXPECT_EQ(report.forks[0].file, QStringLiteral("second.jsonl"));
    EXPECT_TRUE(report.forks[0].signature.contains(QStringLiteral("trusted comment:")));
    EXPECT_EQ(report.forks[0].keyFingerprint, fingerprintOf(laptop->publicKeyLine()));

    // A shorter export of the history the office holds is still taken, and adds nothing.
    EXPECT_EQ(office->importFile(first, {true}).added, 0);
}

TEST(HistoryExchange, AComputerKeyIsItsFingerprintNotItsId) {
    Exchange x;
    auto laptop = x.open(QStringLiteral("laptop"));
    auto office = x.open(QStringLiteral("office"));
    x.enrol(*office, *laptop, QStringLiteral("Laptop 7"));
    // Another key that carries the same 8-byte id.
    const QByteArray original = QByteArray::fromBase64(laptop->publicKeyLine().toLatin1());
    QByteArray impostor = original;
    // A minisign public key is 2 bytes of algorithm, 8 of key id and 32 of key, so byte 20 lies in
    // the key and the id in bytes 2 to 9 stays the same. The exclusive-or with a value other than
    // zero is sure to change the byte.
    impostor[20] = char(impostor[20] ^ 0x55);
    const QString refused = refusal([&] {
        office->trustComputer("untrusted comment: x\n" + impostor.toBase64() + '\n',
                              QStringLiteral("Mallory"));
    });
    // The refusal names the computer that has the id already and gives both fingerprints, so that
    // a person can compare them.
    EXPECT_TRUE(refused.contains(QStringLiteral("Laptop 7"))) << refused.toStdString();
    EXPECT_TRUE(refused.contains(fingerprintOf(laptop->publicKeyLine())));
    EXPECT_TRUE(refused.contains(fingerprintOf(QString::fromLatin1(impostor.toBase64()))));
    // The enrolled key keeps its place and its name; the second one is not added.
    ASSERT_EQ(office->computerKeys().size(), 1u);
    EXPECT_EQ(office->computerKeys()[0].name, QStringLiteral("Laptop 7"));
}

TEST(HistoryExchange, AnExportThatIsNoExportIsRefusedWithoutReadingItWhole) {
    Exchange x;
    auto office = x.open(QStringLiteral("office"));
    // Three MiB without a line break: the limit on the length of one line must stop the reading.
    writeAll(x.at(QStringLiteral("long.jsonl")), QByteArray(3 * 1024 * 1024, 'x'));
    // Sound JSON, but without the fields of an event.
    writeAll(x.at(QStringLiteral("junk.jsonl")), "{\"not\": \"an event\"}\n");
    // The last row's name is a single dot, which is the test's folder itself.
    const struct {
        const char* file;
        const char* says;
    } cases[] = {
        {"long.jsonl", "longer than 1 MiB"},
        {"junk.jsonl", "Line 1 is not an event"},
        {"absent.jsonl", "does not exist"},
        {".", "not a regular file"},
    };
    for (const auto& c : cases) {
        const QString said =
            refusal([&] { office->importFile(x.at(QString::fromLatin1(c.file)), {}); });
        EXPECT_TRUE(said.contains(QLatin1String(c.says))) << c.file << ": " << said.toStdString();
    }
    // None of the refused files left an event behind.
    EXPECT_EQ(office->verify().events, 0);
}

}  // namespace
