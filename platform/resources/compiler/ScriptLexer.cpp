#include "platform/resources/compiler/ScriptLexer.h"

#include "platform/win/TextCodec.h"

namespace platform::resources {

namespace {

bool IsNameStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsNameChar(char c) { return IsNameStart(c) || (c >= '0' && c <= '9'); }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Through UTF-16, so the one UTF-8 encoder of the platform writes the bytes.
void AppendUtf8(std::string& out, std::uint32_t cp) {
    std::u16string units;
    if (cp < 0x10000) {
        units += static_cast<char16_t>(cp);
    } else {
        units += static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
        units += static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
    }
    out += Utf16ToUtf8(units);
}

// Reads a quoted text starting after the opening quote; `pos` ends after
// the closing one.
Result<std::string, std::string> ReadQuoted(std::string_view line, std::size_t& pos) {
    using Error = Unexpected<std::string>;
    std::string text;
    while (pos < line.size()) {
        const char c = line[pos++];
        if (c == '"') return text;
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) {
            return Error("control character inside quotes (write \\t, \\n or \\r)");
        }
        if (c != '\\') {
            text += c;
            continue;
        }
        if (pos >= line.size()) break;
        const char escape = line[pos++];
        switch (escape) {
            case '\\': text += '\\'; break;
            case '"': text += '"'; break;
            case 'n': text += '\n'; break;
            case 't': text += '\t'; break;
            case 'r': text += '\r'; break;
            case 'u':
            case 'U': {
                const std::size_t digits = escape == 'u' ? 4 : 8;
                if (line.size() - pos < digits) return Error(std::string("\\") + escape + " needs " + std::to_string(digits) + " hex digits");
                std::uint32_t cp = 0;
                for (std::size_t i = 0; i < digits; ++i) {
                    const int value = HexValue(line[pos + i]);
                    if (value < 0) return Error(std::string("\\") + escape + " needs " + std::to_string(digits) + " hex digits");
                    cp = (cp << 4) | static_cast<std::uint32_t>(value);
                }
                pos += digits;
                if (cp == 0) return Error("\\u0000: texts cannot hold NUL");
                if ((cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return Error("escape names no character");
                AppendUtf8(text, cp);
                break;
            }
            default:
                return Error(std::string("unknown escape \\") + escape);
        }
    }
    return Error("text is not closed by \"");
}

Result<std::int64_t, std::string> ReadNumber(std::string_view line, std::size_t& pos) {
    using Error = Unexpected<std::string>;
    const std::size_t start = pos;
    const bool negative = line[pos] == '-';
    if (negative) ++pos;
    std::uint64_t base = 10;
    if (line.size() - pos > 2 && line[pos] == '0' && (line[pos + 1] == 'x' || line[pos + 1] == 'X')) {
        base = 16;
        pos += 2;
    }
    std::uint64_t value = 0;
    std::size_t digits = 0;
    while (pos < line.size() && IsNameChar(line[pos])) {
        const int digit = HexValue(line[pos]);
        if (digit < 0 || static_cast<std::uint64_t>(digit) >= base) {
            return Error("bad number " + std::string(line.substr(start, pos + 1 - start)));
        }
        value = value * base + static_cast<std::uint64_t>(digit);
        if (value > 0xFFFFFFFFull) return Error("number too large");
        ++pos;
        ++digits;
    }
    if (digits == 0) return Error("bad number " + std::string(line.substr(start, pos - start)));
    const auto signedValue = static_cast<std::int64_t>(value);
    return negative ? -signedValue : signedValue;
}

}  // namespace

Result<std::vector<Token>, std::string> TokenizeLine(std::string_view line) {
    using Error = Unexpected<std::string>;
    std::vector<Token> tokens;
    std::size_t pos = 0;
    while (pos < line.size()) {
        const char c = line[pos];
        if (c == ' ' || c == '\t' || c == '\r') {
            ++pos;
        } else if (c == '#') {
            break;
        } else if (c == '"') {
            ++pos;
            auto text = ReadQuoted(line, pos);
            if (!text) return Error(text.error());
            tokens.push_back({TokenType::Text, std::move(*text), 0});
        } else if (IsDigit(c) || (c == '-' && pos + 1 < line.size() && IsDigit(line[pos + 1]))) {
            auto number = ReadNumber(line, pos);
            if (!number) return Error(number.error());
            tokens.push_back({TokenType::Number, {}, *number});
        } else if (IsNameStart(c)) {
            const std::size_t start = pos;
            while (pos < line.size() && IsNameChar(line[pos])) ++pos;
            tokens.push_back({TokenType::Name, std::string(line.substr(start, pos - start)), 0});
        } else if (c == '@') {
            ++pos;
            tokens.push_back({TokenType::At, "@", 0});
        } else if (c == '{') {
            ++pos;
            tokens.push_back({TokenType::Open, "{", 0});
        } else if (c == '}') {
            ++pos;
            tokens.push_back({TokenType::Close, "}", 0});
        } else {
            const bool printable = static_cast<unsigned char>(c) >= 0x20 && static_cast<unsigned char>(c) < 0x7F;
            return Error(printable ? std::string("unexpected character '") + c + "'"
                                   : std::string("unexpected character outside quotes"));
        }
    }
    return tokens;
}

}  // namespace platform::resources
