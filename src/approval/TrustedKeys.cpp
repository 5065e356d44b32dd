/*
 * Keeps the trusted public keys in QSettings, one group per key id holding its base64 line and
 * name, and answers whether approval is required. stored() reads them into an object that find()
 * searches; add() and remove() are static and change the settings directly, so an object already
 * loaded does not see their effect. Ids are compared in the text form keyIdText() gives, so a
 * typed one is normalised first.
 */
#include "approval/TrustedKeys.h"

#include <QSettings>

#include "policy/MachinePolicy.h"

namespace approval {

namespace {
const QString kGroup = QStringLiteral("Approval/TrustedKeys");
const QString kKey = QStringLiteral("Key");
const QString kName = QStringLiteral("Name");
}  // namespace

TrustedKeys TrustedKeys::stored() {
    QSettings settings;
    settings.beginGroup(kGroup);
    std::vector<TrustedKey> keys;
    for (const QString& id : settings.childGroups()) {
        QString ignored;
        const auto key = minisign::parsePublicKey(
            settings.value(id + '/' + kKey).toString().toLatin1(), &ignored);
        // A stored key that no longer parses, or whose entry names another id, approves nothing.
        if (key && minisign::keyIdText(key->keyId) == id) {
            keys.push_back({id, settings.value(id + '/' + kName).toString(), *key});
        }
    }
    return TrustedKeys(std::move(keys));
}

bool TrustedKeys::approvalRequired() {
    return !approvalRequiredBy().isEmpty();
}

QString TrustedKeys::approvalRequiredBy() {
    const policy::MachinePolicy machine = policy::MachinePolicy::current();
    // A policy that sets the value decides alone: set to false, it gives an empty text here even
    // where the user's setting asks for approval.
    if (const std::optional<bool> required = machine.approvalRequired()) {
        return *required ? QStringLiteral("machine policy %1 in %2")
                               .arg(policy::kApprovalRequired, machine.source())
                         : QString();
    }
    return QSettings().value(kRequiredSetting, false).toBool()
               ? QStringLiteral("setting %1").arg(kRequiredSetting)
               : QString();
}

// The pointer leads into this object's own list and lasts no longer than it; null means no key in
// the list has that id.
const TrustedKey* TrustedKeys::find(const QByteArray& keyId) const {
    const QString id = minisign::keyIdText(keyId);
    for (const TrustedKey& key : m_keys) {
        if (key.id == id) {
            return &key;
        }
    }
    return nullptr;
}

std::optional<TrustedKey> TrustedKeys::add(const QByteArray& publicKeyText, const QString& name,
                                           QString* problem) {
    const auto key = minisign::parsePublicKey(publicKeyText, problem);
    if (!key) {
        return std::nullopt;
    }
    const QString id = minisign::keyIdText(key->keyId);
    QSettings settings;
    settings.beginGroup(kGroup);
    QString unparsed;
    // An absent or unreadable entry parses to nothing and is written over below; its problem text
    // is dropped, as that is no failure of the new key.
    const auto held =
        minisign::parsePublicKey(settings.value(id + '/' + kKey).toString().toLatin1(), &unparsed);
    if (held && minisign::fingerprint(*held) != minisign::fingerprint(*key)) {
        const QString heldName = settings.value(id + '/' + kName).toString();
        *problem =
            QStringLiteral(
                "key id %1 is already trusted for another key%2 (fingerprint %3); this "
                "key has fingerprint %4. Two keys with one id are refused: remove the "
                "trusted one first (trust remove %1) if it is to be replaced")
                .arg(id, heldName.isEmpty() ? QString() : QStringLiteral(" \"%1\"").arg(heldName),
                     minisign::fingerprint(*held), minisign::fingerprint(*key));
        return std::nullopt;
    }
    settings.setValue(id + '/' + kKey, key->line);
    settings.setValue(id + '/' + kName, name.simplified());
    // QSettings may hold writes back, so only after sync() does status() tell whether they could
    // be stored.
    settings.sync();
    if (settings.status() != QSettings::NoError) {
        *problem = QStringLiteral("the stored settings cannot be written");
        return std::nullopt;
    }
    return TrustedKey{id, name.simplified(), *key};
}

std::optional<QString> TrustedKeys::remove(const QString& keyId) {
    const QString id = minisign::typedKeyIdText(keyId.trimmed());
    QSettings settings;
    settings.beginGroup(kGroup);
    // An empty id must not get past this point: QSettings::remove with an empty name clears the
    // whole current group, here every trusted key.
    if (id.isEmpty() || !settings.childGroups().contains(id)) {
        return std::nullopt;
    }
    settings.remove(id);
    settings.sync();
    return id;
}

}  // namespace approval
