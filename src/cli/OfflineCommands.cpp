/*
 * Answers the commands that work without a port: judging an upgrade file, keeping the trusted
 * keys, and listing serial devices. Results go to `out`; refusals go to `err` with exit status 1,
 * and a failed check in JSON form is reported on both. Loading, judging and storing are left to
 * jobs, summary, TrustedKeys and PortMap, and the functions here turn what those return into text
 * and a status. Text stays a QString until it is printed, where it becomes UTF-8.
 */
#include "cli/OfflineCommands.h"

#include <QDir>
#include <QSerialPortInfo>

#include "files/RegularFile.h"
#include "link/PortMap.h"
#include "operations/FileSummary.h"
#include "operations/Jobs.h"

namespace {
// A public key file is two short lines.
constexpr qint64 kKeyFileCap = 64 * 1024;
}  // namespace

int runCheck(const QString& path, bool json, const approval::Sources& sources, std::FILE* out,
             std::FILE* err) {
    // `result`, and further down `verdict`, refer into `file`, so it has to live until the
    // function returns.
    const jobs::UpgradeFile file = jobs::loadUpgrade(path, sources);
    const image::ParsedFile& result = file.file->parsed;
    // A file that does not parse ends here, before its image or its approval is looked at.
    if (result.status != image::ParseStatus::Ok) {
        const QString problem = summary::problem(result);
        if (json) {
            std::fputs(summary::failureJson(path, problem).constData(), out);
        }
        std::fprintf(err, "warning: %s\n", problem.toUtf8().constData());
        return 1;
    }
    const summary::FileSummary s = summary::summarize(result.image);
    const approval::Verdict& verdict = *file.approval;
    // The byte arrays made here are temporaries that live to the end of the whole fputs call;
    // taking constData() into a variable first would leave it dangling.
    std::fputs(json ? summary::json(path, s, &verdict).constData()
                    : summary::text(path, s, &verdict).toUtf8().constData(),
               out);
    // A file that parses still gives 1 when its approval is refused, after its summary has been
    // printed.
    return verdict.refused() ? 1 : 0;
}

int runTrust(const CliRequest& request, std::FILE* out, std::FILE* err) {
    using approval::TrustedKeys;
    switch (request.trust) {
        case TrustAction::Add: {
            QString problem;
            const std::optional<QByteArray> text =
                files::readRegular(request.file, kKeyFileCap, &problem);
            if (!text) {
                std::fprintf(err, "error: %s\n", problem.toUtf8().constData());
                return 1;
            }
            // `problem` serves both steps. What readRegular refuses names the path in its own
            // text, while a refusal from here is printed behind the path.
            const auto added = TrustedKeys::add(*text, request.trustName, &problem);
            if (!added) {
                std::fprintf(err, "error: %s: %s\n",
                             QDir::toNativeSeparators(request.file).toUtf8().constData(),
                             problem.toUtf8().constData());
                return 1;
            }
            std::fprintf(out, "Trusted key %s \"%s\" fingerprint %s\n",
                         added->id.toUtf8().constData(), added->name.toUtf8().constData(),
                         added->fingerprint().toUtf8().constData());
            return 0;
        }
        case TrustAction::Remove: {
            // Nothing comes back when no key matches the id, which counts as a failure so that a
            // script notices a mistyped id.
            const std::optional<QString> removed = TrustedKeys::remove(request.keyId);
            if (!removed) {
                std::fprintf(err, "error: no trusted key %s\n", request.keyId.toUtf8().constData());
                return 1;
            }
            std::fprintf(out, "Removed key %s\n", removed->toUtf8().constData());
            return 0;
        }
        // Listing is the code after the switch; the other two actions return from inside it.
        case TrustAction::List:
            break;
    }
    const TrustedKeys keys = TrustedKeys::stored();
    // An empty list is not a failure: the hint is printed, the loop below has nothing to do and
    // the status is 0.
    if (keys.keys().empty()) {
        std::fprintf(out, "No trusted keys: add one with \"trust add PUBKEYFILE --name TEXT\".\n");
    }
    for (const approval::TrustedKey& key : keys.keys()) {
        std::fprintf(out, "%s  %s  %s  %s\n", key.id.toUtf8().constData(),
                     key.fingerprint().toUtf8().constData(), key.key.line.toUtf8().constData(),
                     key.name.toUtf8().constData());
    }
    return 0;
}

namespace {
// The Port menu's ports.
constexpr int kComPorts = 4;

QString orDash(const QString& text) {
    return text.isEmpty() ? QStringLiteral("-") : text;
}

// Four hexadecimal digits padded with zeros, so 0x403 becomes "0403". `has` keeps a missing id,
// shown as "-", apart from an id that is really 0.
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
        // The longest label, "USB vendor:product", has 18 characters, and the width of 19 in the
        // format below keeps the values in one column. A longer label needs a larger width there.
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
    // An empty `device` means that none was named, and the line is left out.
    if (!device.isEmpty()) {
        std::fprintf(out, "Device: %s  (%s)\n", device.toUtf8().constData(),
                     PortMap::presenceText(device).toUtf8().constData());
    }
    std::fflush(out);
    return 0;
}
