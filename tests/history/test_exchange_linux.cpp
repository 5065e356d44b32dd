/*
 * Checks that importing a history stops at something that is not a regular file, whether it stands
 * as the export or as the signature beside it. The import reports failure by throwing a
 * StoreError, and a helper turns that into text to compare.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QFile>
#include <QTemporaryDir>

#include "history/Store.h"

namespace {
using namespace history;

// An import that succeeds gives an empty text, so the contains() checks fail then too.
QString refusal(Store& store, const QString& path) {
    try {
        store.importFile(path, {});
    } catch (const StoreError& e) {
        return e.text();
    }
    return {};
}

// Endless and waiting files, as the export or as its signature: refused at once, never read
// whole or waited on.
TEST(HistoryExchangeLinux, DevicesAndPipesAreRefusedAsExportsAndAsSignatures) {
    QTemporaryDir folder;
    Store office(folder.filePath(QStringLiteral("office.sqlite")), Store::Access::Write);
    const QString fifo = folder.filePath(QStringLiteral("pipe.jsonl"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    for (const QString& path : {QStringLiteral("/dev/zero"), fifo}) {
        EXPECT_TRUE(refusal(office, path).contains(QStringLiteral("not a regular file")))
            << path.toStdString();
    }
    const QString exported = folder.filePath(QStringLiteral("export.jsonl"));
    office.exportTo(exported);
    // mkfifo fails on a name that is taken, so a signature left by the export goes first.
    QFile::remove(exported + QStringLiteral(".minisig"));
    ASSERT_EQ(::mkfifo(QFile::encodeName(exported + QStringLiteral(".minisig")).constData(), 0600),
              0);
    const QString said = refusal(office, exported);
    EXPECT_TRUE(said.contains(QStringLiteral("signature cannot be read"))) << said.toStdString();
}

}  // namespace
