/*
 * Turns the operator's words into a CliRequest, or into help, version or one usage error, by
 * parsing twice. The first parse stops at the command and knows only the options that every
 * command takes; the second reads the rest with the command's own options added. A table gives
 * each command its options and word count, and the take functions copy the values into the
 * request, each returning the message of the first fault it meets, or nothing. The order of these
 * steps decides which fault is reported when there are several. The usage text is a template
 * filled with the limits the operations use.
 */
#include "cli/CommandLineOptions.h"

#include <QCommandLineOption>
#include <QCommandLineParser>
#include <QHash>
#include <algorithm>
#include <optional>
#include <tuple>
#include <vector>

#include "Version.h"
#include "history/Listing.h"
#include "operations/NodeAddressDownload.h"
#include "rtu/HexText.h"
#include "rtu/Values.h"

namespace {
// %1-%2: node addresses, %3-%4: the upgrade region, %5-%6: block sizes.
const char* const kUsageAfterName =
    " [--port DEVICE] [--log FILE] [--history FILE] [--block-size N] COMMAND [ARGUMENTS]\n"
    "\n"
    "Commands:\n"
    "  read [--json]               read the RTU's current settings; --json prints them as one\n"
    "                              JSON object (status lines then go to standard error)\n"
    "  upgrade [--if-different] [--change REF] [APPROVAL] FILE\n"
    "                              upgrade the RTU's main firmware from an *.h86 file; with\n"
    "                              --if-different only when verify finds the RTU Different\n"
    "                              (a line \"verify Different\", then the upgrade's status).\n"
    "                              A file whose signature or signed list does not hold is\n"
    "                              refused before any frame; one not approved goes on with a\n"
    "                              warning, or is refused with --require-approval (or the\n"
    "                              setting or machine policy Approval/Required)\n"
    "  verify [APPROVAL] FILE      check the file, then ask the RTU, without erasing or writing,\n"
    "                              whether it holds that file: its version and region sum\n"
    "                              (\"Verified\" exit 0, \"Different\" or failure exit 1)\n"
    "  node-address [--change REF] ADDRESS\n"
    "                              download a base node address (%1 to %2)\n"
    "  ip-address [--change REF] IP MASK GATEWAY\n"
    "                              download IP address, subnet mask and default gateway\n"
    "  restore-config [--from FILE] [--line N] [--force] [--change REF]\n"
    "                              write a configuration saved in the recovery file back to the\n"
    "                              RTU (default: the last line of ConfigRecovery-DEVICE.txt\n"
    "                              beside the log, or of the window's ConfigRecovery.txt there\n"
    "                              when that line is newer);\n"
    "                              refused when the RTU holds another, non-erased MAC address\n"
    "                              unless --force is given; prints the file:line and the values\n"
    "                              it wrote\n"
    "  backup [--range FIRST-LAST] FILE\n"
    "                              read the RTU's upgrade region (default %3-%4,\n"
    "                              about 12 minutes) word by word, once while the line is\n"
    "                              clean, twice alike where it is not, the whole region proved\n"
    "                              by the RTU's region sum; write it with the RTU's version as\n"
    "                              an upgrade file, exact or not at all\n"
    "  check [--json] [APPROVAL] FILE\n"
    "                              check an *.h86 file and summarize it, its approval too\n"
    "                              (exit 1 for a file refused); opens no port\n"
    "  ports                       list the serial devices the system knows (path, description,\n"
    "                              manufacturer, USB vendor:product, serial number) and the\n"
    "                              device each of Com 1 to Com 4 opens today in the window, and\n"
    "                              with --port whether that device is present; opens no port.\n"
    "                              Pseudo-terminals (/dev/pts/N) are not listed, as the system\n"
    "                              does not report them; --port accepts them all the same\n"
    "  diagnose [--json]           why the RTU does not answer: checks the device, the user's\n"
    "                              permission, other programs holding it, the open, a reply\n"
    "                              and the RTU's identity, then names the one fix to try\n"
    "                              (ok, no-device, permission, busy, no-reply, garbled); sends\n"
    "                              read-word requests only; --json prints one JSON object\n"
    "  batch [--records FILE] [--all] [--change REF] [--sums FILE] [--require-approval] JOBFILE\n"
    "                              work on every unit of a CSV job file at once, one worker per\n"
    "                              port: read, upgrade, node address, IP settings; the whole job\n"
    "                              is checked before any port opens (exit 2 when refused). Each\n"
    "                              unit's record is appended to FILE (default "
    "JOBFILE.records.jsonl);\n"
    "                              a second run passes over a row only when an earlier run\n"
    "                              completed it as it stands and the same RTU (MAC address) is\n"
    "                              on its port, and says why it redoes one; --all redoes every "
    "row;\n"
    "                              a column change gives a row its work order (else --change)\n"
    "  history [--mac MAC] [--since DATE] [--until DATE] [--operation OP]\n"
    "          [--result complete|failed|interrupted|refused] [--json | --csv]\n"
    "                              the service history, newest first: each operation on an RTU,\n"
    "                              who ran it where, when, with what, and how it ended; DATE is\n"
    "                              2026-11-02 (the whole day) or 2026-11-02T14:30\n"
    "  history show ID             every field of one operation (its id, or enough of its\n"
    "                              start) and of each of its events\n"
    "  history export FILE         every event with its hashes, one JSON object per line, signed\n"
    "                              with this store's key in FILE.minisig (minisign -Vm FILE)\n"
    "  history import [--require-signature] FILE...\n"
    "                              merge other computers' exports into this history; each is\n"
    "                              verified whole first, events held already are passed over; an\n"
    "                              export that rewrites a chain is refused and kept as evidence\n"
    "  history verify              walk every chain and name the first event that was changed,\n"
    "                              removed or inserted, and every rewrite refused at import\n"
    "                              (exit 1); print each chain's head hash and signing computer\n"
    "  history key                 this store's public key, as a minisign public key file\n"
    "  history trust add PUBKEYFILE [--name TEXT] | history trust list | history trust remove ID\n"
    "                              the computers whose signed exports this store takes\n"
    "  baseline [--json | --csv]   per RTU (MAC address) the last known versions and settings,\n"
    "                              when it was last seen, and its last change\n"
    "  trust add PUBKEYFILE [--name TEXT] | trust list | trust remove KEYID\n"
    "                              the minisign public keys whose signatures approve firmware,\n"
    "                              kept in this user's settings\n"
    "\n"
    "APPROVAL: an upgrade file is approved by a minisign signature of a trusted key, FILE.minisig\n"
    "beside it or --signature SIGFILE, or by its SHA-256 in a sha256sum list signed by a trusted\n"
    "key, SHA256SUMS (and SHA256SUMS.minisig) beside it or --sums LISTFILE.\n"
    "\n"
    "Options:\n"
    "  --port DEVICE        serial device of the RTU (default: what Com 1 maps to)\n"
    "  --log FILE           diagnostic log, emptied at every run (default:\n"
    "                       LogFile-DEVICE.txt beside the window's LogFile.txt, e.g.\n"
    "                       LogFile-ttyUSB0.txt)\n"
    "  --history FILE       the service history (default: the machine policy's\n"
    "                       History/Path, else ServiceHistory.sqlite in the per-user\n"
    "                       data folder); where the policy pins a store, a change to\n"
    "                       an RTU is recorded there or refused\n"
    "  --block-size N       upgrade: join records that follow one another into write\n"
    "                       frames of up to N data bytes (%5 to %6), for an RTU whose\n"
    "                       boot firmware takes them (default: one frame per record)\n"
    "  --change REF         the work order a change to an RTU belongs to, kept on the\n"
    "                       record; the setting or machine policy\n"
    "                       History/RequireChange makes it mandatory\n"
    "  --json               read, check, diagnose, history, baseline: one JSON\n"
    "                       document on standard output\n"
    "  --csv                history, baseline: CSV on standard output, lines ended CR\n"
    "                       LF\n"
    "  --if-different       upgrade: only when verify finds the RTU Different\n"
    "  --signature SIGFILE  upgrade, verify, check: the file's minisign signature\n"
    "                       (default: FILE.minisig beside it)\n"
    "  --sums LISTFILE      upgrade, verify, check, batch: a signed sha256sum list\n"
    "                       holding the file (default: SHA256SUMS beside it)\n"
    "  --require-approval   upgrade, batch: refuse a file that is not approved\n"
    "  --require-signature  history import: refuse an export not signed by an\n"
    "                       enrolled computer\n"
    "  --from FILE          restore-config: the recovery file to take the line from\n"
    "  --line N             restore-config: its line N, from 1 (default: the last)\n"
    "  --force              restore-config: write even over another RTU's MAC address\n"
    "  --range FIRST-LAST   backup: the addresses to read, in hexadecimal\n"
    "  --records FILE       batch: the records file (default: JOBFILE.records.jsonl)\n"
    "  --all                batch: redo every row, not only those not done on the\n"
    "                       same RTU\n"
    "  --mac MAC            history: only operations on this RTU\n"
    "  --since DATE         history: only operations from DATE on\n"
    "  --until DATE         history: only operations up to DATE\n"
    "  --operation OP       history: only this operation (read, upgrade, ...)\n"
    "  --result RESULT      history: only operations that ended so\n"
    "  --name TEXT          trust add, history trust add: the key's name in the list\n"
    "  -h, --help           this text\n"
    "  --version            the tool's version and the machine policy in force\n"
    "\n"
    "*Exit status*\n"
    "  0   the command ended with \"Complete\": read, upgrade, node-address, ip-address,\n"
    "      restore-config, backup; verify: \"Verified\"; upgrade --if-different: also when no\n"
    "      upgrade was needed; check: a sound file; diagnose: class ok; batch: every unit\n"
    "      Complete; history verify: every chain whole; ports, history, baseline, trust: done\n"
    "  1   it failed or was refused: the RTU did not answer, a value or file broke a rule\n"
    "      (named on standard error), verify found the RTU Different, check refused the\n"
    "      file, a batch unit failed, history verify found a changed, removed or inserted\n"
    "      event\n"
    "  2   a usage error: an unknown command or option, a missing or malformed argument;\n"
    "      batch: the job was refused before any port opened\n"
    "\n"
    "Files:\n"
    "  ~/.local/share/Brevantor/Brevantor System Update Tool/LogFile-DEVICE.txt\n"
    "                      the diagnostic log of the device (LogFile-ttyUSB0.txt): every request\n"
    "                      and reply in hexadecimal, emptied at every run; --log puts it\n"
    "                      elsewhere. The window's own is LogFile.txt. The folder follows\n"
    "                      XDG_DATA_HOME; a copy run from its build folder keeps its files\n"
    "                      beside the program instead\n"
    "  ~/.local/share/Brevantor/Brevantor System Update Tool/ConfigRecovery-DEVICE.txt\n"
    "                      beside the log, never emptied: one line per configuration change\n"
    "                      with the RTU's MAC address, IP address, subnet mask, default\n"
    "                      gateway and node address, written before the configuration is\n"
    "                      erased; restore-config writes such a line back. The window's is\n"
    "                      ConfigRecovery.txt\n"
    "  ~/.local/share/Brevantor/Brevantor System Update Tool/ServiceHistory.sqlite\n"
    "                      the service history: every operation on an RTU and its events;\n"
    "                      --history puts it elsewhere\n"
    "  ~/.config/Brevantor/Brevantor System Update Tool.conf\n"
    "                      this user's settings: [Ports] Com1 to Com4 name the device each port\n"
    "                      opens (default /dev/ttyS0 to /dev/ttyS3); Approval/TrustedKeys, the\n"
    "                      keys whose signatures approve firmware, written by trust add and\n"
    "                      trust remove; Approval/Required, History/RequireChange,\n"
    "                      Upgrade/BlockSize\n"
    "  /etc/brevantor/policy.conf\n"
    "                      the machine's policy, over every user's settings: Approval/Required,\n"
    "                      History/RequireChange, History/RequireSignedImports, History/Path\n"
    "  JOBFILE.records.jsonl\n"
    "                      batch: one JSON object per unit and run, appended\n"
    "\n"
    "Examples:\n"
    "Read an RTU's settings, then upgrade it only when it does not hold the file.\n"
    "\n"
    "  $ brevantor-update --port /dev/ttyUSB0 read\n"
    "  $ brevantor-update --port /dev/ttyUSB0 upgrade --if-different --change WO-1234 "
    "main-0142.h86\n"
    "\n"
    "Set the node address and the IP settings.\n"
    "\n"
    "  $ brevantor-update --port /dev/ttyUSB0 node-address 150\n"
    "  $ brevantor-update --port /dev/ttyUSB0 ip-address 10.0.0.1 255.255.255.0 10.0.0.254\n"
    "\n"
    "Put the configuration saved before the last change back.\n"
    "\n"
    "  $ brevantor-update --port /dev/ttyUSB0 restore-config\n"
    "\n"
    "Work on a bench of units; run the job again once a failed unit is put right.\n"
    "\n"
    "  $ brevantor-update batch bench.csv\n"
    "\n"
    "A week's service history as CSV.\n"
    "\n"
    "  $ brevantor-update history --since 2026-11-02 --csv > week.csv\n";

using Options = QList<QCommandLineOption>;

// An empty valueName makes a switch: the parser then refuses a value for it, and faultOf relies on
// the same emptiness to recognise one. The description stays empty because the help text is
// written out in the usage template.
QCommandLineOption option(const QString& name, const QString& valueName = QString()) {
    return QCommandLineOption(name, QString(), valueName);
}

// Shared by the commands that change an RTU, so the option has one spelling and takes a value in
// each of them.
QCommandLineOption change() {
    return option(QStringLiteral("change"), QStringLiteral("REF"));
}

// Shared by upgrade, verify and check. Batch leaves it out, as one signature file belongs to one
// upgrade file and a job can name many.
QCommandLineOption signature() {
    return option(QStringLiteral("signature"), QStringLiteral("SIGFILE"));
}

// Unlike a signature, one list can cover many files, so batch takes it as well.
QCommandLineOption sums() {
    return option(QStringLiteral("sums"), QStringLiteral("LISTFILE"));
}

// A plain switch, read later with isSet. Check and verify do not list it, so giving it to them is
// a usage error.
QCommandLineOption required() {
    return option(QStringLiteral("require-approval"));
}

// Taken before the command and after it alike.
Options globalOptions() {
    // Help and version are ordinary options here, without the parser's built-in handling, so
    // parseCommandLine has to look for them itself in both parsers.
    return {QCommandLineOption(QStringList{QStringLiteral("h"), QStringLiteral("help")}),
            option(QStringLiteral("version")),
            option(QStringLiteral("port"), QStringLiteral("DEVICE")),
            option(QStringLiteral("log"), QStringLiteral("FILE")),
            option(QStringLiteral("history"), QStringLiteral("FILE")),
            option(QStringLiteral("block-size"), QStringLiteral("N"))};
}

// One row of the command table. The count must match what takeCommandWords indexes: ip-address has
// 3 and reads words 0 to 2. A count of -1 marks a command whose words are checked by a function of
// its own.
struct CommandForm {
    const char* name;
    CliCommand command;
    int arguments;    // the words besides its options; restore-config takes none, history its own
    Options options;  // its own, after its name
};

// An option is accepted after a command only if it is global or stands in that command's row. The
// take functions ask the same rows before they query the parser, so a new option needs its entry
// here as well as code that reads it.
const std::vector<CommandForm>& commands() {
    // Built on the first call and kept until the program ends, so pointers handed out by
    // findCommand stay valid.
    static const std::vector<CommandForm> table{
        {"read", CliCommand::Read, 0, {option(QStringLiteral("json"))}},
        {"upgrade",
         CliCommand::Upgrade,
         1,
         {option(QStringLiteral("if-different")), change(), signature(), sums(), required()}},
        {"node-address", CliCommand::NodeAddress, 1, {change()}},
        {"ip-address", CliCommand::IpAddress, 3, {change()}},
        {"restore-config",
         CliCommand::RestoreConfig,
         0,
         {option(QStringLiteral("from"), QStringLiteral("FILE")),
          option(QStringLiteral("line"), QStringLiteral("N")), option(QStringLiteral("force")),
          change()}},
        {"check", CliCommand::Check, 1, {option(QStringLiteral("json")), signature(), sums()}},
        {"verify", CliCommand::Verify, 1, {signature(), sums()}},
        {"ports", CliCommand::Ports, 0, {}},
        {"diagnose", CliCommand::Diagnose, 0, {option(QStringLiteral("json"))}},
        {"backup",
         CliCommand::Backup,
         1,
         {option(QStringLiteral("range"), QStringLiteral("FIRST-LAST"))}},
        {"batch",
         CliCommand::Batch,
         1,
         {option(QStringLiteral("records"), QStringLiteral("FILE")), option(QStringLiteral("all")),
          change(), sums(), required()}},
        {"history",
         CliCommand::History,
         -1,
         {option(QStringLiteral("mac"), QStringLiteral("MAC")),
          option(QStringLiteral("since"), QStringLiteral("DATE")),
          option(QStringLiteral("until"), QStringLiteral("DATE")),
          option(QStringLiteral("operation"), QStringLiteral("OP")),
          option(QStringLiteral("result"), QStringLiteral("RESULT")),
          option(QStringLiteral("json")), option(QStringLiteral("csv")),
          option(QStringLiteral("require-signature")),
          option(QStringLiteral("name"), QStringLiteral("TEXT"))}},
        {"baseline",
         CliCommand::Baseline,
         0,
         {option(QStringLiteral("json")), option(QStringLiteral("csv"))}},
        {"trust", CliCommand::Trust, -1, {option(QStringLiteral("name"), QStringLiteral("TEXT"))}},
    };
    return table;
}

// Compares exactly, case included. Null means no such command; the empty name that
// parseCommandLine passes when no command was given ends there too, as no row has an empty name.
const CommandForm* findCommand(const QString& name) {
    for (const CommandForm& form : commands()) {
        if (name == QLatin1String(form.name)) {
            return &form;
        }
    }
    return nullptr;
}

// What the command says when its words do not fit; word is the first one that does not.
QString commandMisused(const CommandForm& form, const QString& word) {
    // Word is quoted for trust, history and restore-config and ignored for the others, so their
    // callers may pass an empty string.
    switch (form.command) {
        case CliCommand::Check:
            return QStringLiteral(
                "check takes [--json] [--signature SIGFILE] [--sums LISTFILE] "
                "FILE");
        case CliCommand::Trust:
            return QStringLiteral(
                       "trust takes add PUBKEYFILE [--name TEXT], list or remove "
                       "KEYID, not \"%1\"")
                .arg(word);
        case CliCommand::Backup:
            return QStringLiteral("backup takes [--range FIRST-LAST] FILE");
        case CliCommand::Batch:
            return QStringLiteral(
                "batch takes [--records FILE] [--all] [--change REF] [--sums "
                "LISTFILE] [--require-approval] JOBFILE");
        case CliCommand::History:
            return QStringLiteral(
                       "history takes [options], show ID, export FILE, import "
                       "[--require-signature] FILE..., verify, key, trust add PUBKEYFILE "
                       "[--name TEXT], trust list or trust remove KEYID, not \"%1\"")
                .arg(word);
        case CliCommand::Baseline:
            return QStringLiteral("baseline takes [--json | --csv]");
        case CliCommand::RestoreConfig:
            return QStringLiteral("restore-config does not take \"%1\"").arg(word);
        // Takes the number from the table: ip-address with two words gives "ip-address takes 3
        // argument(s)". A command with a count of -1 needs a case of its own above, or the message
        // would show that number.
        default:
            return QStringLiteral("%1 takes %2 argument(s)")
                .arg(QLatin1String(form.name))
                .arg(form.arguments);
    }
}

// Mode decides what happens after the first plain word. ParseAsPositionalArguments takes
// everything from there on as words, dashes included, so the first parser can pass over a
// command's options without knowing them. ParseAsOptions lets options and words mix, so FILE may
// stand before or after a command's switches.
void prepare(QCommandLineParser& parser, const Options& options,
             QCommandLineParser::OptionsAfterPositionalArgumentsMode mode) {
    // -x is one option named x, so that the fault names the word as typed.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    parser.setOptionsAfterPositionalArgumentsMode(mode);
    parser.addOptions(options);
}

// Calls parse and not process, because process would print its own message and end the program on
// a fault. Here a fault is just false, and the caller words it.
bool parse(QCommandLineParser& parser, const QStringList& words) {
    return parser.parse(QStringList{QString()} + words);  // it skips a program name
}

// Strips one or two leading dashes and cuts at the first equals sign: "--port=/dev/ttyS0" gives
// "port", "-h" gives "h". It does not check that the word is an option; callers see to that.
QString optionNameOf(const QString& word) {
    return word.mid(word.startsWith(QLatin1String("--")) ? 2 : 1).section(QLatin1Char('='), 0, 0);
}

// Matches any of an option's names, so "h" and "help" find the same entry. The pointer leads into
// the list passed in and must not outlive it. Null also answers whether a command takes an option
// at all.
const QCommandLineOption* findOption(const Options& options, const QString& name) {
    for (const QCommandLineOption& o : options) {
        if (o.names().contains(name)) {
            return &o;
        }
    }
    return nullptr;
}

// With missingValue set, word is an option that lacks its value. Otherwise it is an unknown option
// or a switch that was given a value.
struct Fault {
    QString word;
    bool missingValue = false;
};

// The word a failed parse stumbled on, as the operator typed it: an unknown option, a switch
// given a value, or else an option that takes a value and came last without one.
Fault faultOf(const QCommandLineParser& parser, const Options& options, const QStringList& words) {
    // Call it only after a failed parse of these same words, since the fallback at the end assumes
    // that there is a fault and at least one word.
    const QStringList unknown = parser.unknownOptionNames();
    // Walks the words in typed order, so of several faults the leftmost is reported.
    for (const QString& word : words) {
        // A bare double dash ends the options; what follows is plain words and cannot be the
        // option at fault.
        if (word == QLatin1String("--")) {
            break;
        }
        // A lone dash counts as a plain word, so an option needs at least two characters.
        if (word.size() < 2 || !word.startsWith(QLatin1Char('-'))) {
            continue;
        }
        const QString name = optionNameOf(word);
        const QCommandLineOption* known = findOption(options, name);
        // The second half catches a switch with a value: in "--json=1" the name json is known and
        // has no value name, yet the word holds an equals sign.
        if (unknown.contains(name) ||
            (known && known->valueName().isEmpty() && word.contains(QLatin1Char('=')))) {
            return {word, false};
        }
    }
    // The remaining cause is an option at the very end without its value. For the single word
    // "--port" the loop finds nothing wrong, as port is known and takes a value, so the last word
    // is returned with missingValue set.
    return {words.last(), true};
}

// For help and version, where the request keeps its defaults and nobody reads it.
ParsedCommandLine outcome(ParsedCommandLine::Outcome what) {
    ParsedCommandLine parsed;
    parsed.outcome = what;
    return parsed;
}

// Leaves the outcome as a new ParsedCommandLine has it, so that default has to mean a usage error.
ParsedCommandLine usageError(const QString& text) {
    ParsedCommandLine parsed;
    parsed.error = text;
    return parsed;
}

// Takes the text by value because it removes the prefix in place. "0x020000" and "020000" both
// give 131072.
std::optional<std::uint32_t> hexAddress(QString text) {
    if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
        text.remove(0, 2);
    }
    bool ok = false;
    const uint value = text.toUInt(&ok, 16);
    // Empty text, a character that is no hexadecimal digit and a number beyond 32 bits all end as
    // nullopt.
    return ok && !text.isEmpty() ? std::optional<std::uint32_t>(value) : std::nullopt;
}

// backup --range FIRST-LAST, in hexadecimal.
std::optional<backup::Range> parseRange(const QString& text, QString* error) {
    // Exactly two parts are needed. "20000" splits into one and "1-2-3" into three; both leave
    // first and last empty and get the same message as a bad number. The size is tested before
    // indexing, so a short list is not read past its end.
    const QStringList ends = text.split(QLatin1Char('-'));
    const auto first = ends.size() == 2 ? hexAddress(ends[0]) : std::nullopt;
    const auto last = ends.size() == 2 ? hexAddress(ends[1]) : std::nullopt;
    if (!first || !last) {
        *error = QStringLiteral(
                     "--range takes FIRST-LAST in hexadecimal, such as 0x020000-0x02FFFF, not "
                     "\"%1\"")
                     .arg(text);
        return std::nullopt;
    }
    // The form is right from here on; rangeProblem judges the addresses themselves. Its text
    // becomes the error, and an empty text means the range is accepted, so error must point to a
    // string even when the caller expects success.
    const backup::Range range{*first, *last};
    *error = backup::rangeProblem(range);
    return error->isEmpty() ? std::optional(range) : std::nullopt;
}

// --port, --log, --history and --block-size in the order given, each value judged as it comes.
std::optional<QString> takeGlobalValues(const QCommandLineParser& parser, CliRequest& request) {
    // Counts how often each name has come up, to pair it with its value. The parser lists a name
    // once per use but keeps the values in a list per name. For "--port A --port B" the name port
    // comes twice, first with index 0 and A, then with index 1 and B, so the later value stays in
    // the request.
    QHash<QString, int> seen;
    for (const QString& name : parser.optionNames()) {
        // The subscript inserts 0 for a new name and the increment moves on to its next value. A
        // switch such as json has no values and yields an empty string, which does no harm because
        // neither branch below takes that name.
        const QString value = parser.values(name).value(seen[name]++);
        if (name == QLatin1String("port") || name == QLatin1String("log") ||
            name == QLatin1String("history")) {
            // An empty field in the request means that the option was not given, so "--log=" is
            // refused; it would otherwise pass silently as the default log. The conditional below
            // picks the field itself, not a copy, and assigns to it.
            if (value.isEmpty()) {
                return QStringLiteral("--%1 needs a value").arg(name);
            }
            (name == QLatin1String("port")  ? request.device
             : name == QLatin1String("log") ? request.logPath
                                            : request.historyPath) = value;
        } else if (name == QLatin1String("block-size")) {
            // Each use is judged, so a bad size is reported even when a good one follows it.
            // Without the option the request keeps its own default size.
            const std::optional<int> size = upgrade::parseBlockSize(value);
            if (!size) {
                return QStringLiteral("--block-size: ") + upgrade::badBlockSize(value);
            }
            request.blockSize = *size;
        }
    }
    return std::nullopt;
}

// trust's words: add PUBKEYFILE [--name TEXT], list, remove KEYID.
std::optional<QString> takeTrustWords(const CommandForm& form, const QCommandLineParser& parser,
                                      const QStringList& words, CliRequest& request) {
    // The value call gives an empty action when there are no words; that matches none of the cases
    // and falls through to the message at the end.
    const QString action = words.value(0);
    // Only add takes a name. The other two actions test this flag, so a stray --name is refused
    // and not silently dropped.
    const bool named = parser.isSet(QStringLiteral("name"));
    // The exact word count guards the index below. The same holds for remove.
    if (action == QLatin1String("add") && words.size() == 2) {
        request.trust = TrustAction::Add;
        request.file = words[1];
        request.trustName = parser.value(QStringLiteral("name"));
        return std::nullopt;
    }
    if (action == QLatin1String("list") && words.size() == 1 && !named) {
        request.trust = TrustAction::List;
        return std::nullopt;
    }
    if (action == QLatin1String("remove") && words.size() == 2 && !named) {
        request.trust = TrustAction::Remove;
        request.keyId = words[1];
        return std::nullopt;
    }
    // Quotes the last word: "trust list extra" complains of "extra", and "trust remove" without a
    // key of "remove". With no words the quotes are empty.
    return commandMisused(form, words.isEmpty() ? QString() : words.last());
}

// history's words and options, and baseline's form.
std::optional<QString> takeHistoryWords(const CommandForm& form, const QCommandLineParser& parser,
                                        const QStringList& words, HistoryOptions& history) {
    // Counts the uses of an option that takes a value. It would give 0 for a switch, so do not ask
    // it about one.
    const auto given = [&parser](const char* name) {
        return parser.values(QLatin1String(name)).size();
    };
    // Both history and baseline list json and csv in their table rows, so the parser knows these
    // names for either command.
    const bool json = parser.isSet(QStringLiteral("json"));
    const bool csv = parser.isSet(QStringLiteral("csv"));
    // Checked ahead of the words, so the clash is reported for history's actions and for baseline
    // alike.
    if (json && csv) {
        return QStringLiteral("--json and --csv do not go together");
    }
    history.form = json ? ListingForm::Json : csv ? ListingForm::Csv : ListingForm::Table;
    // Returns before the filters are looked at: baseline's parser does not know them.
    if (form.command == CliCommand::Baseline) {
        return words.isEmpty() ? std::nullopt
                               : std::optional<QString>(commandMisused(form, words.first()));
    }
    const QString action = words.value(0);
    // Each row's least and most count every word, the action's own included: "show ID" is 2 and
    // "trust add PUBKEYFILE" is 3. Import's upper bound, 1 << 20 or 1048576 words, amounts to no
    // limit in practice.
    const struct {
        const char* name;
        HistoryAction action;
        qsizetype least;
        qsizetype most;
        const char* option;  // the one option it takes besides the listing's
    } actions[] = {{"show", HistoryAction::Show, 2, 2, nullptr},
                   {"export", HistoryAction::Export, 2, 2, nullptr},
                   {"import", HistoryAction::Import, 2, 1 << 20, "require-signature"},
                   {"verify", HistoryAction::Verify, 1, 1, nullptr},
                   {"key", HistoryAction::Key, 1, 1, nullptr},
                   {"trust add", HistoryAction::TrustAdd, 3, 3, "name"},
                   {"trust list", HistoryAction::TrustList, 2, 2, nullptr},
                   {"trust remove", HistoryAction::TrustRemove, 3, 3, nullptr}};
    // Any word at all selects an action, and this branch returns in every case. What follows it is
    // the plain listing.
    if (!words.isEmpty()) {
        // Joins the first two words for the trust actions. A lone "trust" becomes "trust " with a
        // trailing space, which matches no row and is reported as an unknown action.
        const QString twoWords = action + QLatin1Char(' ') + words.value(1);
        const auto* found =
            std::find_if(std::begin(actions), std::end(actions), [&](const auto& a) {
                // The second word counts only after "trust". For "show 12" the first comparison
                // decides, so the ID can be any text.
                return action == a.name || (action == QLatin1String("trust") && twoWords == a.name);
            });
        // The end test must come first, because found may be dereferenced only when a row matched.
        if (found == std::end(actions) || words.size() < found->least ||
            words.size() > found->most) {
            // Picks the word to quote. An unknown action is quoted itself. With too few words it
            // is the last one given: "export" alone quotes "export". With too many it is the first
            // one over the limit: "show A B" has a most of 2, so the word at index 2, "B", is
            // quoted.
            return commandMisused(
                form,
                found == std::end(actions)
                    ? action
                    : words.value(found->least > words.size() ? words.size() - 1 : found->most));
        }
        // The counts have been checked, so the words taken below are there. Import keeps
        // everything after its first word as files; trust add skips two words and keeps one.
        history.action = found->action;
        if (found->action == HistoryAction::Show) {
            history.operationId = words.value(1);
        } else if (found->action == HistoryAction::TrustRemove) {
            history.keyId = words.value(2);
        } else if (found->action == HistoryAction::TrustAdd) {
            history.files = words.mid(2);
        } else if (found->action == HistoryAction::Export ||
                   found->action == HistoryAction::Import) {
            history.files = words.mid(1);
        }
        // Goes through the options of history's table row and refuses any that is set but is not
        // the action's own. "history verify --json" gives "history verify does not take --json",
        // while "history import --require-signature" passes because its row names that option.
        for (const char* name : {"mac", "since", "until", "operation", "result", "json", "csv",
                                 "require-signature", "name"}) {
            if (parser.isSet(QLatin1String(name)) &&
                (!found->option || qstrcmp(found->option, name) != 0)) {
                return QStringLiteral("history %1 does not take --%2")
                    .arg(QLatin1String(found->name), QLatin1String(name));
            }
        }
        // No look at the action is needed here: the loop has returned already if either option was
        // given to an action that does not take it.
        history.requireSignature = parser.isSet(QStringLiteral("require-signature"));
        history.trustName = parser.value(QStringLiteral("name"));
        return std::nullopt;
    }
    // These two belong to import and trust add and would have no effect on a listing.
    for (const char* name : {"require-signature", "name"}) {
        if (parser.isSet(QLatin1String(name))) {
            return QStringLiteral("the listing of history does not take --%1")
                .arg(QLatin1String(name));
        }
    }
    // The parser's value() would quietly give the last of several, so a filter given twice is
    // refused before any of them is read.
    for (const char* name : {"mac", "since", "until", "operation", "result"}) {
        if (given(name) > 1) {
            return QStringLiteral("--%1 is given once").arg(QLatin1String(name));
        }
    }
    // Fills the request in place. A filter that was not given keeps its initial value.
    history::Filter& filter = history.filter;
    if (parser.isSet(QStringLiteral("mac"))) {
        const QString text = parser.value(QStringLiteral("mac"));
        const std::optional<rtu::Mac> mac = rtu::Mac::parse(text);
        if (!mac) {
            return QStringLiteral("--mac takes a MAC address such as 00:60:35:12:34:56, not \"%1\"")
                .arg(text);
        }
        // Stores the parsed address's own text and not the typed one, so the filter has one
        // spelling however the operator wrote it.
        filter.mac = mac->text();
    }
    // Both bounds share this body. The flag tells dateBound which end it is working out, which
    // matters for a date without a time, as such a date stands for the whole day.
    for (const auto& [name, until, into] :
         {std::tuple{"since", false, &filter.since}, std::tuple{"until", true, &filter.until}}) {
        if (parser.isSet(QLatin1String(name))) {
            const QString text = parser.value(QLatin1String(name));
            *into = history::dateBound(text, until);
            // The result has been stored already when it is tested. An empty one does not get
            // used, because the message returned here makes parseCommandLine drop the request.
            if (!*into) {
                return QStringLiteral(
                           "--%1 takes a date such as 2026-11-02 or 2026-11-02T14:30, "
                           "not \"%2\"")
                    .arg(QLatin1String(name), text);
            }
        }
    }
    if (parser.isSet(QStringLiteral("operation"))) {
        const QString text = parser.value(QStringLiteral("operation"));
        // The name is looked up among the known operations, and the message lists them from
        // operationNames, so the help it offers follows that list.
        filter.operation = history::operationNamed(text);
        if (!filter.operation) {
            return QStringLiteral("--operation takes one of %1, not \"%2\"")
                .arg(history::operationNames().join(QStringLiteral(", ")), text);
        }
    }
    if (parser.isSet(QStringLiteral("result"))) {
        const QString text = parser.value(QStringLiteral("result"));
        // Lookup and test work as for the operation, but the four names stand in the message as
        // text and have to be kept in step with resultNamed.
        filter.result = history::resultNamed(text);
        if (!filter.result) {
            return QStringLiteral(
                       "--result takes complete, failed, interrupted or refused, not "
                       "\"%1\"")
                .arg(text);
        }
    }
    return std::nullopt;
}

// The command's own words, once its options have parsed.
std::optional<QString> takeCommandWords(const CommandForm& form, const QCommandLineParser& parser,
                                        CliRequest& request) {
    // The words after the command, without the command itself, since the second parser was given
    // only the tail. So words[0] is the first argument.
    const QStringList words = parser.positionalArguments();
    // Comes ahead of the branches by command, because restore-config, batch and the download
    // commands share it.
    if (findOption(form.options, QStringLiteral("change"))) {
        if (parser.values(QStringLiteral("change")).size() > 1) {
            return QStringLiteral("--change is given once");
        }
        // Trimming makes a reference of blanks empty, and the next test then refuses it. Without
        // --change the empty text passes here; whether a work order is mandatory is not decided in
        // this function.
        request.change = parser.value(QStringLiteral("change")).trimmed();
        if (parser.isSet(QStringLiteral("change")) && request.change.isEmpty()) {
            return QStringLiteral("--change needs a value");
        }
    }
    // These two, and trust below, count their own words, so they must leave before the comparison
    // with form.arguments, which is -1 for history and trust.
    if (form.command == CliCommand::History || form.command == CliCommand::Baseline) {
        return takeHistoryWords(form, parser, words, request.history);
    }
    if (form.command == CliCommand::Trust) {
        return takeTrustWords(form, parser, words, request);
    }
    // Pairs each option with the field it fills. A command without the option in its row skips it
    // and keeps an empty path.
    for (const auto& [name, into] : {std::pair{"signature", &request.approval.signature},
                                     std::pair{"sums", &request.approval.sums}}) {
        if (findOption(form.options, QLatin1String(name))) {
            if (parser.values(QLatin1String(name)).size() > 1) {
                return QStringLiteral("--%1 is given once").arg(QLatin1String(name));
            }
            *into = parser.value(QLatin1String(name));
            // An empty path stands for the default beside the upgrade file, so "--sums=" is
            // refused and not taken for an option left out.
            if (parser.isSet(QLatin1String(name)) && into->isEmpty()) {
                return QStringLiteral("--%1 needs a value").arg(QLatin1String(name));
            }
        }
    }
    // The row is asked first and the and short-circuits, so the parser is not queried for an
    // option the command lacks. False means just that the option was not given.
    request.requireApproval = findOption(form.options, QStringLiteral("require-approval")) &&
                              parser.isSet(QStringLiteral("require-approval"));
    if (form.command == CliCommand::RestoreConfig) {
        if (!words.isEmpty()) {
            return commandMisused(form, words.first());
        }
        // Left empty without --from, which restoreJob takes as the device's own recovery file.
        request.restore.from = parser.value(QStringLiteral("from"));
        request.restore.force = parser.isSet(QStringLiteral("force"));
        for (const QString& text : parser.values(QStringLiteral("line"))) {
            bool ok = false;
            request.restore.line = text.toInt(&ok);
            if (!ok || request.restore.line < 1) {
                return QStringLiteral("--line takes a line number from 1");
            }
        }
        return std::nullopt;
    }
    // The parser warns of a name it was not given.
    const auto has = [&form](const char* name) {
        return findOption(form.options, QLatin1String(name)) != nullptr;
    };
    // Everything below that indexes words relies on this test: once it passes, there are exactly
    // as many words as the table says. A repeated --range or --records gets the same message as a
    // wrong count.
    if (words.size() != form.arguments ||
        (has("range") && parser.values(QStringLiteral("range")).size() > 1) ||
        (has("records") && parser.values(QStringLiteral("records")).size() > 1)) {
        return commandMisused(form, words.value(form.arguments));
    }
    // Looks at fields filled by takeGlobalValues, so that has to run before this function. The
    // test holds wherever the two options stood, before the command or after it.
    if (form.command == CliCommand::Batch) {
        // Every unit has its port in the job and its own log beside the window's.
        if (!request.device.isEmpty() || !request.logPath.isEmpty()) {
            return QStringLiteral(
                "batch takes its ports from the job file and keeps a log per "
                "port; --port and --log do not go with it");
        }
        request.records = parser.value(QStringLiteral("records"));
        request.all = parser.isSet(QStringLiteral("all"));
        // An empty records path means the default beside the job file, so an explicit empty value
        // is refused.
        if (parser.isSet(QStringLiteral("records")) && request.records.isEmpty()) {
            return QStringLiteral("--records needs a value");
        }
    }
    // Has is asked first in both lines; commands without the switch get false.
    request.json = has("json") && parser.isSet(QStringLiteral("json"));
    request.ifDifferent = has("if-different") && parser.isSet(QStringLiteral("if-different"));
    // The words are stored as typed. Whether a file exists or an address is well formed is left to
    // the operation, so here "node-address abc" parses, and its failure is not a usage error.
    switch (form.command) {
        case CliCommand::Upgrade:
        case CliCommand::Verify:
        case CliCommand::Check:
        case CliCommand::Backup:
        case CliCommand::Batch:
            request.file = words[0];
            break;
        case CliCommand::NodeAddress:
            request.nodeAddress = words[0];
            break;
        case CliCommand::IpAddress:
            request.ip = words[0];
            request.subNetMask = words[1];
            request.defaultGateway = words[2];
            break;
        // Nothing to copy. History, baseline, trust and restore-config have returned above and
        // stand here to complete the switch; read, ports and diagnose passed the count with no
        // words.
        case CliCommand::Read:
        case CliCommand::Ports:
        case CliCommand::History:
        case CliCommand::Baseline:
        case CliCommand::Trust:
        case CliCommand::RestoreConfig:
        case CliCommand::Diagnose:
            break;
    }
    // The syntax and the addresses are both judged in parseRange, and its message is passed on
    // unchanged. Without the option the request keeps its own default range.
    if (has("range") && parser.isSet(QStringLiteral("range"))) {
        QString error;
        const auto range = parseRange(parser.value(QStringLiteral("range")), &error);
        if (!range) {
            return error;
        }
        request.range = *range;
    }
    return std::nullopt;
}
}  // namespace

// Traced for "--port /dev/ttyUSB0 upgrade --if-different main.h86": the first parser takes the
// port and stops at "upgrade", leaving three words. The first of them finds the table row, and the
// tail "--if-different main.h86" goes to the second parser, which knows that switch from the row
// and leaves "main.h86" as the one argument.
ParsedCommandLine parseCommandLine(const QStringList& arguments) {
    // Up to the command, only the options of every command; from it on, its own as well.
    const Options global = globalOptions();
    QCommandLineParser before;
    prepare(before, global, QCommandLineParser::ParseAsPositionalArguments);
    // The result is kept and not acted on yet, because a request for help further on has to win
    // over a fault.
    const bool beforeParsed = parse(before, arguments);
    const QStringList positional = before.positionalArguments();
    // Null for an unknown command and for none at all; the two are told apart further down by
    // whether positional is empty.
    const CommandForm* form = findCommand(positional.value(0));
    // With an unknown command the tail is still parsed with the global options, so that help is
    // found after a mistyped command too.
    const Options afterOptions = form ? global + form->options : global;
    QCommandLineParser after;
    prepare(after, afterOptions, QCommandLineParser::ParseAsOptions);
    // Empty when there is no command, and an empty list parses without fault.
    const QStringList tail = positional.mid(1);
    const bool afterParsed = parse(after, tail);

    // Runs ahead of all error returns: "upgrade --help" shows the help although FILE is missing.
    // With both help and version given, the first one found wins, and the words before the command
    // are searched first.
    for (const QCommandLineParser* parser : {&before, &after}) {
        for (const QString& name : parser->optionNames()) {
            if (name == QLatin1String("h") || name == QLatin1String("help")) {
                return outcome(ParsedCommandLine::Outcome::Help);
            }
            if (name == QLatin1String("version")) {
                return outcome(ParsedCommandLine::Outcome::Version);
            }
        }
    }
    // A fault ahead of the command is reported first, since a misread option there can shift which
    // word is taken for the command.
    if (!beforeParsed) {
        const Fault fault = faultOf(before, global, arguments);
        return usageError(fault.missingValue ? QStringLiteral("%1 needs a value").arg(fault.word)
                                             : QStringLiteral("unknown option %1").arg(fault.word));
    }
    // Held back for now: its message needs the command's row, and an unknown command is to be
    // named before its options are. "frob --x" therefore reports the command frob and not the
    // option.
    std::optional<Fault> afterFault;
    if (!afterParsed) {
        afterFault = faultOf(after, afterOptions, tail);
        // A global option without its value gets its own message at once, so "read --port" says
        // "--port needs a value". A command's own option waits: "backup --range" is answered later
        // with what backup takes.
        if (afterFault->missingValue && findOption(global, optionNameOf(afterFault->word))) {
            return usageError(QStringLiteral("%1 needs a value").arg(afterFault->word));
        }
    }
    ParsedCommandLine parsed;
    CliRequest& request = parsed.request;
    // The second parser comes last, so a value after the command replaces one before it: "--port A
    // read --port B" uses B. A bad global value is also reported ahead of a missing or unknown
    // command.
    for (const QCommandLineParser* parser : {&before, &after}) {
        if (const auto error = takeGlobalValues(*parser, request)) {
            return usageError(*error);
        }
    }
    if (positional.isEmpty()) {
        return usageError(QStringLiteral("no command given"));
    }
    if (!form) {
        return usageError(QStringLiteral("unknown command %1").arg(positional[0]));
    }
    // Form is known to be set here, as the unknown command has returned above.
    if (afterFault) {
        return usageError(commandMisused(*form, afterFault->word));
    }
    request.command = form->command;
    // Gets the second parser alone, because the first does not know the command's options. The
    // global values must already be in the request, as batch examines them.
    if (const auto error = takeCommandWords(*form, after, request)) {
        return usageError(*error);
    }
    // Set last, so each earlier return carries a fault, help or version, and a request marked Run
    // has passed all the checks.
    parsed.outcome = ParsedCommandLine::Outcome::Run;
    return parsed;
}

QString commandLineUsage() {
    // The six arguments fill %1 to %6 in order, so a new marker in the template needs its value
    // added here at the matching place. They are passed in one call, which replaces all markers in
    // a single pass. The numbers come from the constants of the operations, so the help follows
    // when a limit changes.
    return QStringLiteral("Usage: ") + QLatin1String(kCommandLineProgram) +
           QString::fromLatin1(kUsageAfterName)
               .arg(QString::number(node_download::kLowestNodeAddress),
                    QString::number(node_download::kHighestNodeAddress),
                    hex::address(rtu::kUpgradeRegionFirst), hex::address(rtu::kUpgradeRegionLast),
                    QString::number(upgrade::kMinBlockSize),
                    QString::number(upgrade::kMaxBlockSize));
}
