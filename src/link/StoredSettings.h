#pragma once

#include <QSettings>
#include <QString>

// A text of the per-user settings store, empty when absent. The INI store that Qt uses on Linux
// reads an unquoted value with commas, such as Settings=9600,N,8,1, as a list of its parts;
// the text is then those parts joined by commas again.
QString storedText(const QSettings& store, const QString& key);
