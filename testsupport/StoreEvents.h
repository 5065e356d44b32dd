/*
 * Fills a history store with the events of made-up operations, without running any. A test
 * describes an operation as a Made, and record() turns it into one to three drafts, appended in
 * the order started, identified, finished. All drafts of one operation share an operation id,
 * which record() returns so that the test can find them again.
 */
#pragma once

#include <QDateTime>
#include <optional>

#include "history/Store.h"

// Operations written straight into a store, as a front end would record them, for the tests of
// the store and of what passes between stores.
namespace store_events {
using namespace history;

inline Draft draftOf(Operation operation, Kind kind, const QString& operationId,
                     const QString& user) {
    Draft draft;
    // Each draft gets its own event id; only the operation id ties the events of one operation
    // together.
    draft.eventId = newId();
    draft.operationId = operationId;
    draft.kind = kind;
    draft.time = QDateTime::currentDateTime();
    draft.context.user = user;
    draft.context.computer = QStringLiteral("laptop-7");
    draft.context.tool = QStringLiteral("2.0");
    draft.context.frontEnd = kCommandLine;
    draft.context.port.device = QStringLiteral("/dev/ttyUSB0");
    draft.operation = operation;
    return draft;
}

// One whole operation: started, identified where it changes the RTU, finished unless cut.
struct Made {
    // For an operation that does not change the RTU, `before` is never stored and `after` is what
    // it read.
    Made(Operation operation, Readings before, Readings after,
         std::optional<Result> result = Result::Complete, QString user = QStringLiteral("ana"),
         QString change = {})
        : operation(operation),
          before(std::move(before)),
          after(std::move(after)),
          result(result),
          user(std::move(user)),
          change(std::move(change)) {}

    Operation operation;
    Readings before;
    Readings after;
    std::optional<Result> result;  // none: cut before its end
    QString user;
    QString change;
};

inline QString record(Store& store, const Made& made) {
    const QString id = newId();
    Draft draft = draftOf(made.operation, Kind::Started, id, made.user);
    draft.change = made.change;
    store.append(draft);
    // Only an operation that changes the RTU has this middle event, which holds the readings from
    // before the change.
    if (changesRtu(made.operation)) {
        draft = draftOf(made.operation, Kind::Identified, id, made.user);
        draft.change = made.change;
        draft.readBefore = made.before;
        store.append(draft);
    }
    // Without a result no finished event is written, so the operation stays open in the store, as
    // if the program had died midway.
    if (made.result) {
        // The draft is built anew, so nothing carries over from the earlier event and the change
        // and readings must be set again.
        draft = draftOf(made.operation, Kind::Finished, id, made.user);
        draft.change = made.change;
        if (changesRtu(made.operation)) {
            draft.readBefore = made.before;
            draft.readAfter = made.after;
        } else {
            draft.read = made.after;
        }
        draft.outcome = Outcome{*made.result, {}, 1, 10, 0, 3};
        store.append(draft);
    }
    return id;
}

// The kernel version is fixed, so two sets of readings made here can differ only in `mac` and
// `main`.
inline Readings versions(const char* mac, const char* main) {
    Readings readings;
    readings.mac = QString::fromLatin1(mac);
    readings.kernel = QStringLiteral("01.20");
    readings.main = QString::fromLatin1(main);
    return readings;
}

}  // namespace store_events
