// The Debian package as a technician gets it: made by cpack from this build into a temporary
// folder, unpacked with dpkg-deb into a temporary root, its programs run from there.

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <map>
#include <memory>

#include "Version.h"
#include "cli/CommandLineSession.h"
#include "testsupport/ProgramRun.h"
#include "testsupport/SimProcess.h"

namespace {
const QString kPackage = QStringLiteral("brevantor-update-tool");
// The first one is the window program; the tests loop over this list, so a program added to the
// package needs its name here to be checked.
const QStringList kPrograms = {QStringLiteral("brevantor-update-tool"),
                               QStringLiteral("brevantor-update"),
                               QStringLiteral("brevantor-rtu-sim")};

// A run's output as text; why it has no exit code, if so, ahead of its errors.
struct Outcome {
    int exitCode = -1;
    QString out;
    QString err;
};

// Waits for the program to end and gives back its output decoded as UTF-8. A program that could
// not be run does not stop the test here: the caller sees it in the exit code and finds the reason
// at the start of err.
Outcome run(const QString& program, const QStringList& arguments,
            const QProcessEnvironment& environment = QProcessEnvironment::systemEnvironment()) {
    ProgramSetup setup;
    setup.environment = environment;
    const ProgramRun ran = runProgram(program, arguments, setup);
    return {ran.exitCode, QString::fromUtf8(ran.outBytes),
            ran.failure + QString::fromUtf8(ran.errBytes)};
}

// One package for all tests of this program: making it is the slow part.
class PackageTest : public testing::Test {
protected:
    // Runs once before the first test. It only records how far it got: an empty s_dpkgDeb means
    // the tests cannot run here, a filled s_failure means that packing or unpacking went wrong.
    // SetUp turns these into a skip or a failure for each test.
    static void SetUpTestSuite() {
        s_dpkgDeb = QStandardPaths::findExecutable(QStringLiteral("dpkg-deb"));
        if (s_dpkgDeb.isEmpty()) {
            return;
        }
        s_folder = std::make_unique<QTemporaryDir>();
        const QString out = s_folder->filePath(QStringLiteral("out"));
        const Outcome pack =
            run(QStringLiteral(BREVANTOR_CPACK),
                {QStringLiteral("-G"), QStringLiteral("DEB"), QStringLiteral("--config"),
                 QStringLiteral(BREVANTOR_CPACK_CONFIG), QStringLiteral("-B"), out});
        // cpack also keeps its working files under the output folder, so only .deb files directly
        // in it count. Exactly one is required, as the tests would not know which of several to
        // unpack.
        const QStringList debs = QDir(out).entryList({QStringLiteral("*.deb")}, QDir::Files);
        if (pack.exitCode != 0 || debs.size() != 1) {
            s_failure = QStringLiteral("cpack ended with %1 and made %2 package(s)\n%3%4")
                            .arg(pack.exitCode)
                            .arg(debs.size())
                            .arg(pack.out, pack.err);
            return;
        }
        s_deb = QDir(out).filePath(debs.first());
        s_root = s_folder->filePath(QStringLiteral("root"));
        // Extracting with -x only writes the files: it needs no root rights, runs no maintainer
        // scripts and leaves the system's package database alone.
        const Outcome unpack = run(s_dpkgDeb, {QStringLiteral("-x"), s_deb, s_root});
        if (unpack.exitCode != 0) {
            s_failure = QStringLiteral("dpkg-deb -x failed: %1").arg(unpack.err);
        }
    }
    // Deletes the temporary folder with the package and the unpacked root, so paths from installed
    // are valid only while this suite runs. Harmless when no folder was made.
    static void TearDownTestSuite() { s_folder.reset(); }

    void SetUp() override {
        // Checked first, because without dpkg-deb nothing was packed and s_failure is empty too.
        // After a skip or a failed assertion here the test body does not run.
        if (s_dpkgDeb.isEmpty()) {
            GTEST_SKIP() << "no dpkg-deb here";
        }
        ASSERT_TRUE(s_failure.isEmpty()) << s_failure.toStdString();
    }

    // Takes a path below /usr without a leading slash: bin/brevantor-update becomes
    // usr/bin/brevantor-update in the unpacked root.
    static QString installed(const QString& path) {
        return s_root + QStringLiteral("/usr/") + path;
    }
    // Reads one control field from the package itself. The exit code is not kept, so a field that
    // cannot be read comes back empty and fails the caller's comparison.
    static QString field(const QString& name) {
        return run(s_dpkgDeb, {QStringLiteral("-f"), s_deb, name}).out.trimmed();
    }

    static inline QString s_dpkgDeb;
    static inline std::unique_ptr<QTemporaryDir> s_folder;
    static inline QString s_deb;
    static inline QString s_root;
    static inline QString s_failure;
};
}  // namespace

TEST_F(PackageTest, HoldsTheProgramsTheMenuEntryAndTheDocumentation) {
    for (const QString& program : kPrograms) {
        const QFileInfo file(installed(QStringLiteral("bin/") + program));
        EXPECT_TRUE(file.isFile() && file.isExecutable()) << program.toStdString();
    }
    // The menu entry must stay first, as files[0] is handed to the validator further down.
    QStringList files = {
        QStringLiteral("share/applications/brevantor-update-tool.desktop"),
        QStringLiteral("share/icons/hicolor/scalable/apps/brevantor-update-tool.svg"),
        QStringLiteral("share/doc/brevantor-update-tool/copyright"),
        QStringLiteral("share/doc/brevantor-update-tool/changelog.gz")};
    // Set by the build. Without manual pages the package is still complete, so they are expected
    // only when the build makes them.
    if (BREVANTOR_MANUAL_PAGES) {
        for (const QString& program : kPrograms) {
            files << QStringLiteral("share/man/man1/%1.1.gz").arg(program);
        }
    }
    for (const QString& path : files) {
        EXPECT_TRUE(QFileInfo(installed(path)).isFile()) << path.toStdString();
    }

    // Everything lives under /usr, so that removing the package leaves nothing behind.
    const Outcome listing = run(s_dpkgDeb, {QStringLiteral("-c"), s_deb});
    ASSERT_EQ(listing.exitCode, 0) << listing.err.toStdString();
    for (const QString& line : listing.out.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The listing has one line per entry with mode, owner, size and time before the path, so
        // the last word is the path. This relies on packaged names having no spaces: a name with
        // one would be cut to its tail and fail the check.
        const QString path = line.section(QLatin1Char(' '), -1);
        // The archive's own root entry is the one path allowed outside /usr.
        EXPECT_TRUE(path == QLatin1String("./") || path.startsWith(QLatin1String("./usr/")))
            << line.toStdString();
    }

    EXPECT_EQ(field(QStringLiteral("Package")), kPackage);
    EXPECT_EQ(field(QStringLiteral("Version")), QString::fromLatin1(kProgramVersion));
    // The libraries are found from the binaries, so the Qt modules they link show up here.
    const QString depends = field(QStringLiteral("Depends"));
    // Matching part of the text lets version conditions and longer package names pass, such as
    // libqt6core6t64 for libqt6core6. The platform plugins are loaded at run time and not linked,
    // so a scan of the binaries alone would not bring in qt6-qpa-plugins.
    for (const char* library :
         {"libc6", "libqt6core6", "libqt6widgets6", "libqt6serialport6", "qt6-qpa-plugins"}) {
        EXPECT_TRUE(depends.contains(QLatin1String(library)))
            << library << " missing from: " << depends.toStdString();
    }

    const QString validate =
        QStandardPaths::findExecutable(QStringLiteral("desktop-file-validate"));
    // The validator is optional: where it is not installed, only this check is left out.
    if (!validate.isEmpty()) {
        const Outcome check = run(validate, {installed(files[0])});
        EXPECT_EQ(check.exitCode, 0) << check.out.toStdString() << check.err.toStdString();
        // Warnings and hints can come with exit code 0, so the output must be empty as well.
        EXPECT_TRUE(check.out.isEmpty()) << check.out.toStdString();
    }
}

TEST_F(PackageTest, UnpackedProgramsAnswerHelpAndVersionWithoutADisplay) {
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // A platform such as offscreen, set for the test run, would let the window program start
    // without a display and hide the problem. With all three variables gone, help and version have
    // to be answered before Qt needs a platform.
    environment.remove(QStringLiteral("QT_QPA_PLATFORM"));
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    for (const QString& program : kPrograms) {
        const QString path = installed(QStringLiteral("bin/") + program);
        const Outcome help = run(path, {QStringLiteral("--help")}, environment);
        EXPECT_EQ(help.exitCode, 0) << program.toStdString() << ": " << help.err.toStdString();
        EXPECT_TRUE(help.out.startsWith(QLatin1String("Usage: "))) << help.out.toStdString();
        const Outcome version = run(path, {QStringLiteral("--version")}, environment);
        EXPECT_EQ(version.exitCode, 0) << program.toStdString();
        // The command line adds the machine policy in force.
        EXPECT_TRUE(version.out.startsWith(
            QStringLiteral("%1 %2\n").arg(program, QLatin1String(kProgramVersion))))
            << version.out.toStdString();
        // The line break in the searched text makes sure the policy starts a line of its own after
        // the version.
        if (program == QLatin1String(kCommandLineProgram)) {
            EXPECT_TRUE(version.out.contains(QLatin1String("\nMachine policy: ")))
                << version.out.toStdString();
        }
    }
}

TEST_F(PackageTest, UnpackedCommandLineReadsTheUnpackedSimulatorAndLogsInTheUserDataFolder) {
    REQUIRE_PTY();
    // The address and version are given here so that the readout can be recognised below: 0142 is
    // shown as 01.42, and the address with dots in place of colons.
    SimProcess sim(installed(QStringLiteral("bin/brevantor-rtu-sim")),
                   {QStringLiteral("--mac"), QStringLiteral("00:60:35:0A:0B:0C"),
                    QStringLiteral("--main-version"), QStringLiteral("0142")});
    // The path goes into the settings file next, so there is no point in going on without it.
    ASSERT_FALSE(sim.devicePath().isEmpty()) << sim.failure().toStdString();

    // A user of its own, whose stored setting points Com 1 at the simulator: no --port.
    QTemporaryDir user;
    const QString data = user.filePath(QStringLiteral("data"));
    const QString config = user.filePath(QStringLiteral("config"));
    // Opening a file for writing does not create its folder.
    ASSERT_TRUE(QDir().mkpath(config + QStringLiteral("/Brevantor")));
    {
        // The inner block closes the file, and so flushes it, before the command line is started
        // and reads it.
        QFile settings(config + QStringLiteral("/Brevantor/Brevantor System Update Tool.conf"));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("[Ports]\nCom1=" + sim.devicePath().toUtf8() + "\n");
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // All three are set because XDG variables inherited from the person running the tests would
    // win over HOME, and the run would then use that person's settings and data.
    environment.insert(QStringLiteral("HOME"), user.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), data);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);

    const QString cli = installed(QStringLiteral("bin/brevantor-update"));
    // Only the command is given, so the device can come only from the stored Com1 setting.
    const Outcome readout = run(cli, {QStringLiteral("read")}, environment);
    EXPECT_EQ(readout.exitCode, 0) << readout.err.toStdString();
    EXPECT_TRUE(readout.out.contains(QLatin1String("MAC Address: 00.60.35.0A.0B.0C")))
        << readout.out.toStdString();
    EXPECT_TRUE(readout.out.contains(QLatin1String("Main Version: 01.42")))
        << readout.out.toStdString();

    // Never beside the installed program, even where that folder would take it (root).
    EXPECT_FALSE(QFile::exists(installed(QStringLiteral("bin/LogFile.txt"))));
    // The command line's own log, named after the device; the window's LogFile.txt is not its.
    const QString folder = data + QStringLiteral("/Brevantor/Brevantor System Update Tool/");
    EXPECT_FALSE(QFile::exists(folder + QStringLiteral("LogFile.txt")));
    // The log's name is derived from the same device path that was stored as Com1.
    QFile log(folder + deviceLogName(sim.devicePath()));
    ASSERT_TRUE(log.open(QIODevice::ReadOnly)) << log.fileName().toStdString();
    const QByteArray bytes = log.readAll();
    EXPECT_TRUE(bytes.startsWith("\"Brevantor Debug File\"\r\n")) << bytes.left(200).toStdString();
    // The opening quote is part of the search, so only log lines that begin with tx are counted:
    // 13 * 2 = 26.
    EXPECT_EQ(bytes.count("\"tx: "), 26);  // thirteen words, each read twice
}

namespace {
// A manual page's sections by their names, each as plain text: roff's font changes and escapes
// taken out, one line per source line.
std::map<QString, QString> sectionsOf(const QString& page) {
    std::map<QString, QString> sections;
    QString name;
    for (QString line : page.split(QLatin1Char('\n'))) {
        // Font changes and spacing escapes go first, then escaped hyphens become plain ones:
        // \fB\-\-port\fR \fIDEVICE\fR ends as --port DEVICE, the form in which the test lists its
        // options.
        line.remove(QRegularExpression(QStringLiteral(R"(\\f[BIRP]|\\[,/&])")));
        line.replace(QLatin1String("\\-"), QLatin1String("-"));
        if (line.startsWith(QLatin1String(".SH "))) {
            // Names of several words may be quoted in the source; without the quotes they match
            // the plain names the test looks up.
            name = line.mid(4).remove(QLatin1Char('"'));
            // Creates the entry at once, so a section with no text still counts as present. A name
            // that comes up twice keeps one entry, and the later text is added to it.
            sections[name];
        } else if (!name.isEmpty()) {
            // Lines before the first section, such as the title line, have no name to go under and
            // are dropped.
            sections[name] += line + QLatin1Char('\n');
        }
    }
    return sections;
}

// The tags of a section's entries: the line after each ".TP".
QStringList tagsIn(const QString& section) {
    QStringList tags;
    const QStringList lines = section.split(QLatin1Char('\n'));
    // Stops one line early so that the line after the tag mark always exists; a .TP on the last
    // line gives no tag.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        if (lines[i] == QLatin1String(".TP")) {
            tags << lines[i + 1];
        }
    }
    return tags;
}
}  // namespace

// The pages are made from --help: every option an entry of its own, and the files, exit status
// and examples as the programs have them.
TEST_F(PackageTest, ManualPagesHoldEveryOptionTheFilesExitStatusAndExamples) {
    if (!BREVANTOR_MANUAL_PAGES) {
        GTEST_SKIP() << "no manual pages in this build";
    }
    // Unpacks to standard output and leaves the installed file as it is. The check inside is an
    // EXPECT because an ASSERT cannot be used in a function that returns a value; after a failed
    // unpacking the caller gets whatever sections the output held.
    const auto page = [](const char* program) {
        const Outcome unzip =
            run(QStringLiteral("gzip"),
                {QStringLiteral("-dc"),
                 installed(QStringLiteral("share/man/man1/%1.1.gz").arg(QLatin1String(program)))});
        EXPECT_EQ(unzip.exitCode, 0) << unzip.err.toStdString();
        return sectionsOf(unzip.out);
    };
    for (const char* program : {"brevantor-update", "brevantor-rtu-sim"}) {
        SCOPED_TRACE(program);
        const std::map<QString, QString> sections = page(program);
        for (const char* name :
             {"NAME", "SYNOPSIS", "OPTIONS", "EXIT STATUS", "FILES", "EXAMPLES", "SEE ALSO"}) {
            // A map holds a name at most once, so this checks presence, not that the page has the
            // heading only once.
            EXPECT_EQ(sections.count(QLatin1String(name)), 1u) << name;
        }
        // The check above does not stop the test, and at() throws for a section that is not there,
        // so a page without it gives an empty list and a readable failure.
        const QStringList exits = sections.count(QStringLiteral("EXIT STATUS"))
                                      ? tagsIn(sections.at(QStringLiteral("EXIT STATUS")))
                                      : QStringList();
        EXPECT_EQ(exits, (QStringList{"0", "1", "2"}));
    }

    const std::map<QString, QString> update = page("brevantor-update");
    // No such guard here: a missing section throws and ends the test as failed.
    const QStringList options = tagsIn(update.at(QStringLiteral("OPTIONS")));
    for (const char* option : {"--port DEVICE",
                               "--log FILE",
                               "--history FILE",
                               "--block-size N",
                               "--change REF",
                               "--json",
                               "--csv",
                               "--if-different",
                               "--signature SIGFILE",
                               "--sums LISTFILE",
                               "--require-approval",
                               "--from FILE",
                               "--line N",
                               "--force",
                               "--range FIRST-LAST",
                               "--records FILE",
                               "--all",
                               "--mac MAC",
                               "--since DATE",
                               "--until DATE",
                               "--operation OP",
                               "--result RESULT",
                               "--name TEXT",
                               "-h, --help",
                               "--version"}) {
        // The whole tag is compared, argument name included, and must occur exactly once, even for
        // an option that several commands share. Options on the page but not in this list go
        // unnoticed, so a new one has to be added here.
        EXPECT_EQ(options.count(QLatin1String(option)), 1) << option;
    }
    const QString files = update.at(QStringLiteral("FILES"));
    const QStringList named = tagsIn(files);
    const QString data = QStringLiteral("~/.local/share/Brevantor/Brevantor System Update Tool/");
    // Both the entries and their order must match. The paths are the defaults under the home
    // folder, written with a tilde, not the ones a user's XDG variables would give.
    EXPECT_EQ(named, (QStringList{data + "LogFile-DEVICE.txt", data + "ConfigRecovery-DEVICE.txt",
                                  data + "ServiceHistory.sqlite",
                                  "~/.config/Brevantor/Brevantor System Update Tool.conf",
                                  "/etc/brevantor/policy.conf", "JOBFILE.records.jsonl"}))
        << files.toStdString();
    // These are looked for anywhere in the section's text, since they belong to the descriptions
    // and not to the tags.
    for (const char* key : {"trust add", "Approval/Required", "History/RequireChange",
                            "History/RequireSignedImports", "History/Path"}) {
        EXPECT_TRUE(files.contains(QLatin1String(key))) << key;
    }
    EXPECT_FALSE(files.contains(QLatin1String("never written")));
    EXPECT_TRUE(
        update.at(QStringLiteral("EXAMPLES")).contains(QLatin1String("$ brevantor-update")));
    // Asked of this page alone; the loop over both programs does not require it of the simulator's
    // page.
    EXPECT_TRUE(update.count(QStringLiteral("SERIAL PORT ACCESS")));
}
