/*
 * Checks which store file a change or a read ends up in, and whether a change must name a work
 * order, when machine policy and the user's choice disagree. Policy keys are put in force by
 * constructing a TestPolicy, after which MachinePolicy::current() is read and handed to the
 * Recorder's static functions. The order matters: the policy object has to exist before the
 * question is asked.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include "history/Recorder.h"
#include "testsupport/TestPolicy.h"

namespace {
using history::Recorder;

// Under a pinned store a change goes there or nowhere; what only reads may look elsewhere.
TEST(PinnedStore, AChangeIsRecordedInThePinnedStoreOrRefused) {
    QTemporaryDir folder;
    const QString pinned = folder.filePath(QStringLiteral("shared/ServiceHistory.sqlite"));
    const QString elsewhere = folder.filePath(QStringLiteral("mine.sqlite"));
    // Names the same file as pinned once the ".." and "." steps are taken out, so a plain
    // comparison of the two strings would wrongly refuse it.
    const QString pinnedSpelledOtherwise =
        folder.filePath(QStringLiteral("shared/../shared/./ServiceHistory.sqlite"));
    struct Case {
        const char* name;
        bool pins;
        QString asked;
        bool changes;
        QString used;
        bool refused;
    };
    const std::vector<Case> cases{
        {"nothing pinned, nothing asked", false, {}, true, history::defaultPath(), false},
        {"nothing pinned, a change elsewhere", false, elsewhere, true, elsewhere, false},
        {"pinned, nothing asked, a change", true, {}, true, pinned, false},
        {"pinned, nothing asked, a read", true, {}, false, pinned, false},
        {"pinned, a change elsewhere", true, elsewhere, true, pinned, true},
        {"pinned, a read elsewhere", true, elsewhere, false, elsewhere, false},
        {"pinned, a change in it by another name", true, pinnedSpelledOtherwise, true,
         pinnedSpelledOtherwise, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestPolicy::Keys keys;
        if (c.pins) {
            keys.emplace_back(policy::kHistoryPath, pinned);
        }
        const TestPolicy policy(keys);
        const Recorder::Choice choice =
            Recorder::storeFor(c.asked, c.changes, policy::MachinePolicy::current());
        // A refused choice still carries the pinned path: a change asked for in mine.sqlite gives
        // the pinned store together with a refusal.
        EXPECT_EQ(choice.path, c.used);
        EXPECT_EQ(!choice.refusal.isEmpty(), c.refused);
        if (c.refused) {
            EXPECT_TRUE(choice.refusal.contains(QDir::toNativeSeparators(pinned)))
                << choice.refusal.toStdString();
            EXPECT_TRUE(choice.refusal.contains(QLatin1String("Nothing was sent to the RTU")));
        }
    }
}

// A link to the pinned store is the pinned store.
TEST(PinnedStore, ALinkToThePinnedStoreIsThatStore) {
    QTemporaryDir folder;
    const QString pinned = folder.filePath(QStringLiteral("ServiceHistory.sqlite"));
    QFile file(pinned);
    // The target is made first so that the link can be resolved to a real file.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.close();
    const QString link = folder.filePath(QStringLiteral("link.sqlite"));
    // Where symbolic links cannot be made the test is skipped, not failed.
    if (!QFile::link(pinned, link) || !QFileInfo(link).isSymLink()) {
        GTEST_SKIP() << "no symbolic links here";
    }
    const TestPolicy policy({{policy::kHistoryPath, pinned}});
    EXPECT_TRUE(Recorder::storeFor(link, true, policy::MachinePolicy::current()).refusal.isEmpty());
}

// The machine policy's key decides; the user's setting counts only where it sets none.
TEST(PinnedStore, AWorkOrderIsRequiredAsThePolicyOrElseTheSettingSays) {
    struct Case {
        std::optional<bool> policy;
        bool setting;
        const char* by;
    };
    // With the policy false and the setting true nothing is required: a key that is set wins even
    // when it says no. An empty text stands for "not required".
    const std::vector<Case> cases{
        {true, false, "machine policy History/RequireChange"},
        {false, true, ""},
        {std::nullopt, true, "setting History/RequireChange"},
        {std::nullopt, false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "policy " << (c.policy ? int(*c.policy) : -1) << " setting " << c.setting);
        TestPolicy::Keys keys;
        if (c.policy) {
            keys.emplace_back(policy::kRequireChange, *c.policy);
        }
        const TestPolicy policy(keys);
        // The setting must be in place for both calls below and gone before the next case. It is
        // removed ahead of the expectations, whose outcome is already held in by and required.
        QSettings().setValue(history::kRequireChangeSetting, c.setting);
        const QString by = Recorder::requireChangeBy(policy::MachinePolicy::current());
        const bool required = Recorder::requireChange();
        QSettings().remove(history::kRequireChangeSetting);
        EXPECT_EQ(required, !QByteArray(c.by).isEmpty());
        EXPECT_EQ(by.isEmpty(), QByteArray(c.by).isEmpty()) << by.toStdString();
        if (*c.by) {
            EXPECT_TRUE(by.startsWith(QLatin1String(c.by))) << by.toStdString();
        }
    }
}

}  // namespace
