/*
 * Writes small INI texts into temporary folders, loads them with MachinePolicy::readFrom and
 * checks the typed values, the JSON record and the description that come out. A policy that cannot
 * be used as written shows up as text in problem(), so the tests look there for failures. The last
 * test goes through MachinePolicy::current() with a TestPolicy in scope.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QSettings>
#include <QTemporaryDir>

#include "policy/MachinePolicy.h"
#include "testsupport/ReadPermission.h"
#include "testsupport/TestPolicy.h"

namespace {
using policy::MachinePolicy;

// The path doubles as the source label, so it is what toJson() reports under "source" for policies
// loaded this way.
policy::Location iniAt(const QString& path) {
    return {path, QSettings::IniFormat, path};
}

// The file is closed, and so flushed, when `file` goes out of scope, before a caller reads the
// path. The name is fixed, so a second call in the same folder overwrites the first text.
QString written(const QTemporaryDir& folder, const QByteArray& text) {
    const QString path = folder.filePath(QStringLiteral("policy.conf"));
    QFile file(path);
    EXPECT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(text);
    return path;
}

// How each flag's text reads: a value that is neither true nor false requires, and says so.
TEST(MachinePolicy, FlagsReadAsTheAdministratorWroteThem) {
    struct Case {
        QByteArray value;
        bool required;
        bool problem;
    };
    // An empty value still counts as present: "Required=" gives true with a problem, whereas an
    // absent key leaves the optional unset.
    const std::vector<Case> cases{
        {"true", true, false}, {"TRUE", true, false},   {"1", true, false},
        {"yes", true, false},  {"false", false, false}, {"0", false, false},
        {"off", false, false}, {"maybe", true, true},   {"", true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        QTemporaryDir folder;
        // One value goes under all three keys, so each case covers every flag.
        const MachinePolicy read = MachinePolicy::readFrom(iniAt(written(
            folder, "[Approval]\nRequired=" + c.value + "\n[History]\nRequireChange=" + c.value +
                        "\nRequireSignedImports=" + c.value + "\n")));
        // Comparing with a filled optional tells "set to false" from "not set": for "off" an empty
        // optional would fail here.
        EXPECT_EQ(read.approvalRequired(), std::optional<bool>(c.required));
        EXPECT_EQ(read.requireChange(), std::optional<bool>(c.required));
        EXPECT_EQ(read.requireSignedImports(), std::optional<bool>(c.required));
        EXPECT_EQ(read.problem().isEmpty(), !c.problem) << read.problem().toStdString();
    }
}

TEST(MachinePolicy, NoFileSetsNothingAndIsNoProblem) {
    QTemporaryDir folder;
    const MachinePolicy read =
        MachinePolicy::readFrom(iniAt(folder.filePath(QStringLiteral("none.conf"))));
    EXPECT_FALSE(read.anySet());
    // This tests whether the optional holds a value, so one holding false would fail.
    EXPECT_FALSE(read.approvalRequired());
    EXPECT_TRUE(read.historyPath().isEmpty());
    EXPECT_TRUE(read.problem().isEmpty());
    EXPECT_EQ(read.toJson(), (QJsonObject{{"source", folder.filePath("none.conf")}}));
    EXPECT_TRUE(read.description().endsWith(QLatin1String("nothing set")))
        << read.description().toStdString();
}

// The record and --version carry only what is set, and where it came from.
TEST(MachinePolicy, RecordAndDescriptionNameOnlyTheKeysSet) {
    QTemporaryDir folder;
    const QString store = folder.filePath(QStringLiteral("shared/ServiceHistory.sqlite"));
    const QString path =
        written(folder, "[Approval]\nRequired=true\n[History]\nPath=" + store.toUtf8() +
                            "\nRequireChange=false\n");
    // The label differs from the path here, which shows that the source text comes from the label.
    const MachinePolicy read = MachinePolicy::readFrom({path, QSettings::IniFormat, "the file"});
    // A flag set to false is still recorded, while RequireSignedImports, absent from the file,
    // must not appear at all.
    EXPECT_EQ(read.toJson(), (QJsonObject{{"source", "the file"},
                                          {"approval_required", true},
                                          {"require_change", false},
                                          {"history_path", QDir::toNativeSeparators(store)}}));
    EXPECT_EQ(read.description(), QStringLiteral("Machine policy: the file\n"
                                                 "  Approval/Required = true\n"
                                                 "  History/RequireChange = false\n"
                                                 "  History/Path = %1")
                                      .arg(QDir::toNativeSeparators(store)));
}

// A store pinned by a relative path would follow the user's working folder.
TEST(MachinePolicy, ARelativeHistoryPathIsAProblem) {
    QTemporaryDir folder;
    const MachinePolicy read =
        MachinePolicy::readFrom(iniAt(written(folder, "[History]\nPath=records/x.sqlite\n")));
    EXPECT_TRUE(read.problem().contains(QLatin1String("not an absolute path")))
        << read.problem().toStdString();
    // The problem travels in the record too.
    EXPECT_TRUE(read.toJson().contains(QLatin1String("problem")));
}

TEST(MachinePolicy, AFileThatCannotBeReadIsAProblem) {
    // A user such as root reads files whatever their mode, so the setup below would not make the
    // file unreadable.
    if (!readPermissionBinds()) {
        GTEST_SKIP() << "permissions do not bind this user";
    }
    QTemporaryDir folder;
    const QString path = written(folder, "[Approval]\nRequired=true\n");
    QFile::setPermissions(path, QFile::WriteOwner);
    const MachinePolicy read = MachinePolicy::readFrom(iniAt(path));
    // Permissions come back before the check, so the problem has to have been kept from the read
    // itself.
    QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner);
    EXPECT_TRUE(read.problem().contains(QLatin1String("cannot be read")))
        << read.problem().toStdString();
}

// What the tests and the programs they start read, instead of the machine's.
TEST(MachinePolicy, CurrentReadsTheTestsPolicyAtEachCall) {
    EXPECT_FALSE(MachinePolicy::current().anySet());
    {
        const TestPolicy policy({{policy::kRequireChange, true}});
        EXPECT_EQ(MachinePolicy::current().requireChange(), std::optional<bool>(true));
    }
    // Fails if the setting outlives the TestPolicy, or if current() keeps an earlier answer.
    EXPECT_FALSE(MachinePolicy::current().anySet());
}

}  // namespace
