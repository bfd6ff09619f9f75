#include "platform/registry/KeyName.h"

#include <algorithm>

#include "platform/win/Errors.h"
#include "platform/win/TextCodec.h"

namespace platform::registry {
namespace {

bool IsAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// `text` is well-formed UTF-8 here.
LONG Finish(std::string text, std::size_t units, Name& out) {
    if (units > kMaxNameLength) return ERROR_INVALID_PARAMETER;
    out.folded = FoldName(text);
    out.text = std::move(text);
    return ERROR_SUCCESS;
}

template <typename Char, typename Convert>
LONG SplitPath(std::basic_string_view<Char> path, Char separator, std::vector<Name>& out, Convert convert) {
    std::vector<Name> parts;
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find(separator, start);
        if (end == std::basic_string_view<Char>::npos) end = path.size();
        if (end > start) {
            Name part;
            if (const LONG error = convert(path.substr(start, end - start), part); error != ERROR_SUCCESS) {
                return error;
            }
            parts.push_back(std::move(part));
        }
        start = end + 1;
    }
    out = std::move(parts);
    return ERROR_SUCCESS;
}

}  // namespace

std::string FoldName(std::string_view utf8) {
    std::string folded(utf8);
    for (char& c : folded) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return folded;
}

std::size_t Utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte & 0xC0) != 0x80) ++units;        // each lead byte starts a code point
        if ((byte & 0xF8) == 0xF0) ++units;        // four-byte sequences need a surrogate pair
    }
    return units;
}

LONG MakeName(std::string_view utf8, Name& out) {
    // Plain ASCII is by far the common case and needs no round trip.
    if (IsAscii(utf8)) return Finish(std::string(utf8), utf8.size(), out);
    const std::u16string wide = Utf8ToUtf16(utf8);
    return Finish(Utf16ToUtf8(wide), wide.size(), out);
}

LONG MakeName(std::u16string_view utf16, Name& out) { return Finish(Utf16ToUtf8(utf16), utf16.size(), out); }

LONG ParseKeyPath(std::string_view utf8, std::vector<Name>& out) {
    return SplitPath<char>(utf8, '\\', out, [](std::string_view part, Name& name) { return MakeName(part, name); });
}

LONG ParseKeyPath(std::u16string_view utf16, std::vector<Name>& out) {
    return SplitPath<char16_t>(utf16, u'\\', out,
                               [](std::u16string_view part, Name& name) { return MakeName(part, name); });
}

}  // namespace platform::registry
