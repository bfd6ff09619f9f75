#include "discovery/fenmark/AttributeList.h"

#include "platform/win/NoCase.h"
#include "platform/win/TextCodec.h"

namespace fenmark {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

void AddPiece(std::string_view piece, std::vector<Attribute>& out) {
    if (piece.empty()) return;
    if (piece.find('=') == std::string_view::npos) {
        out.push_back({std::string(piece), {}});
        return;
    }
    if (piece.size() < 2 || piece.front() != '(' || piece.back() != ')') return;
    const std::string_view inner = piece.substr(1, piece.size() - 2);
    const auto equals = inner.find('=');
    if (equals == std::string_view::npos) return;
    out.push_back({std::string(inner.substr(0, equals)), std::string(inner.substr(equals + 1))});
}

}  // namespace

std::vector<Attribute> ParseAttributeList(std::string_view list) {
    std::vector<Attribute> attributes;
    int depth = 0;
    std::size_t start = 0;
    for (std::size_t i = 0; i < list.size(); ++i) {
        if (list[i] == '(') {
            ++depth;
        } else if (list[i] == ')') {
            // A stray ")" must not leave the count below zero, or every
            // comma after it would count as inside a value.
            if (depth > 0) --depth;
        } else if (list[i] == ',' && depth == 0) {
            AddPiece(list.substr(start, i - start), attributes);
            start = i + 1;
        }
    }
    AddPiece(list.substr(start), attributes);
    return attributes;
}

const Attribute* FindAttribute(const std::vector<Attribute>& attributes, std::string_view name) {
    for (const auto& attribute : attributes) {
        if (platform::EqualsNoCase(attribute.name, name)) return &attribute;
    }
    return nullptr;
}

std::string DecodeValue(std::string_view raw) {
    std::string bytes;
    bytes.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
        if (raw[i] != '\\') {
            bytes += raw[i];
            continue;
        }
        if (i + 2 >= raw.size()) return {};  // fewer than two characters follow
        const int high = HexDigit(raw[i + 1]);
        const int low = HexDigit(raw[i + 2]);
        if (high < 0 || low < 0) return {};
        bytes += static_cast<char>(high << 4 | low);
        i += 2;
    }
    return ValidUtf8OrEmpty(bytes);
}

std::string ValidUtf8OrEmpty(std::string_view text) {
    return platform::IsValidUtf8(text) ? std::string(text) : std::string();
}

}  // namespace fenmark
