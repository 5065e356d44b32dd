#pragma once

#include <QString>
#include <array>
#include <cstdint>
#include <optional>

// The values the RTU's memory holds that a person reads and types: its MAC address, IPv4
// addresses, node address and firmware versions, each parsed and written in one place.
namespace rtu {

// The byte at a word's address, then the byte at address + 1.
using Word = std::array<std::uint8_t, 2>;

// "01.42": the two bytes of a version word in memory order, as the readout shows them.
QString versionText(Word word);
// The word of "01.42"; nothing for any other form.
std::optional<Word> parseVersion(const QString& text);

// A MAC address, its bytes in memory order.
class Mac {
public:
    static constexpr int kLength = 6;
    using Bytes = std::array<std::uint8_t, kLength>;

    Mac() = default;
    explicit Mac(const Bytes& bytes) : m_bytes(bytes) {}

    // "00:60:35:12:34:56"
    QString text() const;
    // Six pairs of hexadecimal digits apart by ':' or '-', or twelve digits together; either
    // case. Nothing for any other form.
    static std::optional<Mac> parse(const QString& text);
    // No RTU owns an erased (all 0xFF) or a cleared (all 0x00) MAC address.
    bool isBlank() const;

    const Bytes& bytes() const { return m_bytes; }
    std::uint8_t& operator[](std::size_t i) { return m_bytes[i]; }
    std::uint8_t operator[](std::size_t i) const { return m_bytes[i]; }
    auto begin() { return m_bytes.begin(); }
    auto end() { return m_bytes.end(); }
    auto begin() const { return m_bytes.begin(); }
    auto end() const { return m_bytes.end(); }
    const std::uint8_t* data() const { return m_bytes.data(); }
    static constexpr std::size_t size() { return kLength; }
    bool operator==(const Mac&) const = default;

private:
    Bytes m_bytes{};
};

// An IPv4 address, its octets in order.
class Ipv4 {
public:
    static constexpr int kLength = 4;
    using Bytes = std::array<std::uint8_t, kLength>;

    Ipv4() = default;
    explicit Ipv4(const Bytes& bytes) : m_bytes(bytes) {}

    // "192.168.1.10"
    QString text() const;
    // Four decimal groups of 0 to 255 apart by "."; nothing for any other form.
    static std::optional<Ipv4> parse(const QString& text);
    // The IP download's own reading of a typed text: the first four groups, each running to the
    // next "." or the end but at most four characters long, whatever follows the fourth ignored.
    // Nothing when a group is missing, not decimal or above 255.
    static std::optional<Ipv4> fromTyped(const QString& text);

    const Bytes& bytes() const { return m_bytes; }
    bool operator==(const Ipv4&) const = default;

private:
    Bytes m_bytes{};
};

// A node address as the configuration block holds it, one byte written twice.
class Node {
public:
    Node() = default;
    explicit Node(std::uint8_t value) : m_value(value) {}

    std::uint8_t value() const { return m_value; }
    // "150"
    QString text() const { return QString::number(m_value); }
    // A whole number of 0 to 255 in decimal digits, leading zeros and blanks around allowed;
    // nothing for any other text.
    static std::optional<Node> parse(const QString& text);
    bool operator==(const Node&) const = default;

private:
    std::uint8_t m_value = 0;
};

}  // namespace rtu
