#pragma once
// The monitor's wide string: UTF-16 text with the few operations the
// monitor's classes rely on (cutting port names at a separator, trimming
// dialog fields, building log lines). Comparisons are exact, unit by unit;
// port identity, which is case-insensitive, uses SameName() instead.
// Running out of memory raises std::bad_alloc, which the exports and the
// worker threads report as the monitor's memory failure.

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/resources/ResourceBundle.h"
#include "platform/win/Types.h"

namespace velkmon {

class WString {
public:
    WString() = default;
    WString(const char16_t* text);  // NOLINT: implicit, as the monitor writes literals
    WString(std::u16string_view text);  // NOLINT
    WString(std::u16string text);  // NOLINT
    // Narrow text is UTF-8; text that is not well-formed UTF-8 gives the
    // empty string.
    static WString FromNarrow(std::string_view utf8);
    // Digits of `value` in `radix` (2 to 36), with a "-" for negatives.
    static WString FromInteger(std::int64_t value, int radix = 10);
    // String `id` of `module`, at most 255 characters; empty when the
    // module is null or has no such string (a null module is never taken as
    // the process's resource module: the monitor has bundles of its own).
    static WString LoadString(HMODULE module, UINT id);

    WString& Append(std::u16string_view text);
    WString operator+(std::u16string_view text) const;
    WString operator+(std::int64_t number) const;
    bool operator==(const WString& other) const = default;

    bool StartsWith(std::u16string_view text) const;
    bool Contains(std::u16string_view text) const;
    // Text before and after the first occurrence of `separator`; without
    // it, Before is the whole text and After the empty string.
    WString Before(std::u16string_view separator) const;
    WString After(std::u16string_view separator) const;
    // The same cut at the last occurrence.
    WString BeforeLast(std::u16string_view separator) const;
    WString AfterLast(std::u16string_view separator) const;
    WString Left(std::size_t count) const;
    // Blanks are space characters only.
    WString TrimLeft() const;
    WString Trim() const;

    bool IsEmpty() const { return m_text.empty(); }
    void Empty() { m_text.clear(); }
    std::size_t Length() const { return m_text.size(); }

    // UTF-8, the system's narrow text (log lines, host names).
    std::string Narrow() const;
    // CP1252, for texts that go on the wire as a Windows client sends them.
    std::string Ansi() const;
    const char16_t* Wide() const { return m_text.c_str(); }
    const std::u16string& Text() const { return m_text; }
    operator std::u16string_view() const { return m_text; }  // NOLINT

private:
    std::u16string m_text;
};

inline WString operator+(const char16_t* left, const WString& right) { return WString(left) + right; }

// Port names identify ports without regard to ASCII case, as registry key
// names and the spooler's port names do.
bool SameName(std::u16string_view a, std::u16string_view b);

}  // namespace velkmon
