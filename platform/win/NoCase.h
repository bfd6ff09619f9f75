#pragma once
// ASCII case-insensitive comparison, as Windows applies it to registry, ini,
// file and SLP attribute names. Non-ASCII bytes compare exactly.

#include <cstddef>
#include <string>
#include <string_view>

namespace platform {

char ToLowerAscii(char c);
std::string ToLowerAscii(std::string_view text);
std::string ToUpperAscii(std::string_view text);
char16_t ToLowerAscii(char16_t c);

bool EqualsNoCase(std::string_view a, std::string_view b);
bool EqualsNoCase(std::u16string_view a, std::u16string_view b);
// <0, 0, >0 like _stricmp.
int CompareNoCase(std::string_view a, std::string_view b);
bool StartsWithNoCase(std::string_view text, std::string_view prefix);
// Position of the first match at or after `from`, or npos.
std::size_t FindNoCase(std::string_view text, std::string_view needle, std::size_t from = 0);

// For ordered containers keyed by name.
struct LessNoCase {
    using is_transparent = void;
    bool operator()(std::string_view a, std::string_view b) const { return CompareNoCase(a, b) < 0; }
};

}  // namespace platform
