#pragma once

#include <QString>
#include <optional>
#include <vector>

#include "approval/Minisign.h"

// The minisign public keys whose signatures approve firmware, kept in the user's stored settings
// (on Windows in the registry, like the other settings) under Approval/TrustedKeys, each by its
// key id. None is built in: each site adds the keys it distributes.
namespace approval {

inline const QString kRequiredSetting = QStringLiteral("Approval/Required");

struct TrustedKey {
    QString id;  // as minisign shows it
    QString name;
    minisign::PublicKey key;

    // What tells this key from another with the same id.
    QString fingerprint() const { return minisign::fingerprint(key); }
};

class TrustedKeys {
public:
    // The keys stored now.
    static TrustedKeys stored();
    // Whether a file must be approved before it reaches an RTU: the machine policy's key where
    // it sets one, else the stored setting.
    static bool approvalRequired();
    // What requires approval, for a refusal to name; empty where nothing does.
    static QString approvalRequiredBy();

    const std::vector<TrustedKey>& keys() const { return m_keys; }
    const TrustedKey* find(const QByteArray& keyId) const;

    // Adds the key of a public key file's text under `name`; the same key again only takes the
    // new name. Another key with the id of a trusted key is refused: the id alone would let it
    // stand in for the trusted one. The key added, or nothing with why.
    static std::optional<TrustedKey> add(const QByteArray& publicKeyText, const QString& name,
                                         QString* problem);
    // The id removed, as minisign shows it; nothing when no key has that id.
    static std::optional<QString> remove(const QString& keyId);

    // A set of keys of its own, as tests and a verifier for one file hand in.
    explicit TrustedKeys(std::vector<TrustedKey> keys = {}) : m_keys(std::move(keys)) {}

private:
    std::vector<TrustedKey> m_keys;
};

}  // namespace approval
