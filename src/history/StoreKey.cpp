/*
 * Keeps a store's signing key pair in a file and hands it back only when it fits the public key
 * the caller names. Saving joins the pair into one byte string, seals it and writes it as base64
 * under a text header. Loading undoes those steps in reverse, and a failure at any of them ends it
 * with a reason in `problem`.
 */
#include "history/StoreKey.h"

#include <QDir>

#include "approval/Minisign.h"
#include "files/RegularFile.h"

namespace history {

namespace {
constexpr char kHeader[] = "brevantor service history secret key 1\n";
constexpr int kIdBytes = 8;
constexpr int kSeedBytes = 32;
constexpr int kPublicBytes = 32;
constexpr qint64 kMaxKeyFile = 64 * 1024;
}  // namespace

QString secretKeyPath(const QString& storePath) {
    return storePath + QStringLiteral(".key");
}

QString fingerprintOf(const QString& publicKeyLine) {
    QString problem;
    // A line that does not parse gives a null string; the parser's reason is dropped.
    const std::optional<minisign::PublicKey> key =
        minisign::parsePublicKey(publicKeyLine.toLatin1(), &problem);
    return key ? minisign::fingerprint(*key) : QString();
}

bool saveSecretKey(const QString& storePath, const signing::KeyPair& pair, QString* problem) {
    // loadSecretKey cuts these apart by length alone, so the order must match its slices: id in
    // bytes 0-7, secret 8-39, public key 40-71.
    const QByteArray secret = pair.keyId + pair.secret + pair.publicKey;
    const QByteArray sealed = seal::sealed(secret);
    if (sealed.isEmpty()) {
        *problem = QStringLiteral("the secret key could not be sealed to this user");
        return false;
    }
    return seal::writeOwnerOnly(secretKeyPath(storePath),
                                QByteArray(kHeader) + sealed.toBase64() + '\n', problem);
}

std::optional<signing::KeyPair> loadSecretKey(const QString& storePath,
                                              const QString& publicKeyLine, QString* problem) {
    const QString path = secretKeyPath(storePath);
    QString why;
    const std::optional<QByteArray> text = files::readRegular(path, kMaxKeyFile, &why);
    if (!text) {
        *problem = QStringLiteral("its secret key cannot be read: %1").arg(why);
        return std::nullopt;
    }
    // sizeof counts the header's closing NUL, hence the minus one; trimmed drops the newline added
    // on saving.
    const std::optional<QByteArray> secret =
        text->startsWith(kHeader)
            ? seal::unsealed(QByteArray::fromBase64(text->mid(int(sizeof(kHeader)) - 1).trimmed()))
            : std::nullopt;
    // Checked before slicing, since left and mid would quietly return short pieces.
    if (!secret || secret->size() != kIdBytes + kSeedBytes + kPublicBytes) {
        *problem = QStringLiteral("its secret key %1 is not one this tool wrote for this user")
                       .arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    signing::KeyPair pair{secret->left(kIdBytes), secret->mid(kIdBytes, kSeedBytes),
                          secret->right(kPublicBytes)};
    if (signing::publicKeyOf(pair).line != publicKeyLine) {
        *problem = QStringLiteral("its secret key %1 belongs to another store")
                       .arg(QDir::toNativeSeparators(path));
        return std::nullopt;
    }
    return pair;
}

}  // namespace history
