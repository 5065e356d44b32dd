#pragma once

#include <QJsonObject>
#include <QString>

#include "history/Event.h"
#include "history/Sqlite.h"
#include "history/Store.h"

// What the store's own files share: how an event is inserted and named, and SQLite's failures
// turned into the store's.
namespace history::detail {

extern const char* const kInsert;
QString nullIfEmpty(const QString& text);
void insert(sqlite::Statement& statement, const StoredEvent& event, const Columns& columns);
QJsonObject parsed(const QString& text);
QString describe(const StoredEvent& event);
Problem problemAt(const StoredEvent& event, const QString& text);

template <typename Work>
auto guarded(Work work) -> decltype(work()) {
    try {
        return work();
    } catch (const sqlite::Error& e) {
        throw StoreError(e.text(), e.busy());
    }
}

}  // namespace history::detail
