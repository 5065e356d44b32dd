/*
 * Checks Ed25519 signatures and computes BLAKE2b-512 digests by handing both to libgcrypt. Each
 * operation calls ready() before it touches the library, so initialisation runs once whichever
 * thread comes first. Verification passes key, signature and message as libgcrypt S-expressions,
 * held by an owning pointer that releases them on every path.
 */
#include "approval/Crypto.h"

#include <gcrypt.h>

#include <cstdarg>
#include <cstdio>
#include <memory>
#include <mutex>

namespace crypto {

namespace {
// libgcrypt's notes (on Windows its random source asks for disk statistics at every start) are
// not the tool's to print; its warnings and errors still reach standard error.
void logged(void*, int level, const char* format, va_list arguments) {
    // GCRY_LOG_DEBUG is numerically the highest level, above the errors, so the threshold alone
    // would let it through.
    if (level >= GCRY_LOG_WARN && level != GCRY_LOG_DEBUG) {
        std::vfprintf(stderr, format, arguments);
    }
}
}  // namespace

void ready() {
    static std::once_flag once;
    std::call_once(once, [] {
        // The handler goes in before gcry_check_version, which initialises the library and may
        // already log; secure memory must be settled before initialisation is declared finished.
        gcry_set_log_handler(logged, nullptr);
        gcry_check_version(nullptr);
        gcry_control(GCRYCTL_DISABLE_SECMEM, 0);
        gcry_control(GCRYCTL_INITIALIZATION_FINISHED, 0);
    });
}

namespace {

struct SexpRelease {
    void operator()(gcry_sexp_t sexp) const { gcry_sexp_release(sexp); }
};
using Sexp = std::unique_ptr<std::remove_pointer_t<gcry_sexp_t>, SexpRelease>;

// Each %b takes an int length and then a pointer. The arguments pass through C varargs
// unconverted, so a length of another width would be misread.
Sexp built(const char* format, auto... arguments) {
    gcry_sexp_t sexp = nullptr;
    if (gcry_sexp_build(&sexp, nullptr, format, arguments...) != 0) {
        return nullptr;
    }
    return Sexp(sexp);
}
}  // namespace

bool ed25519Verify(const QByteArray& publicKey, const QByteArray& signature,
                   const QByteArray& message) {
    if (publicKey.size() != kEd25519PublicKeyBytes || signature.size() != kEd25519SignatureBytes) {
        return false;
    }
    ready();
    constexpr int kHalf = kEd25519SignatureBytes / 2;
    const Sexp key = built("(public-key(ecc(curve Ed25519)(flags eddsa)(q %b)))",
                           kEd25519PublicKeyBytes, publicKey.constData());
    const Sexp value = built("(sig-val(eddsa(r %b)(s %b)))", kHalf, signature.constData(), kHalf,
                             signature.constData() + kHalf);
    const Sexp data = built("(data(flags eddsa)(hash-algo sha512)(value %b))", int(message.size()),
                            message.constData());
    // An expression that could not be built is null here and counts as a signature that does not
    // hold.
    return key && value && data && gcry_pk_verify(value.get(), data.get(), key.get()) == 0;
}

QByteArray blake2b512(const QByteArray& data) {
    ready();
    QByteArray digest(64, Qt::Uninitialized);
    gcry_md_hash_buffer(GCRY_MD_BLAKE2B_512, digest.data(), data.constData(),
                        std::size_t(data.size()));
    return digest;
}

}  // namespace crypto
