#include "support/Util.h"

#include <algorithm>
#include <climits>
#include <initializer_list>

#include "support/DebugLog.h"
#include "support/FileException.h"
#include "support/MachineInfo.h"

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// atoi without its undefined overflow: a run of digits too long for an int
// saturates.
int LeadingNumber(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    long long value = 0;
    for (; i < text.size() && IsDigit(text[i]); ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > static_cast<long long>(INT_MAX) + 1) value = static_cast<long long>(INT_MAX) + 1;
    }
    if (negative) return value > INT_MAX ? INT_MIN : static_cast<int>(-value);
    return value > INT_MAX ? INT_MAX : static_cast<int>(value);
}

// Fills one of the "%s" templates; every argument is already text.
std::string FillTemplate(std::string_view pattern, std::initializer_list<std::string_view> values) {
    std::string out;
    auto next = values.begin();
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size() && (pattern[i + 1] == 's' || pattern[i + 1] == 'd') &&
            next != values.end()) {
            out += *next++;
            ++i;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

}  // namespace

void Util::Tokenize(std::vector<std::string>& out, std::string_view text, std::string_view delimiters) {
    std::size_t start = 0;
    while (start < text.size()) {
        start = text.find_first_not_of(delimiters, start);
        if (start == std::string_view::npos) break;
        std::size_t end = text.find_first_of(delimiters, start);
        if (end == std::string_view::npos) end = text.size();
        out.emplace_back(text.substr(start, end - start));
        start = end;
    }
}

std::string Util::URLEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size() * 3);
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z') || (byte >= '0' && byte <= '9') ||
            byte == '*') {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0F];
        }
    }
    return out;
}

std::string Util::URLDecode(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '+') {
            out += ' ';
        } else if (c != '%') {
            out += c;
        } else if (i + 2 < text.size()) {
            const int high = HexValue(text[i + 1]);
            const int low = HexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                // Not an escape: no producer of ours writes this, so keep
                // the text rather than invent a byte.
                out += c;
            } else {
                out += static_cast<char>(high * 16 + low);
                i += 2;
            }
        }
        // A "%" among the last two characters is dropped; what follows it
        // is copied as it is by the next rounds.
    }
    return out;
}

void Util::ParseDriverPath(std::string_view path, std::string& environment, std::string& driver,
                           std::string& file) {
    std::vector<std::string> parts;
    Tokenize(parts, path, kSlash);
    bool valid = parts.size() == 3 || parts.size() == 4;
    std::string decodedEnvironment;
    std::string decodedDriver;
    std::string decodedFile;
    if (valid) {
        decodedEnvironment = URLDecode(parts[1]);
        decodedDriver = URLDecode(parts[2]);
        if (parts.size() == 4) decodedFile = URLDecode(parts[3]);
        // An escaped NUL would cut the name short wherever it is used as
        // a C string; no driver, environment or file name holds one.
        const std::string_view nul("\0", 1);
        valid = decodedEnvironment.find(nul) == std::string::npos && decodedDriver.find(nul) == std::string::npos &&
                decodedFile.find(nul) == std::string::npos;
    }
    if (!valid) {
        DebugLog::Write("Util::ParseDriverPath - Not correct format of driver path:", 0);
        DebugLog::Write(path, 0);
        throw FileException(FileException::Cause::BadPath, -1);
    }
    environment = std::move(decodedEnvironment);
    driver = std::move(decodedDriver);
    if (parts.size() == 4) file = std::move(decodedFile);
}

std::string Util::StripServiceType(std::string_view serviceUrl) {
    const std::size_t skip = kDriverServiceType.size() + 1;
    if (serviceUrl.size() < skip) return {};
    return std::string(serviceUrl.substr(skip));
}

void Util::ParseURL(std::string_view url, std::string& scheme, std::string& host, int& port, std::string& rest) {
    const std::size_t separator = url.find("://");
    if (separator == std::string_view::npos) return;
    scheme = std::string(url.substr(0, separator));
    std::string_view remaining = url.substr(separator + 3);
    const std::size_t hostEnd = std::min(remaining.find_first_of(":/"), remaining.size());
    host = std::string(remaining.substr(0, hostEnd));
    remaining.remove_prefix(hostEnd);
    if (!remaining.empty() && remaining.front() == ':') {
        remaining.remove_prefix(1);
        std::size_t digits = 0;
        long value = 0;
        while (digits < remaining.size() && IsDigit(remaining[digits])) {
            if (value <= 65535) value = value * 10 + (remaining[digits] - '0');
            ++digits;
        }
        if (digits > 0 && value <= 65535) port = static_cast<int>(value);
        remaining.remove_prefix(digits);
    }
    rest = std::string(remaining);
}

void Util::ParseDriverServiceURL(std::string_view serviceUrl, std::string& host, WORD& port,
                                 std::string& environment, std::string& driver) {
    const std::string url = StripServiceType(serviceUrl);
    std::string scheme;
    std::string rest;
    int parsedPort = 0;
    ParseURL(url, scheme, host, parsedPort, rest);
    port = static_cast<WORD>(parsedPort & 0xFFFF);
    std::string file;
    ParseDriverPath(rest, environment, driver, file);
}

std::string Util::BuildSearchFilter(std::string_view name, std::string_view environment,
                                    std::string_view makeModel) {
    return FillTemplate(kSearchFilterTemplate, {URLEncode(name), URLEncode(environment), URLEncode(makeModel)});
}

std::string Util::BuildDriverServiceURL(std::string_view address, int port, std::string_view environment,
                                        std::string_view driver) {
    return FillTemplate(kServiceUrlTemplate,
                        {address, std::to_string(port), URLEncode(environment), URLEncode(driver)});
}

std::string Util::BuildAttributeList(std::string_view name, std::string_view environment,
                                     std::string_view makeModel) {
    return FillTemplate(kAttributeTemplate, {URLEncode(name), URLEncode(environment), URLEncode(makeModel)});
}

std::string Util::GetEnvironment() { return EnvironmentOf(MachineInfo::OSType()); }

std::string Util::EnvironmentOf(int osType) {
    switch (osType) {
        case 0: return std::string(kEnvironmentWinNT4);
        case 1: return std::string(kEnvironmentWin95);
        case 2: return std::string(kEnvironmentWin98);
        case 3: return std::string(kEnvironmentWin2000);
        default: return std::string(kEnvironmentUnknown);
    }
}

void Util::SplitIPAddress(std::string_view text, int& part1, int& part2, int& part3, int& part4) {
    int* const parts[3] = {&part1, &part2, &part3};
    for (int* part : parts) {
        const std::size_t dot = text.find('.');
        if (dot == std::string_view::npos) {
            *part = 0;
            continue;
        }
        *part = LeadingNumber(text.substr(0, dot));
        text.remove_prefix(dot + 1);
    }
    part4 = LeadingNumber(text);
}
