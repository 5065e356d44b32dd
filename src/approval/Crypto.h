#pragma once

#include <QByteArray>

// The two primitives minisign needs, from libgcrypt: no cryptography is written here.
namespace crypto {

// libgcrypt set up once, before its first use on any thread.
void ready();

inline constexpr int kEd25519PublicKeyBytes = 32;
inline constexpr int kEd25519SignatureBytes = 64;

// Whether `signature` is the Ed25519 signature of `message` by `publicKey`; false for keys or
// signatures of the wrong length.
bool ed25519Verify(const QByteArray& publicKey, const QByteArray& signature,
                   const QByteArray& message);
// The 64-byte BLAKE2b-512 digest of `data`.
QByteArray blake2b512(const QByteArray& data);

}  // namespace crypto
