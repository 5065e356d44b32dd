#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// Which device "Com n" means: a --com n=DEVICE option first, then the stored setting
// "Ports/ComN", then the platform's own name for port n.
class PortMap {
public:
    // Takes the --com options out of args; returns false with a message for a malformed one.
    bool takeOptions(QStringList& args, QString* error);
    void setDevice(int number, const QString& device) { m_overrides[number] = device; }
    QString deviceFor(int number) const;
    // Where deviceFor's answer comes from.
    enum class Source { Option, StoredSetting, PlatformDefault };
    Source sourceFor(int number) const;

    static QString platformDefault(int number);

private:
    QMap<int, QString> m_overrides;
};
