/*
 * Checks the text of a whole job and gathers its problems instead of stopping at the first bad
 * row, together with the rows and the upgrade files they name. readJob loads the text and checkJob
 * hands it to a JobChecker, which takes the first line that is neither blank nor a comment as the
 * header and each later one as a row. Rows pass through the port, node, network and upgrade
 * checks, which remember earlier values to find duplicates and to load a shared file once. A
 * JobChecker serves for one check, since its result is moved out at the end.
 */
#include "cli/BatchJob.h"

#include <QDir>
#include <QFileInfo>
#include <algorithm>
#include <map>
#include <optional>

#include "files/RegularFile.h"
#include "image/UpgradeFile.h"
#include "link/PortMap.h"
#include "operations/FileSummary.h"
#include "operations/IpAddressDownload.h"
#include "operations/NodeAddressDownload.h"

namespace batch {
namespace {

const QStringList& knownColumns() {
    static const QStringList columns{kPortColumn, kUpgradeColumn, kNodeColumn,  kIpColumn,
                                     kMaskColumn, kGatewayColumn, kChangeColumn};
    return columns;
}

// '#' marks a comment only as the first character after any spaces; further along it is part of a
// field.
bool passedOver(const QString& line) {
    const QString trimmed = line.trimmed();
    return trimmed.isEmpty() || trimmed.startsWith(QLatin1Char('#'));
}

// A plain split with no quoting, so a field cannot hold a comma. Empty fields are kept: "a,,b"
// gives three, and later values stay under their columns.
QStringList fieldsOf(const QString& line) {
    QStringList fields = line.split(QLatin1Char(','));
    for (QString& field : fields) {
        field = field.trimmed();
    }
    return fields;
}

// Keeps references to the two callbacks, which must outlive it; the approval gate is copied.
class JobChecker {
public:
    JobChecker(const QString& path, const DeviceExists& exists, const RowRuns& runs,
               const approval::Gate& approval)
        : m_exists(exists), m_runs(runs), m_approval(approval) {
        m_checked.job.path = path;
        // Relative upgrade paths start from this folder, not from the working directory.
        m_folder = QFileInfo(path).absoluteDir();
    }

    CheckedJob check(const QByteArray& text) {
        const QStringList lines = QString::fromUtf8(text).split(QLatin1Char('\n'));
        bool headerSeen = false;
        // Skipped lines are counted too, so i + 1 is the line number an editor shows.
        for (int i = 0; i < lines.size(); ++i) {
            QString line = lines[i];
            if (line.endsWith(QLatin1Char('\r'))) {
                line.chop(1);
            }
            if (passedOver(line)) {
                continue;
            }
            if (!headerSeen) {
                // Set before the header is checked, so that a bad header is not reported as a
                // missing one as well.
                headerSeen = true;
                if (!takeHeader(i + 1, fieldsOf(line))) {
                    break;  // rows cannot be read without their columns
                }
                continue;
            }
            takeRow(i + 1, fieldsOf(line));
        }
        if (!headerSeen) {
            problem(0, QStringLiteral("no header line naming the columns"));
        } else if (m_checked.problems.empty() && m_checked.job.rows.empty()) {
            // Said only when nothing else is wrong: after a refused header no row has been read,
            // and the job would merely look empty.
            problem(0, QStringLiteral("the job has no units"));
        }
        // Stable, so that several problems of one line keep the order in which the checks found
        // them.
        std::stable_sort(m_checked.problems.begin(), m_checked.problems.end(),
                         [](const Problem& a, const Problem& b) { return a.line < b.line; });
        return std::move(m_checked);
    }

private:
    void problem(int line, const QString& reason) { m_checked.problems.push_back({line, reason}); }

    // Reports all that is wrong with the header in one go and succeeds only if the problem count
    // has not grown.
    bool takeHeader(int line, const QStringList& names) {
        const int before = int(m_checked.problems.size());
        for (const QString& name : names) {
            if (!knownColumns().contains(name)) {
                problem(line, QStringLiteral("unknown column \"%1\" (the columns are %2)")
                                  .arg(name, knownColumns().join(QStringLiteral(", "))));
            } else if (names.count(name) > 1 && names.indexOf(name) != m_columns.size()) {
                // m_columns holds the names before this one, so its size is this name's index. In
                // "port,ip,port" the third name has index 2 but is first found at 0, so the repeat
                // is reported and the first use is not.
                problem(line, QStringLiteral("column \"%1\" is named twice").arg(name));
            }
            // Added even when refused, which keeps the size equal to the next name's index.
            m_columns << name;
        }
        if (!names.contains(kPortColumn)) {
            problem(line, QStringLiteral("no \"%1\" column").arg(kPortColumn));
        }
        const int network = int(names.contains(kIpColumn)) + int(names.contains(kMaskColumn)) +
                            int(names.contains(kGatewayColumn));
        if (network != 0 && network != 3) {
            problem(line, QStringLiteral("the columns ip, mask and gateway go together"));
        }
        return int(m_checked.problems.size()) == before;
    }

    // A column the header leaves out reads as empty text, which skips its step just as an empty
    // field does.
    QString field(const QStringList& fields, const QString& column) const {
        const qsizetype at = m_columns.indexOf(column);
        return at < 0 ? QString() : fields.value(at);
    }

    void takeRow(int line, const QStringList& fields) {
        // The count must match exactly, since a missing or extra comma would shift later values
        // into other columns. Such a row is neither kept nor checked further.
        if (fields.size() != m_columns.size()) {
            problem(line, QStringLiteral("%1 field(s) where the header names %2")
                              .arg(fields.size())
                              .arg(m_columns.size()));
            return;
        }
        Row row;
        row.line = line;
        row.port = field(fields, kPortColumn);
        row.node = field(fields, kNodeColumn);
        row.ip = field(fields, kIpColumn);
        row.mask = field(fields, kMaskColumn);
        row.gateway = field(fields, kGatewayColumn);
        row.change = field(fields, kChangeColumn);
        const QString upgrade = field(fields, kUpgradeColumn);
        // Cleaning gives "a.bin" and "./a.bin" the same key in the file maps. An empty field must
        // stay empty: filePath() would turn it into the folder itself, and the row would count as
        // an upgrade.
        row.upgrade = upgrade.isEmpty() ? QString() : QDir::cleanPath(m_folder.filePath(upgrade));

        // Every field is filled in by now, because checkPort hands the whole row to the m_runs
        // callback.
        checkPort(row);
        checkNode(row);
        checkNetwork(row);
        checkUpgrade(row);
        // Kept even if a check failed, so the rows are fit for use only when accepted() holds.
        m_checked.job.rows.push_back(row);
    }

    void checkPort(const Row& row) {
        if (row.port.isEmpty()) {
            problem(row.line, QStringLiteral("no port"));
            return;
        }
        const auto [earlier, fresh] = m_ports.try_emplace(PortMap::deviceKey(row.port), row.line);
        if (!fresh) {
            problem(
                row.line,
                QStringLiteral("port %1 is on line %2 as well").arg(row.port).arg(earlier->second));
        }
        if (m_runs(row) && !m_exists(row.port)) {
            problem(row.line, QStringLiteral("device %1 does not exist").arg(row.port));
        }
    }

    void checkNode(const Row& row) {
        if (!row.setsNode()) {
            return;
        }
        const std::optional<int> node = node_download::parseNodeAddress(row.node);
        if (!node) {
            problem(row.line, node_download::addressProblem(row.node));
            return;
        }
        // Keyed by the parsed number, so differently written texts that give the same address
        // still collide.
        const auto [earlier, fresh] = m_nodes.try_emplace(*node, row.line);
        if (!fresh) {
            problem(row.line, QStringLiteral("node address %1 is on line %2 as well")
                                  .arg(*node)
                                  .arg(earlier->second));
        }
    }

    void checkNetwork(const Row& row) {
        // Counts the filled fields: 0 leaves the network settings alone, 3 goes on to the address
        // checks, and 1 or 2 is a problem.
        const int given =
            int(!row.ip.isEmpty()) + int(!row.mask.isEmpty()) + int(!row.gateway.isEmpty());
        if (given == 0) {
            return;
        }
        if (given != 3) {
            problem(row.line,
                    QStringLiteral("ip, mask and gateway go together: all three or none"));
            return;
        }
        const std::pair<const QString&, const QString&> texts[] = {
            {row.ip, ip_download::kIpName},
            {row.mask, ip_download::kMaskName},
            {row.gateway, ip_download::kGatewayName}};
        // Each bad address gets its own problem, so one pass names all that need correcting.
        for (const auto& [text, what] : texts) {
            if (!ip_download::acceptedAddress(text)) {
                problem(row.line, ip_download::addressProblem(what, text));
            }
        }
        // Only the unit's own address must be unique; mask and gateway may repeat from row to row.
        // An address that was refused above is not compared.
        if (const auto ip = ip_download::acceptedAddress(row.ip)) {
            const auto [earlier, fresh] = m_ips.try_emplace(ip->bytes(), row.line);
            if (!fresh) {
                problem(row.line, QStringLiteral("IP address %1 is on line %2 as well")
                                      .arg(ip->text())
                                      .arg(earlier->second));
            }
        }
    }

    void checkUpgrade(const Row& row) {
        if (!row.upgrades()) {
            return;
        }
        // A file named by several rows is loaded once, and its outcome is kept by path. Each row
        // that names a bad file still gets its own problem.
        auto known = m_fileProblems.find(row.upgrade);
        if (known == m_fileProblems.end()) {
            known = m_fileProblems.emplace(row.upgrade, readUpgrade(row.upgrade)).first;
        }
        if (!known->second.isEmpty()) {
            problem(row.line, QStringLiteral("upgrade file %1: %2")
                                  .arg(QDir::toNativeSeparators(row.upgrade), known->second));
        }
    }

    // The problem "check" would name, or nothing for a sound file, whose facts are kept.
    QString readUpgrade(const QString& path) {
        const jobs::UpgradeFile file = jobs::loadUpgrade(path, m_approval.sources);
        const image::ParsedFile& result = file.file->parsed;
        if (result.status != image::ParseStatus::Ok) {
            return summary::problem(result);
        }
        // Comes before the inserts below, so a refused file never enters the job.
        const QString refusal = approval::gateRefusal(*file.approval, m_approval);
        if (!refusal.isEmpty()) {
            return refusal;
        }
        // Both maps are filled together, and only for a file that parsed and passed the gate.
        // UnitWorker relies on this: it fetches the file with at(), which throws when the path is
        // missing.
        const summary::FileSummary facts = summary::summarize(result.image);
        m_checked.job.upgrades.insert(path, {path, file.file->sha256, facts.version,
                                             summary::sumText(facts.expectedRegionSum)});
        m_checked.job.files.emplace(path, file);
        return {};
    }

    CheckedJob m_checked;
    QDir m_folder;
    const DeviceExists& m_exists;
    const RowRuns& m_runs;
    approval::Gate m_approval;
    QStringList m_columns;
    std::map<QString, int> m_ports;  // first line of each
    std::map<int, int> m_nodes;
    std::map<std::array<std::uint8_t, rtu::kIpv4Length>, int> m_ips;
    // By resolved path; an empty text marks a file without a problem.
    std::map<QString, QString> m_fileProblems;
};

}  // namespace

CheckedJob checkJob(const QString& path, const QByteArray& text, const DeviceExists& exists,
                    const RowRuns& runs, const approval::Gate& approval) {
    return JobChecker(path, exists, runs, approval).check(text);
}

CheckedJob readJob(const QString& path, const DeviceExists& exists, const RowRuns& runs,
                   const approval::Gate& approval) {
    QString problem;
    const std::optional<QByteArray> text = files::readRegular(path, kJobFileCap, &problem);
    if (!text) {
        CheckedJob checked;
        checked.job.path = path;
        checked.problems.push_back({0, QStringLiteral("cannot be read: %1").arg(problem)});
        return checked;
    }
    return checkJob(path, *text, exists, runs, approval);
}

QString problemText(const QString& path, const Problem& problem) {
    const QString where = QDir::toNativeSeparators(path);
    if (problem.line == 0) {
        return QStringLiteral("%1: %2").arg(where, problem.reason);
    }
    return QStringLiteral("%1:%2: %3").arg(where).arg(problem.line).arg(problem.reason);
}

}  // namespace batch
