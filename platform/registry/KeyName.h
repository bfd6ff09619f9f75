#pragma once
// Key and value names as the store keeps them. Callers give names in UTF-8
// or UTF-16; the store holds the text (UTF-8, case preserved) and a folded
// form that lookups and the enumeration order use: ASCII letters in upper
// case, as Windows compares and sorts registry names; other characters
// compare exactly.

#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

namespace platform::registry {

// Longest key name component and value name, in UTF-16 units (Windows
// counts WCHARs). Longer names are refused with ERROR_INVALID_PARAMETER.
inline constexpr std::size_t kMaxNameLength = 255;

struct Name {
    std::string text;    // UTF-8, as given
    std::string folded;  // lookup and sort form
};

std::string FoldName(std::string_view utf8);

// One value name (any character, "\" included). ERROR_INVALID_PARAMETER
// when it is longer than kMaxNameLength. Ill-formed UTF-8 becomes U+FFFD,
// as every conversion of this layer does.
LONG MakeName(std::string_view utf8, Name& out);
LONG MakeName(std::u16string_view utf16, Name& out);

// A key path: "\" separated; empty components are dropped, so a leading,
// trailing or doubled "\" changes nothing. An empty path names the key it
// is taken from.
LONG ParseKeyPath(std::string_view utf8, std::vector<Name>& out);
LONG ParseKeyPath(std::u16string_view utf16, std::vector<Name>& out);

// UTF-16 length of stored (well-formed) UTF-8 text.
std::size_t Utf16Length(std::string_view utf8);

}  // namespace platform::registry
