#include "cli/OfflineCommands.h"

#include <QSerialPortInfo>

#include "image/UpgradeFile.h"
#include "link/PortMap.h"
#include "operations/FileSummary.h"

int runCheck(const QString& path, bool json, std::FILE* out, std::FILE* err) {
    const image::ParsedFile result = image::readUpgradeFile(path);
    if (result.status != image::ParseStatus::Ok) {
        const QString problem = summary::problem(result);
        if (json) {
            std::fputs(summary::failureJson(path, problem).constData(), out);
        }
        std::fprintf(err, "warning: %s\n", problem.toUtf8().constData());
        return 1;
    }
    const summary::FileSummary s = summary::summarize(result.image);
    std::fputs(
        json ? summary::json(path, s).constData() : summary::text(path, s).toUtf8().constData(),
        out);
    return 0;
}

namespace {
// The Port menu's ports.
constexpr int kComPorts = 4;

QString orDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString usbId(bool has, quint16 id) {
    return has ? QStringLiteral("%1").arg(id, 4, 16, QLatin1Char('0')) : QStringLiteral("-");
}

}  // namespace

int runPorts(const PortMap& ports, const QString& device, std::FILE* out) {
    const QList<QSerialPortInfo> listed = QSerialPortInfo::availablePorts();
    std::fprintf(out, "Serial devices:\n");
    if (listed.isEmpty()) {
        std::fprintf(out, "  none listed\n");
    }
    for (const QSerialPortInfo& info : listed) {
        std::fprintf(out, "  %s\n", PortMap::listedName(info).toUtf8().constData());
        const std::pair<const char*, QString> rows[] = {
            {"description", orDash(info.description())},
            {"manufacturer", orDash(info.manufacturer())},
            {"USB vendor:product",
             usbId(info.hasVendorIdentifier(), info.vendorIdentifier()) + QLatin1Char(':') +
                 usbId(info.hasProductIdentifier(), info.productIdentifier())},
            {"serial number", orDash(info.serialNumber())},
        };
        for (const auto& [label, value] : rows) {
            std::fprintf(out, "    %-19s %s\n", label, value.toUtf8().constData());
        }
    }
    std::fprintf(out, "Ports:\n");
    for (int number = 1; number <= kComPorts; ++number) {
        const QString mapped = ports.deviceFor(number);
        std::fprintf(out, "  Com %d  %s  (%s; %s)\n", number, mapped.toUtf8().constData(),
                     PortMap::presenceText(mapped).toUtf8().constData(),
                     PortMap::sourceText(ports.choiceFor(number), number).toUtf8().constData());
    }
    if (!device.isEmpty()) {
        std::fprintf(out, "Device: %s  (%s)\n", device.toUtf8().constData(),
                     PortMap::presenceText(device).toUtf8().constData());
    }
    std::fflush(out);
    return 0;
}
