#pragma once

#include <QByteArray>
#include <QString>
#include <memory>
#include <optional>

#include "approval/Minisign.h"

// What signs, rather than checks: Ed25519 key pairs from libgcrypt, and minisign's own files made
// with them, so that the minisign program verifies what this tool signs.
namespace signing {

struct KeyPair {
    QByteArray keyId;   // 8 random bytes, as minisign stores them
    QByteArray secret;  // the 32-byte Ed25519 seed
    QByteArray publicKey;
};

// A new key pair; nothing when libgcrypt cannot make one.
std::optional<KeyPair> generate();
// The public key of a key pair's seed and id, as it is kept and checked.
minisign::PublicKey publicKeyOf(const KeyPair& pair);
// The two lines of a minisign public key file.
QByteArray publicKeyFile(const KeyPair& pair, const QString& untrustedComment);

// The 64-byte Ed25519 signature of `message`; empty when the key is no key.
QByteArray sign(const KeyPair& pair, const QByteArray& message);

// BLAKE2b-512 over data that arrives in pieces: a file too large to hold is hashed as it is read.
class Blake2b {
public:
    Blake2b();
    ~Blake2b();
    Blake2b(const Blake2b&) = delete;
    Blake2b& operator=(const Blake2b&) = delete;
    void add(const char* data, qsizetype size);
    void add(const QByteArray& data) { add(data.constData(), data.size()); }
    QByteArray digest();

private:
    struct State;
    std::unique_ptr<State> m_state;
};

// A minisign signature file of the prehashed kind ("ED") over content whose BLAKE2b-512 is
// `digest`, with its trusted comment signed by the global signature.
QByteArray signatureFile(const KeyPair& pair, const QByteArray& digest,
                         const QByteArray& trustedComment, const QString& untrustedComment);

}  // namespace signing
