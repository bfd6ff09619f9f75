#pragma once
// Lays spooler records into a caller's buffer as winspool returns them: the
// fixed records first, their strings and blobs after them, each aligned
// from the start of the buffer. A packer without a buffer only counts, so
// the sizing pass and the filling pass run the same code and agree on the
// size to the byte.

#include <cstddef>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/TextCodec.h"
#include "platform/win/Types.h"

namespace platform::spooler {

class BufferPacker {
public:
    // `base` nullptr: count only. `recordBytes`: the fixed records' room.
    BufferPacker(BYTE* base, std::size_t recordBytes) : m_base(base), m_offset(recordBytes) {}

    std::size_t Needed() const { return m_offset; }

    // A NUL-terminated copy of `utf8` in the caller's encoding.
    template <typename Ch>
    Ch* Text(std::string_view utf8) {
        if constexpr (sizeof(Ch) == 1) {
            return Place<Ch>(utf8.data(), utf8.size());
        } else {
            const std::u16string wide = Utf8ToUtf16(utf8);
            return Place<Ch>(wide.data(), wide.size());
        }
    }
    template <typename Ch>
    Ch* OptionalText(const std::optional<std::string>& utf8) {
        return utf8 ? Text<Ch>(*utf8) : nullptr;
    }
    // Names each ended by NUL, then an empty one.
    template <typename Ch>
    Ch* MultiText(const std::vector<std::string>& names) {
        std::basic_string<Ch> joined;
        for (const std::string& name : names) {
            if constexpr (sizeof(Ch) == 1) joined += name;
            else joined += Utf8ToUtf16(name);
            joined.push_back(Ch{0});
        }
        return Place<Ch>(joined.data(), joined.size());
    }
    // nullptr for an empty blob.
    template <typename T>
    T* Blob(const std::vector<BYTE>& bytes) {
        if (bytes.empty()) return nullptr;
        Align(8);
        BYTE* at = m_base == nullptr ? nullptr : m_base + m_offset;
        if (at != nullptr) std::memcpy(at, bytes.data(), bytes.size());
        m_offset += bytes.size();
        return reinterpret_cast<T*>(at);
    }

private:
    void Align(std::size_t alignment) { m_offset = (m_offset + alignment - 1) / alignment * alignment; }

    template <typename Ch, typename Src>
    Ch* Place(const Src* text, std::size_t count) {
        Align(alignof(Ch));
        Ch* at = m_base == nullptr ? nullptr : reinterpret_cast<Ch*>(m_base + m_offset);
        if (at != nullptr) {
            if (count != 0) std::memcpy(at, text, count * sizeof(Ch));
            at[count] = Ch{0};
        }
        m_offset += (count + 1) * sizeof(Ch);
        return at;
    }

    BYTE* m_base;
    std::size_t m_offset;
};

}  // namespace platform::spooler
