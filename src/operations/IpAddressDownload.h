#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

#include "operations/OperationContext.h"
#include "rtu/RtuProtocol.h"
#include "rtu/Values.h"

namespace ip_download {
inline const QString kWorking = QStringLiteral("Working");
inline const QString kEnterIp = QStringLiteral("Enter IP Address");
inline const QString kEnterMask = QStringLiteral("Enter Sub Net Mask Address");
inline const QString kEnterGateway = QStringLiteral("Enter Default Gateway Address");
inline const QString kTryFailed = QStringLiteral("Failed");
inline const QString kComplete = QStringLiteral("Complete");
inline const QString kFailed = QStringLiteral("Save IP Failed");
inline constexpr int kMinimumLength = 7;
inline constexpr int kMaximumLength = 15;

// True when some "." has no character, or more than three, since the previous "." or the start.
bool IsMalformedDottedAddress(const QString& text);
// The address a typed text gives the download: kMinimumLength to kMaximumLength characters that
// pass IsMalformedDottedAddress and convert by rtu::Ipv4::fromTyped; nothing otherwise.
std::optional<rtu::Ipv4> acceptedAddress(const QString& text);
// The rule a text that acceptedAddress refuses breaks, as every front end names it; `what` is
// one of the names below.
QString addressProblem(const QString& what, const QString& text);
inline const QString kIpName = QStringLiteral("IP address");
inline const QString kMaskName = QStringLiteral("subnet mask");
inline const QString kGatewayName = QStringLiteral("default gateway");

// The three texts as typed (NewIPText, NewSubNetMaskText, NewDefaultGatewayText), checked in
// this order.
struct Typed {
    QString ip;
    QString subnetMask;
    QString defaultGateway;
};
}  // namespace ip_download

// "Save IP Address": rewrites the configuration block with the IP address, subnet mask and
// default gateway `typed`, keeping the MAC and node address. Returns whether it ended with
// "Complete".
bool SaveIpAddress(const OperationContext& op, const ip_download::Typed& typed);
