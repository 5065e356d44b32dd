#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// A sound upgrade file for the demo RTU, made by the image module's own writer, so that a first
// start can run every operation, the upgrade included, against the simulated RTU.
namespace demo {

inline constexpr std::uint8_t kVersion1 = 0x01;
inline constexpr std::uint8_t kVersion2 = 0x42;
inline constexpr int kDataBytes = 4096;
inline constexpr const char* kFileName = "demo-firmware-0142.h86";

QByteArray upgradeFileText();
// Writes the file whole or not at all; false with the reason when it cannot.
bool writeUpgradeFile(const QString& path, QString* error);

}  // namespace demo
