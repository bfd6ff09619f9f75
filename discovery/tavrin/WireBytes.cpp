#include "discovery/tavrin/WireBytes.h"

#include <cstring>

namespace tavrin {

bool WireWriter::PutNumber(std::uint32_t value, int bytes) {
    if (m_failed || m_out.size() - m_pos < static_cast<std::size_t>(bytes)) {
        m_failed = true;
        return false;
    }
    for (int i = bytes - 1; i >= 0; --i) m_out[m_pos++] = static_cast<std::uint8_t>(value >> (8 * i));
    return true;
}

bool WireWriter::PutBytes(std::span<const std::uint8_t> bytes) {
    if (m_failed || m_out.size() - m_pos < bytes.size()) {
        m_failed = true;
        return false;
    }
    if (!bytes.empty()) std::memcpy(m_out.data() + m_pos, bytes.data(), bytes.size());
    m_pos += bytes.size();
    return true;
}

bool WireWriter::PutText(std::string_view text) {
    return PutBytes(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

bool WireWriter::PutString(std::string_view text) {
    if (text.size() > 0xFFFF) {
        m_failed = true;
        return false;
    }
    return Put16(static_cast<std::uint32_t>(text.size())) && PutText(text);
}

bool WireReader::GetNumber(std::uint32_t& value, int bytes) {
    if (Remaining() < static_cast<std::size_t>(bytes)) return false;
    value = 0;
    for (int i = 0; i < bytes; ++i) value = value << 8 | m_in[m_pos++];
    return true;
}

bool WireReader::Skip(std::size_t count) {
    if (Remaining() < count) return false;
    m_pos += count;
    return true;
}

bool WireReader::GetBytes(std::size_t count, std::span<const std::uint8_t>& bytes) {
    if (Remaining() < count) return false;
    bytes = m_in.subspan(m_pos, count);
    m_pos += count;
    return true;
}

}  // namespace tavrin
