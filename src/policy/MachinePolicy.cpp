/*
 * Finds where the machine's policy is kept, reads its keys into a MachinePolicy and renders that
 * as JSON for records or as text for the operator. current() chooses the location and hands it to
 * readFrom(), which collects troubles into one problem text instead of failing. A caller must
 * therefore look at problem() as well as at the values. The location set for tests is the only
 * state shared between calls, and a mutex guards it.
 */
#include "policy/MachinePolicy.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <mutex>

#include "files/RegularFile.h"

namespace policy {

namespace {
constexpr qint64 kMaxPolicyFile = 64 * 1024;

// A static inside a function is built at its first use, so the order in which other files' globals
// are set up does not matter.
std::mutex& overrideMutex() {
    static std::mutex mutex;
    return mutex;
}

// Returns a bare reference: hold overrideMutex() for as long as it is used.
std::optional<Location>& overridden() {
    static std::optional<Location> location;
    return location;
}

// A value that is neither true nor false is taken as true: each flag only ever requires more.
std::optional<bool> flag(const QSettings& settings, const QString& key, QStringList& problems) {
    // An absent key stays distinct from one set to false, so that anySet() and the renderings can
    // tell them apart.
    if (!settings.contains(key)) {
        return std::nullopt;
    }
    // " Yes " becomes "yes" and counts as true. A key with an empty value matches neither list, so
    // it is reported and taken as true.
    const QString text = settings.value(key).toString().trimmed().toLower();
    for (const char* yes : {"true", "1", "yes", "on"}) {
        if (text == QLatin1String(yes)) {
            return true;
        }
    }
    for (const char* no : {"false", "0", "no", "off"}) {
        if (text == QLatin1String(no)) {
            return false;
        }
    }
    problems << QStringLiteral("%1 is \"%2\", neither true nor false, and is taken as true")
                    .arg(key, settings.value(key).toString());
    return true;
}

QString yesNo(bool value) {
    return value ? QStringLiteral("true") : QStringLiteral("false");
}
}  // namespace

bool environmentSeamBuiltIn() {
#ifdef BREVANTOR_TEST_SEAMS
    return true;
#else
    return false;
#endif
}

void setLocationForTests(std::optional<Location> location) {
    const std::lock_guard lock(overrideMutex());
    overridden() = std::move(location);
}

// A location set for tests comes first, then the variable in a build that reads it, then the
// machine's own place.
MachinePolicy MachinePolicy::current() {
    std::optional<Location> location;
    {
        // The location is copied inside this block so that the lock is released before the policy
        // is read.
        const std::lock_guard lock(overrideMutex());
        location = overridden();
    }
#ifdef BREVANTOR_TEST_SEAMS
    const QString testPolicy = qEnvironmentVariable("BREVANTOR_TEST_POLICY");
    if (!location && !testPolicy.isEmpty()) {
        location =
            Location{testPolicy, QSettings::IniFormat,
                     testPolicy + QStringLiteral(" (BREVANTOR_TEST_POLICY of a test build)")};
    }
#endif
    return readFrom(location.value_or(machineLocation()));
}

MachinePolicy MachinePolicy::readFrom(const Location& location) {
    MachinePolicy policy;
    policy.m_source = location.shown;
    QStringList problems;
    // exists() follows links and is false for one whose target is missing, so isSymLink() brings
    // such a link to the check too. With nothing at the path the check is skipped, and the policy
    // comes out with nothing set and no problem.
    if (location.format == QSettings::IniFormat &&
        (QFileInfo::exists(location.path) || QFileInfo(location.path).isSymLink())) {
        // A pipe or a device there would keep the settings reader waiting or reading for ever.
        QString why;
        // The content is not used here; the call only decides whether QSettings may open the path.
        // On failure the flags and the history path stay unset, and the problem text alone shows
        // that a policy was there.
        if (!files::readRegular(location.path, kMaxPolicyFile, &why)) {
            problems << QStringLiteral("the file cannot be read: %1").arg(why);
            policy.m_problem = problems.join(QStringLiteral("; "));
            return policy;
        }
    }
    const QSettings settings(location.path, location.format);
    // Reading goes on after a format error, so keys that QSettings could still make out count
    // beside the problem.
    if (settings.status() == QSettings::FormatError) {
        problems << QStringLiteral("the file is not in the INI format");
    }
    policy.m_approvalRequired = flag(settings, kApprovalRequired, problems);
    policy.m_requireChange = flag(settings, kRequireChange, problems);
    policy.m_requireSignedImports = flag(settings, kRequireSignedImports, problems);
    const QString path = settings.value(kHistoryPath).toString().trimmed();
    if (!path.isEmpty()) {
        // Stored with forward slashes and without redundant parts: "/srv/a/../history/" becomes
        // "/srv/history". A relative path is reported but still kept.
        policy.m_historyPath = QDir::cleanPath(QDir::fromNativeSeparators(path));
        if (!QDir::isAbsolutePath(policy.m_historyPath)) {
            problems << QStringLiteral("%1 \"%2\" is not an absolute path").arg(kHistoryPath, path);
        }
    }
    policy.m_problem = problems.join(QStringLiteral("; "));
    return policy;
}

bool MachinePolicy::anySet() const {
    // An optional tests here as whether it holds a value, not as the value itself: a flag set to
    // false counts as set.
    return m_approvalRequired || m_requireChange || m_requireSignedImports ||
           !m_historyPath.isEmpty();
}

QJsonObject MachinePolicy::toJson() const {
    QJsonObject object{{QStringLiteral("source"), m_source}};
    const std::pair<const char*, const std::optional<bool>*> flags[] = {
        {"approval_required", &m_approvalRequired},
        {"require_change", &m_requireChange},
        {"require_signed_imports", &m_requireSignedImports},
    };
    for (const auto& [name, value] : flags) {
        // The first star reaches the optional and asks whether the key was set; the second pair
        // reads its value. A flag set to false is thus written as false, and an unset one is left
        // out.
        if (*value) {
            object.insert(QLatin1String(name), **value);
        }
    }
    if (!m_historyPath.isEmpty()) {
        object.insert(QStringLiteral("history_path"), QDir::toNativeSeparators(m_historyPath));
    }
    if (!m_problem.isEmpty()) {
        object.insert(QStringLiteral("problem"), m_problem);
    }
    return object;
}

QString MachinePolicy::description() const {
    QStringList lines{QStringLiteral("Machine policy: %1").arg(m_source)};
    const std::pair<const QString*, const std::optional<bool>*> flags[] = {
        {&kApprovalRequired, &m_approvalRequired},
        {&kRequireChange, &m_requireChange},
        {&kRequireSignedImports, &m_requireSignedImports},
    };
    for (const auto& [key, value] : flags) {
        if (*value) {
            lines << QStringLiteral("  %1 = %2").arg(*key, yesNo(**value));
        }
    }
    if (!m_historyPath.isEmpty()) {
        lines << QStringLiteral("  %1 = %2")
                     .arg(kHistoryPath, QDir::toNativeSeparators(m_historyPath));
    }
    // This can stand together with a problem line, as when the file could not be read at all.
    if (!anySet()) {
        lines << QStringLiteral("  nothing set");
    }
    if (!m_problem.isEmpty()) {
        lines << QStringLiteral("  problem: %1").arg(m_problem);
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace policy
