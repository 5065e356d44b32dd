/*
 * Makes Ed25519 key pairs, signs messages with them and lays out minisign's key and signature
 * files. libgcrypt takes and returns S-expressions; tokenData() pulls raw bytes out of them, and
 * the key pairs and files are built from those bytes. A large file goes through Blake2b piece by
 * piece, and its digest goes to signatureFile(), which calls sign() twice: for the digest, then
 * for that signature joined with the trusted comment. Failures come back as nothing or as empty
 * bytes, so callers must test the result.
 */
#include "approval/Signing.h"

#include <gcrypt.h>

#include "approval/Crypto.h"

namespace signing {

namespace {
constexpr int kSeedBytes = 32;
constexpr int kKeyIdBytes = 8;

struct SexpRelease {
    void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpRelease>;

// The bytes of the token `name` within `sexp`; empty when it has none.
QByteArray tokenData(gcry_sexp_t sexp, const char* name) {
    const Sexp token(gcry_sexp_find_token(sexp, name, 0));
    if (!token) {
        return {};
    }
    std::size_t length = 0;
    // Element 0 of the token is its name, 1 its value. The pointer leads into the token, which is
    // released on return, so the bytes are copied out.
    const char* data = gcry_sexp_nth_data(token.get(), 1, &length);
    return data ? QByteArray(data, qsizetype(length)) : QByteArray();
}

// libgcrypt may put the 0x40 of a compressed point before an Ed25519 key.
QByteArray plainPoint(QByteArray point) {
    // The length is tested too: a plain 32-byte key may itself begin with 0x40 and must keep that
    // byte.
    if (point.size() == crypto::kEd25519PublicKeyBytes + 1 && std::uint8_t(point[0]) == 0x40) {
        point.remove(0, 1);
    }
    return point;
}
}  // namespace

std::optional<KeyPair> generate() {
    crypto::ready();
    gcry_sexp_t parameters = nullptr;
    if (gcry_sexp_build(&parameters, nullptr, "(genkey(ecc(curve Ed25519)(flags eddsa)))") != 0) {
        return std::nullopt;
    }
    const Sexp wanted(parameters);
    gcry_sexp_t made = nullptr;
    if (gcry_pk_genkey(&made, wanted.get()) != 0) {
        return std::nullopt;
    }
    const Sexp pair(made);
    KeyPair keys;
    keys.secret = tokenData(pair.get(), "d");
    keys.publicKey = plainPoint(tokenData(pair.get(), "q"));
    keys.keyId = QByteArray(kKeyIdBytes, Qt::Uninitialized);
    // The id is drawn at random, not derived from the key, so it helps to find a key but proves
    // nothing about it.
    gcry_randomize(keys.keyId.data(), kKeyIdBytes, GCRY_STRONG_RANDOM);
    if (keys.secret.size() != kSeedBytes ||
        keys.publicKey.size() != crypto::kEd25519PublicKeyBytes) {
        return std::nullopt;
    }
    return keys;
}

minisign::PublicKey publicKeyOf(const KeyPair& pair) {
    // Keys carry "Ed" even though signatureFile() marks its signatures "ED"; parsePublicKey()
    // accepts no other mark.
    const QByteArray line = (QByteArray("Ed") + pair.keyId + pair.publicKey).toBase64();
    return {pair.keyId, pair.publicKey, QString::fromLatin1(line)};
}

QByteArray publicKeyFile(const KeyPair& pair, const QString& untrustedComment) {
    return "untrusted comment: " + untrustedComment.toUtf8() + '\n' +
           publicKeyOf(pair).line.toLatin1() + '\n';
}

QByteArray sign(const KeyPair& pair, const QByteArray& message) {
    crypto::ready();
    gcry_sexp_t key = nullptr;
    if (gcry_sexp_build(&key, nullptr, "(private-key(ecc(curve Ed25519)(flags eddsa)(q %b)(d %b)))",
                        int(pair.publicKey.size()), pair.publicKey.constData(),
                        int(pair.secret.size()), pair.secret.constData()) != 0) {
        return {};
    }
    const Sexp secret(key);
    gcry_sexp_t data = nullptr;
    if (gcry_sexp_build(&data, nullptr, "(data(flags eddsa)(hash-algo sha512)(value %b))",
                        int(message.size()), message.constData()) != 0) {
        return {};
    }
    const Sexp value(data);
    gcry_sexp_t signature = nullptr;
    if (gcry_pk_sign(&signature, value.get(), secret.get()) != 0) {
        return {};
    }
    const Sexp made(signature);
    const QByteArray r = tokenData(made.get(), "r");
    const QByteArray s = tokenData(made.get(), "s");
    constexpr int kHalf = crypto::kEd25519SignatureBytes / 2;
    // A longer half would make the padding count below negative; a 31-byte r, for instance, gets
    // 32 - 31 = 1 zero byte in front.
    if (r.size() > kHalf || s.size() > kHalf) {
        return {};
    }
    // libgcrypt may drop leading zeros of r and s; the signature keeps each at its full width.
    return QByteArray(kHalf - r.size(), '\0') + r + QByteArray(kHalf - s.size(), '\0') + s;
}

struct Blake2b::State {
    gcry_md_hd_t handle = nullptr;
};

Blake2b::Blake2b() : m_state(std::make_unique<State>()) {
    crypto::ready();
    gcry_md_open(&m_state->handle, GCRY_MD_BLAKE2B_512, 0);
}

Blake2b::~Blake2b() {
    gcry_md_close(m_state->handle);
}

void Blake2b::add(const char* data, qsizetype size) {
    gcry_md_write(m_state->handle, data, std::size_t(size));
}

QByteArray Blake2b::digest() {
    // Reading finalises the hash, so every add() must come before it. The result belongs to the
    // handle and is copied to outlive it.
    const unsigned char* result = gcry_md_read(m_state->handle, GCRY_MD_BLAKE2B_512);
    return result ? QByteArray(reinterpret_cast<const char*>(result), 64) : QByteArray();
}

QByteArray signatureFile(const KeyPair& pair, const QByteArray& digest,
                         const QByteArray& trustedComment, const QString& untrustedComment) {
    const QByteArray signature = sign(pair, digest);
    // This second signature ties the trusted comment to the first one. Both comments must be
    // single lines, because a reader finds the signatures by line position.
    const QByteArray global = sign(pair, signature + trustedComment);
    if (signature.isEmpty() || global.isEmpty()) {
        return {};
    }
    return "untrusted comment: " + untrustedComment.toUtf8() + '\n' +
           (QByteArray("ED") + pair.keyId + signature).toBase64() + '\n' +
           "trusted comment: " + trustedComment + '\n' + global.toBase64() + '\n';
}

}  // namespace signing
