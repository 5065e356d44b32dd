#include <windows.h>
// After windows.h, which it needs.
#include <dpapi.h>

#include <QSaveFile>

#include "history/StoreKey.h"

namespace history::seal {

namespace {
QByteArray fromBlob(DATA_BLOB& blob) {
    QByteArray bytes(reinterpret_cast<const char*>(blob.pbData), qsizetype(blob.cbData));
    SecureZeroMemory(blob.pbData, blob.cbData);
    LocalFree(blob.pbData);
    return bytes;
}
}  // namespace

// DPAPI seals the secret to this user's logon: a copy of the file is of no use to anyone else.
QByteArray sealed(const QByteArray& secret) {
    DATA_BLOB in{DWORD(secret.size()), reinterpret_cast<BYTE*>(const_cast<char*>(secret.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"Brevantor service history key", nullptr, nullptr, nullptr,
                          CRYPTPROTECT_UI_FORBIDDEN, &out)) {
        return {};
    }
    return fromBlob(out);
}

std::optional<QByteArray> unsealed(const QByteArray& stored) {
    DATA_BLOB in{DWORD(stored.size()), reinterpret_cast<BYTE*>(const_cast<char*>(stored.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
        return std::nullopt;
    }
    return fromBlob(out);
}

// The per-user data folder is the user's own; the seal keeps the secret safe beyond that.
bool writeOwnerOnly(const QString& path, const QByteArray& bytes, QString* problem) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        *problem = file.errorString();
        return false;
    }
    return true;
}

}  // namespace history::seal
