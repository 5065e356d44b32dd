#include "link/StoredSettings.h"

#include <QStringList>
#include <QVariant>

QString storedText(const QSettings& store, const QString& key) {
    const QVariant value = store.value(key);
    if (value.typeId() == QMetaType::QStringList) {
        return value.toStringList().join(QLatin1Char(','));
    }
    return value.toString();
}
