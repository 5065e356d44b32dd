#pragma once

#include <QByteArray>
#include <QString>
#include <cstdint>

// Builders for upgrade files in tests.
namespace h86 {
QByteArray header(const char* version = "0140");
// One Intel HEX line with a correct checksum.
QByteArray record(std::uint8_t type, std::uint16_t offset, const QByteArray& data);
QByteArray segment(std::uint16_t segmentValue);
QByteArray endOfFile();
// Data records of `size` bytes each covering `image` from `offset` within segment `upper`.
QByteArray dataRecords(const QByteArray& image, std::uint16_t offset, int size);
QString write(const QString& folder, const QString& name, const QByteArray& content);
}  // namespace h86
