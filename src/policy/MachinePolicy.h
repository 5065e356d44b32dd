#pragma once

#include <QJsonObject>
#include <QSettings>
#include <QString>
#include <QStringList>
#include <optional>

// What the laptop's administrator decides for every user of the tool: whether firmware must be
// approved, whether a change needs a work order, whether imports must be signed, and the one
// service history every change goes into. It is read from a place no user setting, environment
// variable or option moves; a key set there wins over the user's settings, and options can only
// add to what it requires.
namespace policy {

// The keys, as the policy file and the registry name them.
inline const QString kApprovalRequired = QStringLiteral("Approval/Required");
inline const QString kRequireChange = QStringLiteral("History/RequireChange");
inline const QString kRequireSignedImports = QStringLiteral("History/RequireSignedImports");
inline const QString kHistoryPath = QStringLiteral("History/Path");

struct Location {
    QString path;  // as QSettings opens it
    QSettings::Format format = QSettings::IniFormat;
    QString shown;  // as the operator reads it
};

// This platform's place, fixed when the tool is built: /etc/brevantor/policy.conf on Linux, the
// policy key under HKEY_LOCAL_MACHINE on Windows.
Location machineLocation();

class MachinePolicy {
public:
    // The policy in force now, read at each call so that an edit counts from the next operation.
    static MachinePolicy current();
    static MachinePolicy readFrom(const Location& location);

    std::optional<bool> approvalRequired() const { return m_approvalRequired; }
    std::optional<bool> requireChange() const { return m_requireChange; }
    // For the history's import: whether only signed exports may be imported.
    std::optional<bool> requireSignedImports() const { return m_requireSignedImports; }
    // The one store every change is recorded in; empty where the policy pins none.
    const QString& historyPath() const { return m_historyPath; }

    // Where it was read from, as the operator reads it.
    const QString& source() const { return m_source; }
    // Why some of it could not be read; empty when all of it could. What could not be read is
    // taken as required, and a change to an RTU is refused while it lasts.
    const QString& problem() const { return m_problem; }
    bool anySet() const;

    // For each event of the record: where it came from and the keys set, by their JSON names.
    QJsonObject toJson() const;
    // "Machine policy (SOURCE):" and a line per key set, or that none is.
    QString description() const;

private:
    std::optional<bool> m_approvalRequired;
    std::optional<bool> m_requireChange;
    std::optional<bool> m_requireSignedImports;
    QString m_historyPath;
    QString m_source;
    QString m_problem;
};

// Whether a build reads the variable BREVANTOR_TEST_POLICY, the path of a policy file that
// replaces the machine's: only the test build, so that its programs can be tested under a
// policy; a packaged build never does.
bool environmentSeamBuiltIn();

// For tests in the process: where current() reads instead of the machine's place; nothing to
// go back to it.
void setLocationForTests(std::optional<Location> location);

}  // namespace policy
