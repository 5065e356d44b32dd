#pragma once

#include <QMap>
#include <QString>

class QSerialPortInfo;

// Which device "Com n" means: a --com n=DEVICE option first, then the stored setting
// "Ports/ComN", then the platform's own name for port n.
class PortMap {
public:
    enum class Source { Option, StoredSetting, PlatformDefault };
    struct Choice {
        QString device;
        Source source = Source::PlatformDefault;
    };

    // One --com value, n=DEVICE; false with a message when it is not one.
    bool takeOption(const QString& value, QString* error);
    void setDevice(int number, const QString& device) { m_overrides[number] = device; }
    QString deviceFor(int number) const { return choiceFor(number).device; }
    Choice choiceFor(int number) const;
    // The stored setting that names port n's device.
    static QString storedKey(int number);

    static QString platformDefault(int number);
    // Whether the device is there to be opened, as far as can be told without opening it.
    static bool deviceExists(const QString& device);
    // The same for every name of one device: two paths to one device (a /dev/serial/by-id link
    // and its tty; COM5, com5 and \\.\COM5) are one port.
    static QString deviceKey(const QString& device);
    // The name of a port of the system's list, as --port and --com take it.
    static QString listedName(const QSerialPortInfo& info);
    // "0403:6001": a listed USB adapter's vendor and product ids; empty for any other port.
    static QString vendorProduct(const QSerialPortInfo& info);
    // What the system's port list says of a device; empty where it does not list it.
    struct Listing {
        QString description;    // "FT232R USB UART (FTDI)"
        QString vendorProduct;  // "0403:6001"
        QString serialNumber;
    };
    static Listing listingOf(const QString& device);
    // "device present" or "no such device", as the Port menu and the ports command say it.
    static QString presenceText(const QString& device);
    // Where port n's device comes from: "from --com", "from the stored setting Ports/Com2" or
    // "the platform default".
    static QString sourceText(const Choice& choice, int number);
    // The device in a file name: "/dev/ttyUSB0" is "ttyUSB0", and every character that a file
    // name may not carry everywhere becomes "-".
    static QString fileTag(const QString& device);

private:
    QMap<int, QString> m_overrides;
};
