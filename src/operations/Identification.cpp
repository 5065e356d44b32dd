/*
 * Gathers the identifying values of an RTU into history::Readings, either over the line or from a
 * finished readout. before() and after() each make one Reads, probe the RTU once with answers(),
 * then fill the readings group by group; a value that did not come keeps its default. Reads
 * carries a failure flag from group to group, so the order of the calls decides what is still
 * known when the line breaks midway. readingsOf() sends nothing and converts what the Readout
 * already holds.
 */
#include "operations/Identification.h"

#include <array>

namespace identification {

namespace {
using history::Readings;

// `index` counts words, not bytes: index 1 takes bytes 2 and 3. Nothing checks the bounds, so at
// least index + 1 words must have been read.
rtu::Word wordAt(const QByteArray& bytes, int index) {
    return {std::uint8_t(bytes[2 * index]), std::uint8_t(bytes[2 * index + 1])};
}

// Empty for a word that baseTypeOf gives no type for.
QString baseText(const rtu::Word& word) {
    const std::optional<BaseType> base = readout::baseTypeOf(word);
    if (!base) {
        return {};
    }
    return *base == BaseType::FourSlot ? readout::kFourSlotBase : readout::kEightSlotBase;
}

QString nodeText(const rtu::Word& word) {
    const NodeAddress node = readout::nodeAddressOf(word);
    const auto* downloaded = std::get_if<std::uint8_t>(&node);
    return downloaded ? rtu::Node(*downloaded).text() : readout::kSetByRotarySwitches;
}

// Unlike in wordAt, `first` is a byte offset; first + N must not pass the end of `bytes`.
template <std::size_t N>
std::array<std::uint8_t, N> bytesAt(const QByteArray& bytes, int first) {
    std::array<std::uint8_t, N> out{};
    for (std::size_t i = 0; i < N; ++i) {
        out[i] = std::uint8_t(bytes[first + qsizetype(i)]);
    }
    return out;
}

// Each group read in one go; the reads end at the first group that does not come.
class Reads {
public:
    explicit Reads(rtu::RtuClient& rtu) : m_rtu(rtu) {}

    // The RTU answers at all: one read whose value is not kept.
    bool answers() { return m_rtu.answerWord(rtu::kMainVersion).ok(); }

    // The words from `first` on, or nothing once a group failed.
    std::optional<QByteArray> words(std::uint32_t first, int count) {
        // After one failure the later groups return here without a frame, so a broken line does
        // not cost a time-out for each of them.
        if (m_failed) {
            return std::nullopt;
        }
        const rtu::Result<rtu::Words> read =
            m_rtu.readWords(first, count, rtu::WordReads::OnceWhileClean);
        m_failed = !read.ok();
        return m_failed ? std::nullopt : std::optional<QByteArray>(read.value.bytes);
    }

    void versions(Readings& into, bool withBase) {
        // With the base type the read starts one word earlier and the kernel version is word 1;
        // without it the read starts at the kernel version, which is then word 0. The index below
        // must follow the same choice.
        if (const auto words =
                withBase ? this->words(rtu::kBaseType, 2) : this->words(rtu::kKernelVersion, 1)) {
            if (withBase) {
                into.base = baseText(wordAt(*words, 0));
            }
            into.kernel = rtu::versionText(wordAt(*words, withBase ? 1 : 0));
        }
        if (const auto words = this->words(rtu::kMainVersion, 1)) {
            into.main = rtu::versionText(wordAt(*words, 0));
        }
    }

    // The MAC address and, with the configuration, the node address right behind it.
    void mac(Readings& into, bool withNode) {
        if (const auto words =
                this->words(rtu::kMacAddress, rtu::kMacAddressLength / 2 + (withNode ? 1 : 0))) {
            into.mac = rtu::Mac(bytesAt<rtu::Mac::kLength>(*words, 0)).text();
            if (withNode) {
                // The six MAC bytes fill words 0 to 2, which makes the node address word 3.
                into.node = nodeText(wordAt(*words, rtu::kMacAddressLength / 2));
            }
        }
    }

    void network(Readings& into) {
        if (const auto words = this->words(rtu::kIpAddress, rtu::kNetworkLength / 2)) {
            // One read brings all twelve bytes: the IP address at offset 0, the mask at 4, the
            // gateway at 8.
            into.ip = rtu::Ipv4(bytesAt<rtu::Ipv4::kLength>(*words, 0)).text();
            into.mask = rtu::Ipv4(bytesAt<rtu::Ipv4::kLength>(*words, rtu::kIpv4Length)).text();
            into.gateway =
                rtu::Ipv4(bytesAt<rtu::Ipv4::kLength>(*words, 2 * rtu::kIpv4Length)).text();
        }
    }

private:
    rtu::RtuClient& m_rtu;
    bool m_failed = false;
};
}  // namespace

Readings before(rtu::RtuClient& rtu, Scope scope) {
    Readings readings;
    Reads reads(rtu);
    // answers() does not set the failure flag, so a silent RTU has to be left here; otherwise the
    // first group would wait for it again.
    if (!reads.answers()) {
        return readings;
    }
    const bool configuration = scope == Scope::Configuration;
    // The MAC address goes first because a failed group ends the rest: it tells which RTU this is
    // even if the versions do not come.
    reads.mac(readings, configuration);
    reads.versions(readings, true);
    if (configuration) {
        reads.network(readings);
    }
    return readings;
}

Readings after(rtu::RtuClient& rtu, Scope scope) {
    Readings readings;
    Reads reads(rtu);
    if (!reads.answers()) {
        return readings;
    }
    // Here the versions lead and the MAC address comes last, and for Scope::Versions it is not
    // read at all.
    reads.versions(readings, false);
    if (scope == Scope::Configuration) {
        reads.network(readings);
        reads.mac(readings, true);
    }
    return readings;
}

Readings readingsOf(const Readout& read) {
    Readings readings;
    // Two things can be absent: the group itself, or its bytes. Either way the MAC address stays
    // unset.
    if (const auto bytes = read.macAddress ? read.macAddress->bytes() : std::nullopt) {
        readings.mac = rtu::Mac(*bytes).text();
    }
    const auto text = [&read](Field field) {
        return readout::boxText(read, field).value_or(QString());
    };
    readings.kernel = text(Field::KernelVersion);
    readings.main = text(Field::MainVersion);
    readings.base = text(Field::BaseType);
    readings.node = text(Field::DownloadedNodeAddress);
    const auto address = [](const std::optional<WordGroup<4>>& group) {
        const auto bytes = group ? group->bytes() : std::nullopt;
        return bytes ? rtu::Ipv4(*bytes).text() : QString();
    };
    readings.ip = address(read.ipAddress);
    readings.mask = address(read.subnetMask);
    readings.gateway = address(read.defaultGateway);
    return readings;
}

}  // namespace identification
