#include "platform/registry/ValueData.h"

#include <string>

#include "platform/registry/Registry.h"
#include "platform/win/TextCodec.h"

namespace platform::registry {

bool IsStringType(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

Bytes EncodeUtf16Le(std::u16string_view text) {
    Bytes out;
    out.reserve(text.size() * 2);
    for (const char16_t unit : text) {
        out.push_back(static_cast<BYTE>(unit & 0xFF));
        out.push_back(static_cast<BYTE>(unit >> 8));
    }
    return out;
}

std::u16string DecodeUtf16Le(std::span<const BYTE> bytes) {
    std::u16string out;
    out.reserve(bytes.size() / 2);
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        out.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
    }
    return out;
}

Bytes NarrowToStored(DWORD type, std::span<const BYTE> data) {
    if (!IsStringType(type)) return Bytes(data.begin(), data.end());
    const std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
    return EncodeUtf16Le(Utf8ToUtf16(text));
}

Bytes StoredToNarrow(DWORD type, std::span<const BYTE> stored) {
    if (!IsStringType(type)) return Bytes(stored.begin(), stored.end());
    const std::string text = Utf16ToUtf8(DecodeUtf16Le(stored));
    return Bytes(text.begin(), text.end());
}

DWORD NarrowSize(DWORD type, std::span<const BYTE> stored) {
    if (!IsStringType(type)) return static_cast<DWORD>(stored.size());
    return static_cast<DWORD>(Utf16ToUtf8(DecodeUtf16Le(stored)).size());
}

}  // namespace platform::registry
