/*
 * Turns minisign's text files into keys and signatures, names keys by id and fingerprint, and
 * checks a signature against content. Both parsers split the text into lines, decode strict base64
 * and cut the bytes at fixed offsets once the length is right. Parsing proves only the form; the
 * cryptography happens in verify(), which takes the parsed fields. On failure a parser returns
 * nothing and writes to *problem, which must therefore not be null.
 */
#include "approval/Minisign.h"

#include <QCryptographicHash>
#include <QList>
#include <algorithm>

#include "approval/Crypto.h"

namespace minisign {

namespace {
constexpr int kAlgorithmBytes = 2;
constexpr int kKeyIdBytes = 8;
// 42 bytes for a key (2 + 8 + 32) and 74 for a signature (2 + 8 + 64), the lengths the parsers
// insist on.
constexpr int kPublicKeyBytes = kAlgorithmBytes + kKeyIdBytes + crypto::kEd25519PublicKeyBytes;
constexpr int kSignatureBytes = kAlgorithmBytes + kKeyIdBytes + crypto::kEd25519SignatureBytes;
constexpr char kTrustedPrefix[] = "trusted comment: ";

// The text's lines without their line ends.
QList<QByteArray> linesOf(const QByteArray& text) {
    QList<QByteArray> lines = text.split('\n');
    for (QByteArray& line : lines) {
        if (line.endsWith('\r')) {
            line.chop(1);
        }
    }
    // Only blank lines at the end go, so a final line feed adds no line and empty text gives none;
    // a blank line inside stays, since the parsers find fields by position.
    while (!lines.isEmpty() && lines.last().isEmpty()) {
        lines.removeLast();
    }
    return lines;
}

// Strict base64: what does not decode, or has stray characters, is no key or signature.
std::optional<QByteArray> decoded(const QByteArray& line) {
    const auto result = QByteArray::fromBase64Encoding(
        line.trimmed(), QByteArray::Base64Encoding | QByteArray::AbortOnBase64DecodingErrors);
    if (!result) {
        return std::nullopt;
    }
    return *result;
}
}  // namespace

QString keyIdText(const QByteArray& keyId) {
    quint64 value = 0;
    // The last stored byte is the most significant: 28 9A 91 3E A7 2D 56 BB starts from BB and
    // ends as BB562DA73E919A28.
    for (qsizetype i = keyId.size(); i > 0; --i) {
        value = (value << 8) | std::uint8_t(keyId[i - 1]);
    }
    return QString::number(value, 16).toUpper();
}

QString typedKeyIdText(const QString& typed) {
    bool isNumber = false;
    // Going through a number drops leading zeros and evens out case, so "00ab 12" gives "AB12"; a
    // value beyond 64 bits fails the conversion and gives an empty text.
    const quint64 value = QString(typed).remove(QLatin1Char(' ')).toULongLong(&isNumber, 16);
    return isNumber ? QString::number(value, 16).toUpper() : QString();
}

QString fingerprint(const PublicKey& key) {
    // Parsing stripped the algorithm bytes; they are put back so that the hash covers all 42.
    const QByteArray decodedLine = QByteArrayLiteral("Ed") + key.keyId + key.key;
    return QString::fromLatin1(
        QCryptographicHash::hash(decodedLine, QCryptographicHash::Sha256).toHex());
}

std::optional<PublicKey> parsePublicKey(const QByteArray& text, QString* problem) {
    const QList<QByteArray> lines = linesOf(text);
    // The file's second line, or a base64 line given alone.
    const QByteArray line = lines.size() >= 2 ? lines[1] : lines.value(0);
    const std::optional<QByteArray> bytes = decoded(line);
    if (lines.isEmpty() || !bytes || bytes->size() != kPublicKeyBytes) {
        *problem = QStringLiteral("it is not a minisign public key");
        return std::nullopt;
    }
    if (bytes->left(kAlgorithmBytes) != "Ed") {
        *problem = QStringLiteral("it is a key of another algorithm than Ed25519");
        return std::nullopt;
    }
    return PublicKey{bytes->mid(kAlgorithmBytes, kKeyIdBytes),
                     bytes->mid(kAlgorithmBytes + kKeyIdBytes),
                     QString::fromLatin1(line.trimmed())};
}

std::optional<Signature> parseSignature(const QByteArray& text, QString* problem) {
    const QList<QByteArray> lines = linesOf(text);
    // Lines after the fourth are ignored, and the first is not examined, as no signature covers
    // it.
    if (lines.size() < 4) {
        *problem = QStringLiteral(
                       "it is cut short: a minisign signature has four lines, this "
                       "one %1")
                       .arg(lines.size());
        return std::nullopt;
    }
    const std::optional<QByteArray> bytes = decoded(lines[1]);
    if (!bytes || bytes->size() != kSignatureBytes) {
        *problem = QStringLiteral("its second line is not the base64 of a minisign signature");
        return std::nullopt;
    }
    Signature signature;
    const QByteArray algorithm = bytes->left(kAlgorithmBytes);
    if (algorithm != "ED" && algorithm != "Ed") {
        *problem = QStringLiteral("it names an algorithm minisign does not know");
        return std::nullopt;
    }
    signature.algorithm = algorithm == "ED" ? Algorithm::Prehashed : Algorithm::Legacy;
    signature.keyId = bytes->mid(kAlgorithmBytes, kKeyIdBytes);
    signature.signature = bytes->mid(kAlgorithmBytes + kKeyIdBytes);
    if (!lines[2].startsWith(kTrustedPrefix)) {
        *problem = QStringLiteral("its third line is no trusted comment");
        return std::nullopt;
    }
    // sizeof counts the terminating zero, so 18 - 1 skips the 17 characters of the prefix. The
    // rest stays as raw bytes because the global signature covers exactly these.
    signature.trustedComment = lines[2].mid(int(sizeof(kTrustedPrefix)) - 1);
    const std::optional<QByteArray> global = decoded(lines[3]);
    if (!global || global->size() != crypto::kEd25519SignatureBytes) {
        *problem = QStringLiteral("its fourth line is not the base64 of a global signature");
        return std::nullopt;
    }
    signature.globalSignature = *global;
    return signature;
}

Check verify(const PublicKey& key, const Signature& signature, const QByteArray& content) {
    const QByteArray message =
        signature.algorithm == Algorithm::Prehashed ? crypto::blake2b512(content) : content;
    // Both checks run in every case, since the pair of results tells what changed: altered content
    // leaves only the global signature holding, an altered comment only the content's. If both
    // were altered neither holds, and the result is NotThisKey, as for another key.
    const bool contentHolds = crypto::ed25519Verify(key.key, signature.signature, message);
    // What is signed here is the 64 signature bytes followed by the comment, without the algorithm
    // and key id.
    const bool globalHolds = crypto::ed25519Verify(key.key, signature.globalSignature,
                                                   signature.signature + signature.trustedComment);
    if (contentHolds && globalHolds) {
        return Check::Valid;
    }
    if (globalHolds) {
        return Check::ContentChanged;
    }
    return contentHolds ? Check::CommentChanged : Check::NotThisKey;
}

}  // namespace minisign
