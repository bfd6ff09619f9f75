#pragma once
// Conversions between the system's three encodings: narrow strings are UTF-8,
// wide strings UTF-16 (char16_t), and the "ANSI code page" that Windows would
// use on the wire is CP1252.

#include <string>
#include <string_view>

namespace platform {

// Ill-formed input (a lone surrogate, a bad UTF-8 sequence) becomes U+FFFD,
// so a conversion never fails and never reads past its input.
std::u16string Utf8ToUtf16(std::string_view utf8);
std::string Utf16ToUtf8(std::u16string_view utf16);

// True when `text` is well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view text);

// CP1252 as WideCharToMultiByte does it with the default character: each
// character that CP1252 cannot hold becomes "?".
std::string Utf16ToAnsi(std::u16string_view utf16);
std::string Utf8ToAnsi(std::string_view utf8);
// Every CP1252 byte maps to a character; the five unassigned bytes map to
// the C1 controls, as Windows' table does.
std::u16string AnsiToUtf16(std::string_view ansi);
std::string AnsiToUtf8(std::string_view ansi);

}  // namespace platform
