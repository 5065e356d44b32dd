#pragma once

#include <QSettings>
#include <QString>

class Link;

// A text of the per-user settings store, empty when absent. The INI store that Qt uses on Linux
// reads an unquoted value with commas, such as Settings=9600,N,8,1, as a list of its parts;
// the text is then those parts joined by commas again.
QString storedText(const QSettings& store, const QString& key);

// The port values of the section "Properties": read on the window's thread, applied on the
// link's.
struct StoredPort {
    QString settings;
    QString commPort;
    QString handshaking;

    static StoredPort read();
    // False when the port rejects a stored value, which the link is warned of: the window then
    // opens no port. A port number the port refuses is passed over.
    bool applyTo(Link& link) const;
};
