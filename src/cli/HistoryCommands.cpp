#include "cli/HistoryCommands.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

#include "cli/Utf8Console.h"
#include "history/Listing.h"
#include "history/Store.h"
#include "rtu/Values.h"

namespace {
constexpr int kDone = 0;
constexpr int kFailed = 1;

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
    const auto record = store.operation(id, &error);
    if (!record) {
        say(err, QStringLiteral("error: ") + error);
        return kFailed;
    }
    print(out, history::operationText(*record, store.eventsOf(record->id())));
    return kDone;
}

int exportTo(const history::Store& store, const QString& path, std::FILE* out, std::FILE* err) {
    // Written whole or not at all: a half export would not verify at the office.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        say(err,
            QStringLiteral("error: %1 cannot be written: %2").arg(shown(path), file.errorString()));
        return kFailed;
    }
    const std::vector<history::StoredEvent> events = store.events();
    for (const history::StoredEvent& event : events) {
        file.write(history::exportLine(event));
    }
    if (!file.commit()) {
        say(err,
            QStringLiteral("error: %1 cannot be written: %2").arg(shown(path), file.errorString()));
        return kFailed;
    }
    say(out, QStringLiteral("Exported %1 events to %2").arg(events.size()).arg(shown(path)));
    return kDone;
}

int importFrom(history::Store& store, const QStringList& paths, std::FILE* out, std::FILE* err) {
    int status = kDone;
    for (const QString& path : paths) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            say(err, QStringLiteral("error: %1 cannot be read: %2")
                         .arg(shown(path), file.errorString()));
            status = kFailed;
            continue;
        }
        try {
            const history::ImportReport report = store.import(history::parseExport(file.readAll()));
            say(out, QStringLiteral("%1: %2 events in %3 chain(s): %4 added, %5 held already")
                         .arg(shown(path))
                         .arg(report.events)
                         .arg(report.chains)
                         .arg(report.added)
                         .arg(report.present));
        } catch (const history::StoreError& e) {
            say(err, QStringLiteral("error: %1: %2").arg(shown(path), e.text()));
            status = kFailed;
        }
    }
    return status;
}

int verify(const history::Store& store, std::FILE* out, std::FILE* err) {
    const history::VerifyReport report = store.verify();
    if (report.problem) {
        say(err, QStringLiteral("error: the service history %1 does not verify: %2")
                     .arg(shown(store.path()), report.problem->text));
        return kFailed;
    }
    say(out, QStringLiteral("The service history %1 verifies: %2 events in %3 chain(s).")
                 .arg(shown(store.path()))
                 .arg(report.events)
                 .arg(report.heads.size()));
    for (const history::ChainHead& head : report.heads) {
        say(out,
            QStringLiteral("%1 chain %2: %3 events, head %4 (%5)")
                .arg(head.local ? QStringLiteral("This computer's") : QStringLiteral("Imported"),
                     head.chain)
                .arg(head.events)
                .arg(head.hash, head.time));
    }
    return kDone;
}
}  // namespace

int runHistory(const QString& storePath, const HistoryOptions& options, std::FILE* out,
               std::FILE* err) {
    const bool writes = options.action == HistoryAction::Import;
    try {
        history::Store store(storePath,
                             writes ? history::Store::Access::Write : history::Store::Access::Read);
        switch (options.action) {
            case HistoryAction::List:
                return list(store, options, out);
            case HistoryAction::Show:
                return show(store, options.operationId, out, err);
            case HistoryAction::Export:
                return exportTo(store, options.files.value(0), out, err);
            case HistoryAction::Import:
                return importFrom(store, options.files, out, err);
            case HistoryAction::Verify:
                return verify(store, out, err);
        }
    } catch (const history::StoreError& e) {
        say(err, QStringLiteral("error: ") + e.text());
    }
    return kFailed;
}

int runBaseline(const QString& storePath, ListingForm form, std::FILE* out, std::FILE* err) {
    try {
        const history::Store store(storePath, history::Store::Access::Read);
        const std::vector<history::Baseline> baselines = store.baselines();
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
