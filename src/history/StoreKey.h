#pragma once

#include <QByteArray>
#include <QString>
#include <optional>

#include "approval/Signing.h"

// Each store signs its exports with a key pair of its own, made at its first write. The public
// key is kept in the store; the secret key in a file beside it that only its owner can read (on
// Windows sealed to the user by DPAPI), never in the store, which is handed around.
namespace history {

// "ServiceHistory.sqlite.key" beside "ServiceHistory.sqlite".
QString secretKeyPath(const QString& storePath);

// Writes the key pair's secret beside the store; false with why.
bool saveSecretKey(const QString& storePath, const signing::KeyPair& pair, QString* problem);
// The key pair whose public half is `publicKeyLine`; nothing with why when its secret is missing,
// unreadable, or belongs to another key.
std::optional<signing::KeyPair> loadSecretKey(const QString& storePath,
                                              const QString& publicKeyLine, QString* problem);

// Lower-case hexadecimal SHA-256 of a minisign public key's decoded line: what a key is known by,
// since its 8-byte id can be chosen by anyone.
QString fingerprintOf(const QString& publicKeyLine);

namespace seal {
// The secret as it is written: sealed to the user where the platform can.
QByteArray sealed(const QByteArray& secret);
std::optional<QByteArray> unsealed(const QByteArray& stored);
// Writes `bytes` to a new file at `path` that only its owner may read; false with why.
bool writeOwnerOnly(const QString& path, const QByteArray& bytes, QString* problem);
}  // namespace seal

}  // namespace history
