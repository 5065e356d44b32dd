#pragma once

#include <QString>
#include <QStringList>
#include <optional>

#include "operations/BackupFirmware.h"

struct BackupRequest {
    QString path;
    backing_up::Range range;
};

// backup [--range FIRST-LAST] FILE, the addresses in hexadecimal.
std::optional<BackupRequest> parseBackupArguments(const QStringList& words, QString* error);
