#include "platform/registry/tool/RegFile.h"

#include <cstdio>

#include "platform/registry/KeyName.h"
#include "platform/win/NoCase.h"
#include "platform/win/TextCodec.h"

namespace platform::registry::tool {
namespace {

constexpr std::string_view kHeader = "Windows Registry Editor Version 5.00";
constexpr std::string_view kOldHeader = "REGEDIT4";
constexpr std::size_t kLineWidth = 80;  // hex data wraps before this column, as the Windows tools wrap it

// ---- writing ----

std::string Quote(std::string_view text) {
    std::string out = "\"";
    for (const char c : text) {
        if (c == '\\' || c == '"') out += '\\';
        out += c;
    }
    return out + "\"";
}

// A string value that the quoted form can carry exactly: one NUL at the end
// and none before it, no line breaks.
bool QuotedFormFits(const Bytes& stored) {
    const std::u16string text = DecodeUtf16Le(stored);
    if (stored.size() % 2 != 0 || text.empty() || text.back() != u'\0') return false;
    const std::u16string_view body(text.data(), text.size() - 1);
    return body.find_first_of(std::u16string_view(u"\0\r\n", 3)) == std::u16string_view::npos;
}

void AppendHex(std::string& out, std::size_t lineStart, const Bytes& data) {
    static const char kDigits[] = "0123456789abcdef";
    for (std::size_t i = 0; i < data.size(); ++i) {
        std::string item{kDigits[data[i] >> 4], kDigits[data[i] & 0x0F]};
        if (i + 1 < data.size()) item += ',';
        if (i > 0 && out.size() - lineStart + item.size() + 1 > kLineWidth - 1) {
            out += "\\\r\n  ";
            lineStart = out.size() - 2;
        }
        out += item;
    }
}

std::string ValueLine(const std::string& name, DWORD type, const Bytes& data) {
    std::string line = name.empty() ? "@=" : Quote(name) + "=";
    if (type == REG_SZ && QuotedFormFits(data)) {
        std::u16string text = DecodeUtf16Le(data);
        text.pop_back();
        return line + Quote(Utf16ToUtf8(text));
    }
    if (type == REG_DWORD && data.size() == 4) {
        char number[16];
        std::snprintf(number, sizeof(number), "dword:%08x",
                      static_cast<unsigned>(data[0] | (data[1] << 8) | (data[2] << 16) | (data[3] << 24)));
        return line + number;
    }
    if (type == REG_BINARY) {
        line += "hex:";
    } else {
        char prefix[24];
        std::snprintf(prefix, sizeof(prefix), "hex(%x):", static_cast<unsigned>(type));
        line += prefix;
    }
    AppendHex(line, 0, data);
    return line;
}

LONG ExportKey(HKEY key, const std::string& keyName, std::string& out) {
    out += "[" + keyName + "]\r\n";
    for (DWORD index = 0;; ++index) {
        char16_t name[kMaxNameLength + 1];
        DWORD nameLength = kMaxNameLength + 1;
        DWORD type = 0;
        DWORD size = 0;
        LONG result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, nullptr, &size);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) return result;
        Bytes data(size);
        nameLength = kMaxNameLength + 1;
        result = RegEnumValueW(key, index, name, &nameLength, nullptr, &type, data.data(), &size);
        if (result != ERROR_SUCCESS) return result;  // ERROR_MORE_DATA: it changed under us; the export fails
        data.resize(size);
        out += ValueLine(Utf16ToUtf8(std::u16string_view(name, nameLength)), type, data) + "\r\n";
    }
    out += "\r\n";
    for (DWORD index = 0;; ++index) {
        char16_t name[kMaxNameLength + 1];
        DWORD nameLength = kMaxNameLength + 1;
        LONG result = RegEnumKeyExW(key, index, name, &nameLength, nullptr, nullptr, nullptr, nullptr);
        if (result == ERROR_NO_MORE_ITEMS) break;
        if (result != ERROR_SUCCESS) return result;
        HKEY sub = nullptr;
        result = RegOpenKeyExW(key, std::u16string(name, nameLength).c_str(), 0, KEY_READ, &sub);
        if (result != ERROR_SUCCESS) return result;
        result = ExportKey(sub, keyName + "\\" + Utf16ToUtf8(std::u16string_view(name, nameLength)), out);
        RegCloseKey(sub);
        if (result != ERROR_SUCCESS) return result;
    }
    return ERROR_SUCCESS;
}

// ---- reading ----

std::string_view TrimLeft(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    return text;
}

std::string_view TrimRight(std::string_view text) {
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

bool DecodeText(std::string_view file, std::string& text) {
    if (file.size() >= 2 && static_cast<unsigned char>(file[0]) == 0xFF && static_cast<unsigned char>(file[1]) == 0xFE) {
        const std::span<const BYTE> body(reinterpret_cast<const BYTE*>(file.data()) + 2, file.size() - 2);
        text = Utf16ToUtf8(DecodeUtf16Le(body));
        return true;
    }
    if (file.size() >= 3 && file.substr(0, 3) == "\xEF\xBB\xBF") file.remove_prefix(3);
    if (file.find('\0') != std::string_view::npos) return false;  // UTF-16 without its mark, or not text
    text = IsValidUtf8(file) ? std::string(file) : AnsiToUtf8(file);
    return true;
}

// A quoted string at the start of `text`; `rest` is what follows it.
bool ParseQuoted(std::string_view text, std::string& out, std::string_view& rest) {
    if (text.empty() || text.front() != '"') return false;
    out.clear();
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '"') {
            rest = text.substr(i + 1);
            return true;
        }
        if (c == '\\' && i + 1 < text.size() && (text[i + 1] == '\\' || text[i + 1] == '"')) {
            out += text[++i];
        } else {
            out += c;
        }
    }
    return false;
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool ParseHexNumber(std::string_view text, std::size_t maxDigits, std::uint64_t& value) {
    if (text.empty() || text.size() > maxDigits) return false;
    value = 0;
    for (const char c : text) {
        const int digit = HexDigit(c);
        if (digit < 0) return false;
        value = (value << 4) | static_cast<std::uint64_t>(digit);
    }
    return true;
}

bool ParseHexBytes(std::string_view text, Bytes& out) {
    out.clear();
    std::string_view rest = TrimRight(TrimLeft(text));
    if (rest.empty()) return true;
    while (true) {
        const std::size_t comma = rest.find(',');
        const std::string_view item = TrimRight(TrimLeft(rest.substr(0, comma)));
        std::uint64_t value = 0;
        if (!ParseHexNumber(item, 2, value)) return false;
        out.push_back(static_cast<BYTE>(value));
        if (comma == std::string_view::npos) return true;
        rest = rest.substr(comma + 1);
    }
}

bool CheckKeyPath(std::string_view path) {
    const std::size_t slash = path.find('\\');
    const std::string_view root = path.substr(0, slash);
    for (const char* known : {"HKEY_LOCAL_MACHINE", "HKLM", "HKEY_CURRENT_USER", "HKCU", "HKEY_CLASSES_ROOT", "HKCR"}) {
        if (EqualsNoCase(root, known)) {
            std::vector<Name> parts;
            return ParseKeyPath(slash == std::string_view::npos ? std::string_view() : path.substr(slash + 1),
                                parts) == ERROR_SUCCESS;
        }
    }
    return false;
}

class Parser {
public:
    // `header`: the index of the header line; the entries follow it.
    Parser(std::vector<std::string> lines, std::size_t header, bool ansi)
        : m_lines(std::move(lines)), m_header(header), m_ansi(ansi) {}

    bool Run(std::vector<RegFileEntry>& entries, std::string& error) {
        bool haveKey = false;
        for (m_index = m_header + 1; m_index < m_lines.size(); ++m_index) {
            const std::string_view line = TrimRight(TrimLeft(m_lines[m_index]));
            if (line.empty() || line.front() == ';') continue;
            RegFileEntry entry;
            entry.line = static_cast<int>(m_index) + 1;
            if (line.front() == '[') {
                const std::size_t close = line.rfind(']');
                if (close == std::string_view::npos) return Fail("a key line without its \"]\"", error);
                std::string_view path = line.substr(1, close - 1);
                entry.kind = RegFileEntry::Kind::Key;
                if (!path.empty() && path.front() == '-') {
                    entry.kind = RegFileEntry::Kind::DeleteKey;
                    path.remove_prefix(1);
                }
                if (!CheckKeyPath(path)) return Fail("not a key of this registry: " + std::string(path), error);
                entry.key = std::string(path);
                haveKey = entry.kind == RegFileEntry::Kind::Key;
            } else if (line.front() == '@' || line.front() == '"') {
                if (!haveKey) return Fail("a value outside any key", error);
                if (!ParseValue(line, entry, error)) return false;
            } else {
                return Fail("not a key, value or comment", error);
            }
            entries.push_back(std::move(entry));
        }
        return true;
    }

private:
    bool Fail(const std::string& what, std::string& error) const {
        error = "line " + std::to_string(m_index + 1) + ": " + what;
        return false;
    }

    bool ParseValue(std::string_view line, RegFileEntry& entry, std::string& error) {
        std::string_view rest;
        if (line.front() == '@') {
            rest = line.substr(1);
        } else if (!ParseQuoted(line, entry.name, rest)) {
            return Fail("a value name without its closing quote", error);
        }
        Name checked;
        if (MakeName(entry.name, checked) != ERROR_SUCCESS) return Fail("a value name of over 255 characters", error);
        rest = TrimLeft(rest);
        if (rest.empty() || rest.front() != '=') return Fail("no \"=\" after the value name", error);
        rest = TrimLeft(rest.substr(1));
        entry.kind = RegFileEntry::Kind::Value;
        if (rest == "-") {
            entry.kind = RegFileEntry::Kind::DeleteValue;
            return true;
        }
        if (!rest.empty() && rest.front() == '"') {
            std::string text;
            std::string_view after;
            if (!ParseQuoted(rest, text, after) || !TrimLeft(after).empty()) return Fail("a bad string", error);
            entry.type = REG_SZ;
            entry.data = EncodeUtf16Le(Utf8ToUtf16(text + '\0'));
            return true;
        }
        if (StartsWithNoCase(rest, "dword:")) {
            std::uint64_t value = 0;
            if (!ParseHexNumber(rest.substr(6), 8, value)) return Fail("a bad dword", error);
            entry.type = REG_DWORD;
            entry.data = {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8), static_cast<BYTE>(value >> 16),
                          static_cast<BYTE>(value >> 24)};
            return true;
        }
        if (StartsWithNoCase(rest, "hex")) return ParseHexValue(rest.substr(3), entry, error);
        return Fail("data of an unknown form", error);
    }

    bool ParseHexValue(std::string_view afterHex, RegFileEntry& entry, std::string& error) {
        entry.type = REG_BINARY;
        if (!afterHex.empty() && afterHex.front() == '(') {
            const std::size_t close = afterHex.find(')');
            std::uint64_t type = 0;
            if (close == std::string_view::npos || !ParseHexNumber(afterHex.substr(1, close - 1), 8, type)) {
                return Fail("a bad hex(type)", error);
            }
            entry.type = static_cast<DWORD>(type);
            afterHex = afterHex.substr(close + 1);
        }
        if (afterHex.empty() || afterHex.front() != ':') return Fail("no \":\" after hex", error);
        // The data may run on over lines that end in "\"; errors name the first.
        const std::size_t first = m_index;
        std::string data(afterHex.substr(1));
        while (!TrimRight(data).empty() && TrimRight(data).back() == '\\') {
            data.resize(TrimRight(data).size() - 1);
            if (m_index + 1 >= m_lines.size()) return Fail("hex data continued past the end", error);
            data += TrimRight(TrimLeft(m_lines[++m_index]));
        }
        if (!ParseHexBytes(data, entry.data)) {
            m_index = first;
            return Fail("bad hex data", error);
        }
        // Older files give string types in the ANSI code page.
        if (m_ansi && IsStringType(entry.type)) {
            const std::string ansi(entry.data.begin(), entry.data.end());
            entry.data = EncodeUtf16Le(AnsiToUtf16(ansi));
        }
        return true;
    }

    std::vector<std::string> m_lines;
    std::size_t m_header;
    bool m_ansi;
    std::size_t m_index = 0;
};

}  // namespace

LONG ExportRegFile(HKEY key, const std::string& keyName, std::string& file) {
    std::string text = std::string(kHeader) + "\r\n\r\n";
    if (const LONG result = ExportKey(key, keyName, text); result != ERROR_SUCCESS) return result;
    const Bytes encoded = EncodeUtf16Le(Utf8ToUtf16(text));
    file = "\xFF\xFE";
    file.append(encoded.begin(), encoded.end());
    return ERROR_SUCCESS;
}

bool ParseRegFile(std::string_view file, std::vector<RegFileEntry>& entries, std::string& error) {
    if (file.size() > kMaxRegFileSize) {
        error = "the file is larger than " + std::to_string(kMaxRegFileSize) + " bytes";
        return false;
    }
    std::string text;
    if (!DecodeText(file, text)) {
        error = "not a text file";
        return false;
    }
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) end = text.size();
        lines.emplace_back(TrimRight(std::string_view(text).substr(start, end - start)));
        start = end + 1;
    }
    std::size_t header = 0;
    while (header < lines.size() && TrimLeft(lines[header]).empty()) ++header;
    if (header == lines.size() || (lines[header] != kHeader && lines[header] != kOldHeader)) {
        error = "line " + std::to_string(header < lines.size() ? header + 1 : 1) + ": not a registry file (no \"" + std::string(kHeader) + "\")";
        return false;
    }
    const bool ansi = lines[header] == kOldHeader;
    std::vector<RegFileEntry> parsed;
    Parser parser(std::move(lines), header, ansi);
    if (!parser.Run(parsed, error)) return false;
    entries = std::move(parsed);
    return true;
}

}  // namespace platform::registry::tool
