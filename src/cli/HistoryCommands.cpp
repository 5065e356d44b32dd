/*
 * Carries out the history and baseline commands against a service history store and returns 0 for
 * success or 1 for failure. runHistory opens the store with the access the action needs, then
 * hands it to one helper per action; runBaseline opens its own for reading. Results go to out,
 * errors and warnings to err. A StoreError that a helper does not catch itself ends in the entry
 * point's handler, which prints it and reports failure.
 */
#include "cli/HistoryCommands.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>
#include <map>
#include <memory>

#include "cli/Utf8Console.h"
#include "files/RegularFile.h"
#include "history/Listing.h"
#include "history/Store.h"
#include "history/StoreKey.h"
#include "policy/MachinePolicy.h"
#include "rtu/Values.h"

namespace {
constexpr int kDone = 0;
constexpr int kFailed = 1;

// Writes by length rather than as a format string, so percent signs in the data come out
// unchanged. Flushing each time keeps the lines of out and err in the order they were printed when
// both go to one terminal.
void print(std::FILE* to, const QByteArray& bytes) {
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), to);
    std::fflush(to);
}

void say(std::FILE* to, const QString& line) {
    print(to, line.toUtf8() + '\n');
}

QString shown(const QString& path) {
    return QDir::toNativeSeparators(path);
}

int list(const history::Store& store, const HistoryOptions& options, std::FILE* out) {
    const std::vector<history::OperationRecord> records = store.operations(options.filter);
    switch (options.form) {
        case ListingForm::Json:
            print(out, history::operationsJson(records));
            break;
        case ListingForm::Csv:
            // Has to come before the first CSV byte is printed; the other two forms are written
            // without it.
            Utf8Console::passBytesAsTheyAre(out);
            print(out, history::operationsCsv(records));
            break;
        case ListingForm::Table:
            print(out, history::operationsTable(records));
            break;
    }
    return kDone;
}

int show(const history::Store& store, const QString& id, std::FILE* out, std::FILE* err) {
    QString error;
    // An empty result means there is no record to show, and the store has put the reason into
    // error.
    const auto record = store.operation(id, &error);
    if (!record) {
        say(err, QStringLiteral("error: ") + error);
        return kFailed;
    }
    print(out, history::operationText(*record, store.eventsOf(record->id())));
    return kDone;
}

int exportTo(const history::Store& store, const QString& path, std::FILE* out, std::FILE* err) {
    try {
        const history::ExportReport report = store.exportTo(path);
        say(out, QStringLiteral("Exported %1 events to %2").arg(report.events).arg(shown(path)));
        // An empty signature path means the export was written unsigned. That still counts as
        // success: the report's warning goes to err and the result stays 0.
        if (!report.signaturePath.isEmpty()) {
            say(out, QStringLiteral("Signed in %1 by this store's key %2")
                         .arg(shown(report.signaturePath),
                              history::fingerprintOf(store.publicKeyLine())));
        } else {
            say(err, QStringLiteral("warning: ") + report.warning);
        }
    } catch (const history::StoreError& e) {
        say(err, QStringLiteral("error: ") + e.text());
        return kFailed;
    }
    return kDone;
}

// Imports the files in the order given, each on its own. A file that is refused gets an error line
// and the loop goes on, so with three files of which the second fails, the first and third are
// still imported and reported, and the result is 1.
int importFrom(history::Store& store, const HistoryOptions& options, std::FILE* out,
               std::FILE* err) {
    int status = kDone;
    // Either side can switch the requirement on and neither can switch it off for the other; a
    // policy that says nothing counts as not requiring signatures.
    history::ImportOptions importOptions;
    // The option can only add to what the machine's policy requires.
    importOptions.requireSignature =
        options.requireSignature ||
        policy::MachinePolicy::current().requireSignedImports().value_or(false);
    for (const QString& path : options.files) {
        try {
            const history::ImportReport report = store.importFile(path, importOptions);
            // Warnings do not change the result; only an exception does.
            for (const QString& warning : report.warnings) {
                say(err, QStringLiteral("warning: %1: %2").arg(shown(path), warning));
            }
            say(out, QStringLiteral("%1: %2 events in %3 chain(s): %4 added, %5 held already%6")
                         .arg(shown(path))
                         .arg(report.events)
                         .arg(report.chains)
                         .arg(report.added)
                         .arg(report.present)
                         .arg(report.signedBy.isEmpty()
                                  ? QString()
                                  : QStringLiteral("; signed by ") + report.signedBy));
        } catch (const history::StoreError& e) {
            say(err, QStringLiteral("error: %1: %2").arg(shown(path), e.text()));
            status = kFailed;
        }
    }
    return status;
}

// Describes a signer for the verify report. Enrolment can be withdrawn after an import was
// accepted, so a fingerprint without a matching key is still reported, by the fingerprint alone.
QString keyName(const history::Store& store, const QString& fingerprint) {
    for (const history::ComputerKey& key : store.computerKeys()) {
        if (key.fingerprint == fingerprint) {
            return QStringLiteral("\"%1\" (key %2, fingerprint %3)")
                .arg(key.name, key.id, key.fingerprint);
        }
    }
    return QStringLiteral("a key no longer enrolled (fingerprint %1)").arg(fingerprint);
}

// Serves the three trust actions: adding and removing return from inside the switch, and listing
// falls out of it to the code below. There is no handler here, so a StoreError, say from enrolling
// a key, goes up to runHistory.
int trust(history::Store& store, const HistoryOptions& options, std::FILE* out, std::FILE* err) {
    switch (options.action) {
        case HistoryAction::TrustAdd: {
            QString problem;
            // Reading the key file reports trouble through problem, not by an exception, so it is
            // handled here. Taking the first file with value(0) gives an empty path instead of an
            // out-of-range access when the list is empty.
            const std::optional<QByteArray> text =
                files::readRegular(options.files.value(0), 64 * 1024, &problem);
            if (!text) {
                say(err, QStringLiteral("error: ") + problem);
                return kFailed;
            }
            const history::ComputerKey key = store.trustComputer(*text, options.trustName);
            say(out, QStringLiteral("Enrolled computer \"%1\": key %2, fingerprint %3")
                         .arg(key.name, key.id, key.fingerprint));
            return kDone;
        }
        case HistoryAction::TrustRemove: {
            // The removed key comes back so that it can be named in the message; an empty result
            // means no enrolled key has this id, which is a failure.
            const auto removed = store.distrustComputer(options.keyId);
            if (!removed) {
                say(err,
                    QStringLiteral("error: no enrolled computer has key %1").arg(options.keyId));
                return kFailed;
            }
            say(out, QStringLiteral("Removed computer \"%1\": key %2, fingerprint %3")
                         .arg(removed->name, removed->id, removed->fingerprint));
            return kDone;
        }
        default:
            break;
    }
    const std::vector<history::ComputerKey> keys = store.computerKeys();
    // An empty list is a normal answer, told in words and returned as success.
    if (keys.empty()) {
        say(out, QStringLiteral("No computer is enrolled; history trust add PUBKEYFILE enrols "
                                "one."));
    }
    for (const history::ComputerKey& key : keys) {
        say(out, QStringLiteral("%1  %2  %3  (enrolled %4)")
                     .arg(key.id, key.fingerprint, history::escapedControls(key.name), key.added));
    }
    return kDone;
}

// Checks the store and reports in two grades. A problem stops at once with an error and no
// summary. Forks are listed on err, but the summary and the chain heads still follow on out, and
// the result is a failure all the same.
int verify(const history::Store& store, std::FILE* out, std::FILE* err) {
    const history::VerifyReport report = store.verify();
    if (report.problem) {
        say(err, QStringLiteral("error: the service history %1 does not verify: %2")
                     .arg(shown(store.path()), report.problem->text));
        return kFailed;
    }
    if (!report.forks.empty()) {
        say(err, QStringLiteral("error: the service history %1 holds %2 rewritten history(ies), "
                                "refused at import and kept as evidence:")
                     .arg(shown(store.path()))
                     .arg(report.forks.size()));
        // One line per fork: chain, file, time of acceptance, signer and the store's own
        // description. The fourth place brings its own comma, so signed and unsigned forks share
        // one pattern.
        for (const history::SignedHead& fork : report.forks) {
            say(err,
                QStringLiteral("  %1, from %2 at %3%4: %5")
                    .arg(fork.chain, fork.file, fork.accepted,
                         fork.keyFingerprint.isEmpty()
                             ? QStringLiteral(", unsigned")
                             : QStringLiteral(", signed by ") + keyName(store, fork.keyFingerprint),
                         fork.forkText));
        }
    }
    say(out, QStringLiteral("The service history %1 verifies: %2 events in %3 chain(s).")
                 .arg(shown(store.path()))
                 .arg(report.events)
                 .arg(report.heads.size()));
    // Maps each imported chain to the fingerprint that signed its head. Forks are left out, as
    // their signer vouches for the refused version, and so are unsigned heads. If several signed
    // heads name one chain, the last one listed wins.
    std::map<QString, QString> tiedTo;
    for (const history::SignedHead& head : store.signedHeads()) {
        if (!head.fork && !head.keyFingerprint.isEmpty()) {
            tiedTo[head.chain] = head.keyFingerprint;
        }
    }
    for (const history::ChainHead& head : report.heads) {
        const auto tied = tiedTo.find(head.chain);
        // The signer is chosen in order: a local chain names this store's own key without
        // consulting the map, an imported chain found in the map names that key, and the rest are
        // called unsigned.
        say(out,
            QStringLiteral("%1 chain %2: %3 events, head %4 (%5)%6")
                .arg(head.local ? QStringLiteral("This computer's") : QStringLiteral("Imported"),
                     head.chain)
                .arg(head.events)
                .arg(head.hash, head.time,
                     head.local ? QStringLiteral(", signed by this store's key ") +
                                      history::fingerprintOf(store.publicKeyLine())
                     : tied != tiedTo.end()
                         ? QStringLiteral(", signed by ") + keyName(store, tied->second)
                         : QStringLiteral(", unsigned")));
    }
    // Forks alone make the command fail here, so a script that looks only at the result notices
    // them.
    return report.forks.empty() ? kDone : kFailed;
}
}  // namespace

int runHistory(const QString& storePath, const HistoryOptions& options, std::FILE* out,
               std::FILE* err) {
    // Export opens to write where it can, so that a store gets its signing key at its first
    // export as at its first event.
    const bool writes =
        options.action == HistoryAction::Import || options.action == HistoryAction::Key ||
        options.action == HistoryAction::TrustAdd || options.action == HistoryAction::TrustRemove;
    try {
        // Held by pointer because the store is built in one of several branches and has to outlive
        // them all.
        std::unique_ptr<history::Store> opened;
        if (options.action == HistoryAction::Export) {
            // Only a failed opening for writing leads to the second try. If reading fails as well,
            // that exception reaches the outer handler and the command fails.
            try {
                opened = std::make_unique<history::Store>(storePath, history::Store::Access::Write);
            } catch (const history::StoreError&) {
                opened = std::make_unique<history::Store>(storePath, history::Store::Access::Read);
            }
        } else {
            opened = std::make_unique<history::Store>(
                storePath, writes ? history::Store::Access::Write : history::Store::Access::Read);
        }
        history::Store& store = *opened;
        // Each action returns from its own case, so the final return is reached after a caught
        // StoreError. A new HistoryAction needs a case here and, if it changes the store, a place
        // in the write test above.
        switch (options.action) {
            case HistoryAction::List:
                return list(store, options, out);
            case HistoryAction::Show:
                return show(store, options.operationId, out, err);
            case HistoryAction::Export:
                return exportTo(store, options.files.value(0), out, err);
            case HistoryAction::Import:
                return importFrom(store, options, out, err);
            case HistoryAction::Verify:
                return verify(store, out, err);
            case HistoryAction::Key:
                print(out, store.publicKeyFile());
                return kDone;
            case HistoryAction::TrustAdd:
            case HistoryAction::TrustList:
            case HistoryAction::TrustRemove:
                return trust(store, options, out, err);
        }
    } catch (const history::StoreError& e) {
        say(err, QStringLiteral("error: ") + e.text());
    }
    return kFailed;
}

// Lists the baselines in the form asked for. It only reads, so it asks for no write access, and an
// opening that fails is reported like any other store error.
int runBaseline(const QString& storePath, ListingForm form, std::FILE* out, std::FILE* err) {
    try {
        const history::Store store(storePath, history::Store::Access::Read);
        const std::vector<history::Baseline> baselines = store.baselines();
        // As in the operations listing, the stream is switched before the CSV goes out, which is
        // why this stands ahead of the shared print.
        if (form == ListingForm::Csv) {
            Utf8Console::passBytesAsTheyAre(out);
        }
        print(out, form == ListingForm::Json  ? history::baselinesJson(baselines)
                   : form == ListingForm::Csv ? history::baselinesCsv(baselines)
                                              : history::baselinesTable(baselines));
        return kDone;
    } catch (const history::StoreError& e) {
        say(err, QStringLiteral("error: ") + e.text());
        return kFailed;
    }
}
