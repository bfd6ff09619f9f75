#include "monitor/WString.h"

#include <algorithm>

#include "platform/win/NoCase.h"
#include "platform/win/TextCodec.h"

namespace velkmon {

WString::WString(const char16_t* text) : m_text(text != nullptr ? text : u"") {}
WString::WString(std::u16string_view text) : m_text(text) {}
WString::WString(std::u16string text) : m_text(std::move(text)) {}

WString WString::FromNarrow(std::string_view utf8) {
    if (!platform::IsValidUtf8(utf8)) return {};
    return WString(platform::Utf8ToUtf16(utf8));
}

WString WString::FromInteger(std::int64_t value, int radix) {
    if (radix < 2 || radix > 36) radix = 10;
    const bool negative = value < 0;
    // Work on the magnitude as unsigned, so the smallest value has one too.
    std::uint64_t magnitude = negative ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
    std::u16string digits;
    do {
        const auto digit = static_cast<int>(magnitude % static_cast<std::uint64_t>(radix));
        digits.push_back(static_cast<char16_t>(digit < 10 ? u'0' + digit : u'a' + digit - 10));
        magnitude /= static_cast<std::uint64_t>(radix);
    } while (magnitude != 0);
    if (negative) digits.push_back(u'-');
    std::reverse(digits.begin(), digits.end());
    return WString(std::move(digits));
}

WString WString::LoadString(HMODULE module, UINT id) {
    if (module == nullptr) return {};
    char16_t buffer[256];
    const int length = LoadStringW(module, id, buffer, 256);
    if (length <= 0) return {};
    return WString(std::u16string_view(buffer, static_cast<std::size_t>(length)));
}

WString& WString::Append(std::u16string_view text) {
    m_text.append(text);
    return *this;
}

WString WString::operator+(std::u16string_view text) const {
    WString joined(*this);
    joined.Append(text);
    return joined;
}

WString WString::operator+(std::int64_t number) const { return *this + FromInteger(number); }

bool WString::StartsWith(std::u16string_view text) const { return std::u16string_view(m_text).starts_with(text); }

bool WString::Contains(std::u16string_view text) const { return m_text.find(text) != std::u16string::npos; }

WString WString::Before(std::u16string_view separator) const {
    const auto at = m_text.find(separator);
    return at == std::u16string::npos ? *this : WString(m_text.substr(0, at));
}

WString WString::After(std::u16string_view separator) const {
    const auto at = m_text.find(separator);
    return at == std::u16string::npos ? WString() : WString(m_text.substr(at + separator.size()));
}

WString WString::BeforeLast(std::u16string_view separator) const {
    const auto at = m_text.rfind(separator);
    return at == std::u16string::npos ? *this : WString(m_text.substr(0, at));
}

WString WString::AfterLast(std::u16string_view separator) const {
    const auto at = m_text.rfind(separator);
    return at == std::u16string::npos ? WString() : WString(m_text.substr(at + separator.size()));
}

WString WString::Left(std::size_t count) const { return WString(m_text.substr(0, std::min(count, m_text.size()))); }

WString WString::TrimLeft() const {
    const auto first = m_text.find_first_not_of(u' ');
    return first == std::u16string::npos ? WString() : WString(m_text.substr(first));
}

WString WString::Trim() const {
    const auto first = m_text.find_first_not_of(u' ');
    if (first == std::u16string::npos) return {};
    const auto last = m_text.find_last_not_of(u' ');
    return WString(m_text.substr(first, last - first + 1));
}

std::string WString::Narrow() const { return platform::Utf16ToUtf8(m_text); }

std::string WString::Ansi() const { return platform::Utf16ToAnsi(m_text); }

bool SameName(std::u16string_view a, std::u16string_view b) { return platform::EqualsNoCase(a, b); }

}  // namespace velkmon
