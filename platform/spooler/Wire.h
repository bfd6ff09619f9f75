#pragma once
// The spooler's binary codec and framing. A value is little-endian: DWORD
// 4 bytes, 64-bit numbers 8, bool 1, a string or byte block its 4-byte
// length and its bytes, an optional a presence byte and the value, a
// vector its 4-byte count and its elements, a record its fields in Visit
// order. A frame is a 4-byte length and that many payload bytes; a request
// payload is the operation number and its input, a reply the error number
// and, on success, the output. The reader never reads past its span and
// fails on short or oversized input.

#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <type_traits>
#include <vector>

#include "platform/spooler/SpoolerService.h"

namespace platform::spooler {

inline constexpr std::size_t kMaxFrame = kMaxWriteChunk + (1u << 20);

class WireWriter {
public:
    void operator()(const bool& value) { Raw(static_cast<BYTE>(value ? 1 : 0)); }
    void operator()(const std::uint32_t& value) { Raw(value); }
    void operator()(const std::uint64_t& value) { Raw(value); }
    void operator()(const std::int64_t& value) { Raw(value); }
    void operator()(const std::string& value) { Block(value.data(), value.size()); }
    void operator()(const std::vector<BYTE>& value) { Block(value.data(), value.size()); }
    void operator()(const ByteSpan& value) { Block(value.data, value.size); }
    void operator()(const std::optional<std::string>& value) {
        (*this)(value.has_value());
        if (value) (*this)(*value);
    }
    template <typename T>
    void operator()(const std::vector<T>& values) {
        Raw(static_cast<std::uint32_t>(values.size()));
        for (const T& value : values) (*this)(value);
    }
    // Records list their fields through a non-const Visit; writing does
    // not change them.
    template <typename T>
        requires std::is_class_v<T>
    void operator()(const T& record) {
        const_cast<T&>(record).Visit(*this);
    }

    std::string& Bytes() { return m_bytes; }

private:
    template <typename T>
    void Raw(T value) {
        char bytes[sizeof(T)];
        std::memcpy(bytes, &value, sizeof(T));  // the machines we run on are little-endian
        m_bytes.append(bytes, sizeof(T));
    }
    void Block(const void* data, std::size_t size) {
        Raw(static_cast<std::uint32_t>(size));
        if (size != 0) m_bytes.append(static_cast<const char*>(data), size);
    }

    std::string m_bytes;
};
static_assert(std::endian::native == std::endian::little);

class WireReader {
public:
    explicit WireReader(std::span<const BYTE> bytes) : m_bytes(bytes) {}

    void operator()(bool& value) {
        BYTE raw = 0;
        Raw(raw);
        if (raw > 1) m_failed = true;
        value = raw == 1;
    }
    void operator()(std::uint32_t& value) { Raw(value); }
    void operator()(std::uint64_t& value) { Raw(value); }
    void operator()(std::int64_t& value) { Raw(value); }
    void operator()(std::string& value) {
        const auto block = Block();
        value.assign(reinterpret_cast<const char*>(block.data()), block.size());
    }
    void operator()(std::vector<BYTE>& value) {
        const auto block = Block();
        value.assign(block.begin(), block.end());
    }
    void operator()(ByteSpan& value) {
        const auto block = Block();
        value = ByteSpan{block.data(), block.size()};
    }
    void operator()(std::optional<std::string>& value) {
        bool present = false;
        (*this)(present);
        if (!present) {
            value.reset();
            return;
        }
        value.emplace();
        (*this)(*value);
    }
    template <typename T>
    void operator()(std::vector<T>& values) {
        std::uint32_t count = 0;
        Raw(count);
        // Every element takes at least one byte, so a count beyond what is
        // left is a lie, not a reason to allocate.
        if (m_failed || count > m_bytes.size() - m_offset) {
            m_failed = true;
            return;
        }
        values.clear();
        values.resize(count);
        for (T& value : values) {
            if (m_failed) return;
            (*this)(value);
        }
    }
    template <typename T>
        requires std::is_class_v<T>
    void operator()(T& record) {
        record.Visit(*this);
    }

    bool Failed() const { return m_failed; }
    // True when everything was read and nothing was left over.
    bool Complete() const { return !m_failed && m_offset == m_bytes.size(); }

private:
    template <typename T>
    void Raw(T& value) {
        if (m_failed || m_bytes.size() - m_offset < sizeof(T)) {
            m_failed = true;
            return;
        }
        std::memcpy(&value, m_bytes.data() + m_offset, sizeof(T));
        m_offset += sizeof(T);
    }
    std::span<const BYTE> Block() {
        std::uint32_t size = 0;
        Raw(size);
        if (m_failed || size > m_bytes.size() - m_offset) {
            m_failed = true;
            return {};
        }
        const auto block = m_bytes.subspan(m_offset, size);
        m_offset += size;
        return block;
    }

    std::span<const BYTE> m_bytes;
    std::size_t m_offset = 0;
    bool m_failed = false;
};

template <typename T>
std::string Encode(const T& value) {
    WireWriter writer;
    writer(value);
    return std::move(writer.Bytes());
}

// False for short, malformed or over-long input; `value` is then partly
// filled and must not be used.
template <typename T>
[[nodiscard]] bool Decode(std::span<const BYTE> bytes, T& value) {
    WireReader reader(bytes);
    reader(value);
    return reader.Complete();
}

enum class FrameResult { Ok, Closed, Stopped, TimedOut, TooLarge, Failed };

// Sends the 4-byte length and `payload` (MSG_NOSIGNAL). Each wait for the
// socket to take more lasts at most `stallLimit`.
FrameResult SendFrame(int fd, std::string_view payload, std::chrono::milliseconds stallLimit);

// Receives one frame into `payload`. Waiting for its first byte ends when
// `stop` is requested (checked every second) or, with `idleLimit`, after
// that long; once a frame has begun, a pause longer than `stallLimit`
// fails it. A length over `maxSize` answers TooLarge.
FrameResult ReceiveFrame(int fd, std::vector<BYTE>& payload, std::size_t maxSize, std::stop_token stop,
                         std::optional<std::chrono::milliseconds> idleLimit, std::chrono::milliseconds stallLimit);

}  // namespace platform::spooler
