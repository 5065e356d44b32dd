#include "sim/DemoFile.h"

#include <QSaveFile>

#include "image/UpgradeWriter.h"
#include "rtu/RtuProtocol.h"

namespace demo {

QByteArray upgradeFileText() {
    // Any bytes will do; these vary like code does and hold no erased byte to be skipped.
    image::ByteMap flash{rtu::kUpgradeRegionFirst, QByteArray(kDataBytes, Qt::Uninitialized)};
    for (int i = 0; i < kDataBytes; ++i) {
        flash.bytes[i] = char((i * 37 + (i >> 8)) % 0xFF);
    }
    return image::upgradeText("DEMO", kVersion1, kVersion2, flash);
}

bool writeUpgradeFile(const QString& path, QString* error) {
    QSaveFile file(path);
    const QByteArray text = upgradeFileText();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        *error = file.errorString();
        return false;
    }
    return true;
}

}  // namespace demo
