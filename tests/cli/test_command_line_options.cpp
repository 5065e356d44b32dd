/*
 * Checks parseCommandLine by itself, with no device and no program run. The tests walk tables of
 * argument lists and compare the outcome (Run, UsageError, Help or Version) and, where it matters,
 * the error text or the fields of the request. The tables draw the line between parsing and
 * operating: option names, argument counts, block sizes, line numbers and ranges are judged here,
 * while a node address is passed on as typed. Error texts are compared in full, so a change of
 * wording in the parser needs the same change here.
 */
#include <gtest/gtest.h>

#include <functional>

#include "cli/CommandLineOptions.h"

namespace {
using Outcome = ParsedCommandLine::Outcome;

// Quotes the arguments one by one, so that spaces and empty ones stay visible in a failure
// message: read and extra show as "read" "extra".
std::string shown(const QStringList& arguments) {
    return ("\"" + arguments.join(QStringLiteral("\" \"")) + "\"").toStdString();
}
}  // namespace

TEST(CommandLineOptions, UsageErrorsNameTheFault) {
    // A row is a command line and the whole text it must be refused with. Rows do not depend on
    // one another, as the parser gets a fresh list for each.
    struct Case {
        QStringList arguments;
        const char* error;
    };
    // The rows also fix which fault is named when there are several. An option without its value
    // comes before an unknown command: fly --port complains about --port. An empty value counts as
    // none. Before the command a strange option is unknown; after it, it is counted against the
    // command's arguments, so --bogus read and read --bogus get different texts. That is also why
    // node-address -5 fails on its count. A backup range must have both ends, and a reversed one
    // such as 0x9000-0x8000 gets the text about the allowed limits.
    const std::vector<Case> cases{
        {{}, "no command given"},
        {{"--port", "/dev/ttyUSB0"}, "no command given"},
        {{"fly"}, "unknown command fly"},
        {{""}, "unknown command "},
        {{"--bogus", "read"}, "unknown option --bogus"},
        {{"--json", "read"}, "unknown option --json"},
        {{"-x", "read"}, "unknown option -x"},
        {{"--port"}, "--port needs a value"},
        {{"--log"}, "--log needs a value"},
        {{"--port", "", "read"}, "--port needs a value"},
        {{"--port=", "read"}, "--port needs a value"},
        {{"read", "--log"}, "--log needs a value"},
        {{"fly", "--port"}, "--port needs a value"},
        {{"--block-size"}, "--block-size needs a value"},
        {{"--block-size", "15", "read"},
         "--block-size: \"15\" is not a block size: a whole number from 16 to 252 is needed."},
        {{"--block-size", "lots", "read"},
         "--block-size: \"lots\" is not a block size: a whole number from 16 to 252 is needed."},
        // Each value is judged, not only the last.
        {{"--block-size", "15", "--block-size", "64", "read"},
         "--block-size: \"15\" is not a block size: a whole number from 16 to 252 is needed."},
        {{"read", "--block-size", "300"},
         "--block-size: \"300\" is not a block size: a whole number from 16 to 252 is needed."},
        {{"read", "extra"}, "read takes 0 argument(s)"},
        {{"read", "--bogus"}, "read takes 0 argument(s)"},
        {{"read", "--json=yes"}, "read takes 0 argument(s)"},
        {{"ports", "--json"}, "ports takes 0 argument(s)"},
        {{"upgrade"}, "upgrade takes 1 argument(s)"},
        {{"upgrade", "--if-different"}, "upgrade takes 1 argument(s)"},
        {{"upgrade", "a.h86", "b.h86"}, "upgrade takes 1 argument(s)"},
        {{"verify", "--if-different", "a.h86"}, "verify takes 1 argument(s)"},
        {{"node-address"}, "node-address takes 1 argument(s)"},
        {{"node-address", "-5"}, "node-address takes 1 argument(s)"},
        {{"ip-address", "1.2.3.4"}, "ip-address takes 3 argument(s)"},
        {{"check"}, "check takes [--json] [--signature SIGFILE] [--sums LISTFILE] FILE"},
        {{"check", "--json"}, "check takes [--json] [--signature SIGFILE] [--sums LISTFILE] FILE"},
        {{"check", "--bogus", "a.h86"},
         "check takes [--json] [--signature SIGFILE] [--sums LISTFILE] FILE"},
        {{"restore-config", "junk"}, "restore-config does not take \"junk\""},
        {{"restore-config", "--bogus"}, "restore-config does not take \"--bogus\""},
        {{"restore-config", "--line"}, "restore-config does not take \"--line\""},
        {{"batch"},
         "batch takes [--records FILE] [--all] [--change REF] [--sums LISTFILE] "
         "[--require-approval] JOBFILE"},
        {{"batch", "--records", "r.jsonl"},
         "batch takes [--records FILE] [--all] [--change REF] [--sums LISTFILE] "
         "[--require-approval] JOBFILE"},
        {{"batch", "a.csv", "b.csv"},
         "batch takes [--records FILE] [--all] [--change REF] [--sums LISTFILE] "
         "[--require-approval] JOBFILE"},
        {{"batch", "--records", "a", "--records", "b", "job.csv"},
         "batch takes [--records FILE] [--all] [--change REF] [--sums LISTFILE] "
         "[--require-approval] JOBFILE"},
        {{"--port", "/dev/ttyUSB0", "batch", "job.csv"},
         "batch takes its ports from the job file and keeps a log per port; --port and --log do "
         "not go with it"},
        {{"batch", "--log", "x.txt", "job.csv"},
         "batch takes its ports from the job file and keeps a log per port; --port and --log do "
         "not go with it"},
        {{"restore-config", "--line", "0"}, "--line takes a line number from 1"},
        {{"restore-config", "--line", "-1"}, "--line takes a line number from 1"},
        {{"restore-config", "--line", "two"}, "--line takes a line number from 1"},
        {{"backup"}, "backup takes [--range FIRST-LAST] FILE"},
        {{"backup", "--range", "0x8000-0x9000"}, "backup takes [--range FIRST-LAST] FILE"},
        {{"backup", "--range", "0x8000-0x8FFF", "--range", "0x9000-0x9FFF", "b.h86"},
         "backup takes [--range FIRST-LAST] FILE"},
        {{"backup", "--range", "0x8000", "b.h86"},
         "--range takes FIRST-LAST in hexadecimal, such as 0x020000-0x02FFFF, not \"0x8000\""},
        {{"backup", "--range", "0x9000-0x8000", "b.h86"},
         "The range must lie within 0x008000 to 0x03FFFB."},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = parseCommandLine(c.arguments);
        EXPECT_EQ(parsed.outcome, Outcome::UsageError) << shown(c.arguments);
        // Compared as std::string, so a mismatch is printed as readable text.
        EXPECT_EQ(parsed.error.toStdString(), c.error) << shown(c.arguments);
    }
}

// A request for help or version is answered even when the rest of the line is wrong, as with an
// unknown command or an argument too many. If both are given, the first one decides.
TEST(CommandLineOptions, HelpAndVersionWinWhereverTheyStand) {
    struct Case {
        QStringList arguments;
        Outcome outcome;
    };
    // The last row shows the limit of the rule: --log takes the next argument as its value
    // whatever it looks like, so --help is used up as a file name. No command is left, and the
    // result is a usage error.
    const std::vector<Case> cases{
        {{"--help"}, Outcome::Help},
        {{"-h"}, Outcome::Help},
        {{"--version"}, Outcome::Version},
        {{"read", "extra", "--help"}, Outcome::Help},
        {{"fly", "--version"}, Outcome::Version},
        {{"upgrade", "--bogus", "-h"}, Outcome::Help},
        {{"--version", "--help"}, Outcome::Version},
        {{"--help", "--version"}, Outcome::Help},
        // A value, not a request for help.
        {{"--log", "--help"}, Outcome::UsageError},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(parseCommandLine(c.arguments).outcome, c.outcome) << shown(c.arguments);
    }
}

// The counterpart of the error table: these lines must parse, and the request must hold what was
// typed or the default for what was not.
TEST(CommandLineOptions, RequestsCarryWhatWasAsked) {
    struct Case {
        QStringList arguments;
        // A row brings its own check because commands fill different fields; it looks at those its
        // arguments are meant to set, or to leave at their defaults.
        std::function<void(const CliRequest&)> check;
    };
    const std::vector<Case> cases{
        {{"read"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.command, CliCommand::Read);
             EXPECT_FALSE(r.json);
             // An empty device or log path means that none was given; the parser does not fill in
             // a default.
             EXPECT_TRUE(r.device.isEmpty());
             EXPECT_TRUE(r.logPath.isEmpty());
             // Without --block-size the request carries this named value, which stands for records
             // sent one to a frame, not joined.
             EXPECT_EQ(r.blockSize, upgrade::kOneFramePerRecord);
         }},
        {{"--port", "/dev/pts/3", "--log", "/tmp/L.txt", "read", "--json"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.command, CliCommand::Read);
             // --json belongs to the command and is accepted after it. In front of read it is an
             // unknown option, as the error table shows.
             EXPECT_TRUE(r.json);
             EXPECT_EQ(r.device, "/dev/pts/3");
             EXPECT_EQ(r.logPath, "/tmp/L.txt");
         }},
        // Options of every command are taken after it too; the last one given counts.
        {{"--port", "/dev/ttyS0", "read", "--port", "/dev/ttyUSB0"},
         [](const CliRequest& r) { EXPECT_EQ(r.device, "/dev/ttyUSB0"); }},
        {{"--block-size", "252", "upgrade", "fw.h86"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.command, CliCommand::Upgrade);
             EXPECT_EQ(r.file, "fw.h86");
             // 252 is the largest size accepted; the error table has 300 refused.
             EXPECT_EQ(r.blockSize, 252);
             EXPECT_FALSE(r.ifDifferent);
         }},
        {{"upgrade", "--if-different", "fw.h86"},
         [](const CliRequest& r) {
             EXPECT_TRUE(r.ifDifferent);
             // The option stands between the command and the file, and must not be taken for the
             // file.
             EXPECT_EQ(r.file, "fw.h86");
         }},
        {{"verify", "fw.h86"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.command, CliCommand::Verify);
             EXPECT_EQ(r.file, "fw.h86");
         }},
        // The operation judges the address, so that its refusal shows on the events.
        {{"node-address", "99"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.command, CliCommand::NodeAddress);
             // Kept as text and not converted, so 99 reaches the operation although it is below
             // the lowest valid address.
             EXPECT_EQ(r.nodeAddress, "99");
         }},
        {{"node-address", "--", "-5"}, [](const CliRequest& r) { EXPECT_EQ(r.nodeAddress, "-5"); }},
        {{"ip-address", "10.1.2.30", "255.255.255.0", "10.1.2.1"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.command, CliCommand::IpAddress);
             // The three values are told apart by position alone: address, mask, gateway. Swapping
             // two would still parse, so all three are checked.
             EXPECT_EQ(r.ip, "10.1.2.30");
             EXPECT_EQ(r.subNetMask, "255.255.255.0");
             EXPECT_EQ(r.defaultGateway, "10.1.2.1");
         }},
        {{"restore-config"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.command, CliCommand::RestoreConfig);
             EXPECT_TRUE(r.restore.from.isEmpty());
             // 0 stands for no line given. It cannot be confused with a real choice, because
             // --line accepts numbers from 1.
             EXPECT_EQ(r.restore.line, 0);
             EXPECT_FALSE(r.restore.force);
         }},
        {{"restore-config", "--force", "--line", "3", "--from", "saved.txt"},
         [](const CliRequest& r) {
             // The three options are given in an order of their own, to show that none depends on
             // another's place.
             EXPECT_EQ(r.restore.from, "saved.txt");
             EXPECT_EQ(r.restore.line, 3);
             EXPECT_TRUE(r.restore.force);
         }},
        {{"check", "--json", "fw.h86"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.command, CliCommand::Check);
             EXPECT_TRUE(r.json);
             EXPECT_EQ(r.file, "fw.h86");
         }},
        {{"backup", "out.h86"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.command, CliCommand::Backup);
             EXPECT_EQ(r.file, "out.h86");
             // Compared with a default Range and not with numbers, so the test follows the default
             // if it is changed.
             EXPECT_EQ(r.range.first, backup::Range{}.first);
             EXPECT_EQ(r.range.last, backup::Range{}.last);
         }},
        {{"backup", "--range", "0x020000-0x02ffff", "out.h86"},
         [](const CliRequest& r) {
             // Hexadecimal digits are accepted in either case: 02ffff is read as 0x02FFFF. The
             // value after the dash is the last address itself, not one past it.
             EXPECT_EQ(r.range.first, 0x020000u);
             EXPECT_EQ(r.range.last, 0x02FFFFu);
         }},
        {{"--block-size", "64", "batch", "--all", "--records", "r.jsonl", "job.csv"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.command, CliCommand::Batch);
             EXPECT_EQ(r.file, "job.csv");
             EXPECT_EQ(r.records, "r.jsonl");
             EXPECT_TRUE(r.all);
             // --block-size stands before the command and the batch options after it; both kinds
             // must arrive in the same request.
             EXPECT_EQ(r.blockSize, 64);
         }},
        {{"batch", "job.csv"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.file, "job.csv");
             // Empty means no path was asked for. The batch run then keeps its records beside the
             // job file, under the job's name with .records.jsonl added.
             EXPECT_TRUE(r.records.isEmpty());
             EXPECT_FALSE(r.all);
         }},
        {{"--port", "/dev/null", "ports"},
         [](const CliRequest& r) {
             EXPECT_EQ(r.command, CliCommand::Ports);
             EXPECT_EQ(r.device, "/dev/null");
         }},
    };
    for (const Case& c : cases) {
        const ParsedCommandLine parsed = parseCommandLine(c.arguments);
        // Asserted because the request is worth checking only after a successful parse. It ends
        // the whole test at the first row that fails to parse.
        ASSERT_EQ(parsed.outcome, Outcome::Run)
            << shown(c.arguments) << ": " << parsed.error.toStdString();
        // The expectations inside check() do not say which row they belong to; the trace adds the
        // arguments to their failures.
        SCOPED_TRACE(shown(c.arguments));
        c.check(parsed.request);
    }
}

// The history's words for passing the record between stores, and what each misuse says.
TEST(CommandLineOptions, HistoryExchangeWordsCarryTheirFilesKeysAndOptions) {
    // The columns follow HistoryOptions, and fields a word does not use must stay empty or false.
    // The argument's destination depends on the word: trust add puts laptop.pub among the files,
    // while trust remove puts 8A3F into the key ID. Import takes several files and keeps their
    // order.
    const struct {
        QStringList arguments;
        HistoryAction action;
        QStringList files;
        QString keyId;
        QString name;
        bool requireSignature;
    } runs[] = {
        {{"history", "key"}, HistoryAction::Key, {}, {}, {}, false},
        {{"history", "import", "--require-signature", "a.jsonl", "b.jsonl"},
         HistoryAction::Import,
         {"a.jsonl", "b.jsonl"},
         {},
         {},
         true},
        {{"history", "trust", "add", "laptop.pub", "--name", "Laptop 7"},
         HistoryAction::TrustAdd,
         {"laptop.pub"},
         {},
         "Laptop 7",
         false},
        {{"history", "trust", "list"}, HistoryAction::TrustList, {}, {}, {}, false},
        {{"history", "trust", "remove", "8A3F"}, HistoryAction::TrustRemove, {}, "8A3F", {}, false},
    };
    for (const auto& run : runs) {
        const ParsedCommandLine parsed = parseCommandLine(run.arguments);
        ASSERT_EQ(parsed.outcome, Outcome::Run)
            << shown(run.arguments) << parsed.error.toStdString();
        // A reference into parsed, which lives until the end of this pass of the loop.
        const HistoryOptions& history = parsed.request.history;
        EXPECT_EQ(history.action, run.action) << shown(run.arguments);
        EXPECT_EQ(history.files, run.files) << shown(run.arguments);
        EXPECT_EQ(history.keyId, run.keyId) << shown(run.arguments);
        EXPECT_EQ(history.trustName, run.name) << shown(run.arguments);
        EXPECT_EQ(history.requireSignature, run.requireSignature) << shown(run.arguments);
    }
    // An option known to one history word is refused by name with another: --require-signature
    // goes with import, --name with trust add. Plain history has no word to name, so its text
    // speaks of the listing. A surplus argument gets the full list of forms, with the offending
    // word quoted at the end.
    const struct {
        QStringList arguments;
        const char* error;
    } misuses[] = {
        {{"history", "export", "--require-signature", "a.jsonl"},
         "history export does not take --require-signature"},
        {{"history", "import", "--name", "x", "a.jsonl"}, "history import does not take --name"},
        {{"history", "--require-signature"},
         "the listing of history does not take --require-signature"},
        {{"history", "key", "extra"},
         "history takes [options], show ID, export FILE, import "
         "[--require-signature] FILE..., verify, key, trust add "
         "PUBKEYFILE [--name TEXT], trust list or trust remove "
         "KEYID, not \"extra\""},
    };
    for (const auto& misuse : misuses) {
        const ParsedCommandLine parsed = parseCommandLine(misuse.arguments);
        EXPECT_EQ(parsed.outcome, Outcome::UsageError) << shown(misuse.arguments);
        EXPECT_EQ(parsed.error.toStdString(), misuse.error) << shown(misuse.arguments);
    }
}
