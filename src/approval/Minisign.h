#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

// minisign's public keys and signatures, as the minisign program writes them: a line of
// untrusted comment, then base64 of the algorithm, the key id and the key or signature; a
// signature adds its trusted comment and the global signature over signature and comment.
namespace minisign {

// "ED": the signature covers the BLAKE2b-512 hash of the file (minisign's default);
// "Ed": the file itself (its legacy form).
enum class Algorithm { Prehashed, Legacy };

struct PublicKey {
    QByteArray keyId;  // 8 bytes, as stored
    QByteArray key;    // 32 bytes of Ed25519
    QString line;      // the base64 line, as kept among the trusted keys
};

struct Signature {
    Algorithm algorithm = Algorithm::Prehashed;
    QByteArray keyId;
    QByteArray signature;        // 64 bytes
    QByteArray trustedComment;   // its bytes as signed; shown as UTF-8
    QByteArray globalSignature;  // 64 bytes, over signature and trusted comment
};

// "BB562DA73E919A28": the key id as minisign shows it, the stored bytes read as a little-endian
// number in hexadecimal without leading zeros.
QString keyIdText(const QByteArray& keyId);
// A key id as a person typed it, whatever zeros or case, in the form keyIdText gives; empty when
// it is no hexadecimal number.
QString typedKeyIdText(const QString& typed);

// "3a7bd3e2...": the lower-case hexadecimal SHA-256 of the 42 bytes the key's base64 line
// decodes to (algorithm "Ed", key id, key). Two keys may share an id; never a fingerprint.
QString fingerprint(const PublicKey& key);

// A public key file's text, or its base64 line alone; nothing with why otherwise.
std::optional<PublicKey> parsePublicKey(const QByteArray& text, QString* problem);
// A .minisig file's text; nothing with why otherwise (cut short, not base64, wrong lengths).
std::optional<Signature> parseSignature(const QByteArray& text, QString* problem);

enum class Check {
    Valid,
    ContentChanged,  // the global signature holds, the content's does not
    CommentChanged,  // the content's holds, the global signature does not
    NotThisKey,      // neither holds: another key made it, whatever id it names
};
// The signature of `content` against `key`, whose id it must name.
Check verify(const PublicKey& key, const Signature& signature, const QByteArray& content);

}  // namespace minisign
