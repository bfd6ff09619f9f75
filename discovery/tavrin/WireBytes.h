#pragma once
// Big-endian reading and writing over a fixed span: every read and write is
// checked against the span's end, so a hostile datagram cannot move either
// past it.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace tavrin {

class WireWriter {
public:
    explicit WireWriter(std::span<std::uint8_t> out) : m_out(out) {}

    bool Put8(std::uint32_t value) { return PutNumber(value, 1); }
    bool Put16(std::uint32_t value) { return PutNumber(value, 2); }
    bool Put24(std::uint32_t value) { return PutNumber(value, 3); }
    bool Put32(std::uint32_t value) { return PutNumber(value, 4); }
    bool PutBytes(std::span<const std::uint8_t> bytes);
    bool PutText(std::string_view text);
    // A 16-bit length, then the text.
    bool PutString(std::string_view text);

    std::size_t Position() const { return m_pos; }
    bool Failed() const { return m_failed; }

private:
    bool PutNumber(std::uint32_t value, int bytes);

    std::span<std::uint8_t> m_out;
    std::size_t m_pos = 0;
    bool m_failed = false;
};

class WireReader {
public:
    explicit WireReader(std::span<const std::uint8_t> in, std::size_t pos = 0) : m_in(in), m_pos(pos) {}

    bool Get8(std::uint32_t& value) { return GetNumber(value, 1); }
    bool Get16(std::uint32_t& value) { return GetNumber(value, 2); }
    bool Get24(std::uint32_t& value) { return GetNumber(value, 3); }
    bool Skip(std::size_t count);
    // `count` bytes as a view into the input.
    bool GetBytes(std::size_t count, std::span<const std::uint8_t>& bytes);

    std::size_t Position() const { return m_pos; }
    std::size_t Remaining() const { return m_pos <= m_in.size() ? m_in.size() - m_pos : 0; }

private:
    bool GetNumber(std::uint32_t& value, int bytes);

    std::span<const std::uint8_t> m_in;
    std::size_t m_pos;
};

// Fixed-position helpers; the caller has checked the bounds.
inline std::uint32_t Read16(std::span<const std::uint8_t> in, std::size_t pos) {
    return static_cast<std::uint32_t>(in[pos]) << 8 | in[pos + 1];
}
inline std::uint32_t Read24(std::span<const std::uint8_t> in, std::size_t pos) {
    return static_cast<std::uint32_t>(in[pos]) << 16 | static_cast<std::uint32_t>(in[pos + 1]) << 8 | in[pos + 2];
}
inline void Write16(std::span<std::uint8_t> out, std::size_t pos, std::uint32_t value) {
    out[pos] = static_cast<std::uint8_t>(value >> 8);
    out[pos + 1] = static_cast<std::uint8_t>(value);
}
inline void Write24(std::span<std::uint8_t> out, std::size_t pos, std::uint32_t value) {
    out[pos] = static_cast<std::uint8_t>(value >> 16);
    out[pos + 1] = static_cast<std::uint8_t>(value >> 8);
    out[pos + 2] = static_cast<std::uint8_t>(value);
}

}  // namespace tavrin
