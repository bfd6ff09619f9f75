#pragma once
// Bounded little-endian reads over a byte span, for the bundle's ELF wrapper
// and its resource blob. A read past the end fails and poisons the reader,
// so a decoder can read a whole record and check once.

#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace platform::resources {

class ByteReader {
public:
    explicit ByteReader(std::span<const std::uint8_t> data) : m_data(data) {}

    bool Ok() const { return m_ok; }
    std::size_t Position() const { return m_position; }
    std::size_t Remaining() const { return m_ok ? m_data.size() - m_position : 0; }
    bool AtEnd() const { return m_ok && m_position == m_data.size(); }

    std::uint8_t U8() { return static_cast<std::uint8_t>(Little(1)); }
    std::uint16_t U16() { return static_cast<std::uint16_t>(Little(2)); }
    std::uint32_t U32() { return static_cast<std::uint32_t>(Little(4)); }
    std::uint64_t U64() { return Little(8); }
    std::int32_t I32() {
        const std::uint32_t raw = U32();
        std::int32_t value;
        std::memcpy(&value, &raw, sizeof value);
        return value;
    }

    // `size` bytes from here; empty (and the reader failed) when fewer remain.
    std::span<const std::uint8_t> Bytes(std::size_t size) {
        if (!m_ok || size > m_data.size() - m_position) {
            m_ok = false;
            return {};
        }
        const auto bytes = m_data.subspan(m_position, size);
        m_position += size;
        return bytes;
    }

    std::string_view Text(std::size_t size) {
        const auto bytes = Bytes(size);
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }

    void Fail() { m_ok = false; }

private:
    std::uint64_t Little(std::size_t size) {
        const auto bytes = Bytes(size);
        std::uint64_t value = 0;
        for (std::size_t i = bytes.size(); i > 0; --i) value = (value << 8) | bytes[i - 1];
        return value;
    }

    std::span<const std::uint8_t> m_data;
    std::size_t m_position = 0;
    bool m_ok = true;
};

}  // namespace platform::resources
