#include "monitor/RegistryKey.h"

#include <cstring>
#include <vector>

namespace velkmon {
namespace {

std::u16string Terminated(std::u16string_view text) { return std::u16string(text); }

}  // namespace

RegistryKey::RegistryKey(std::u16string_view path) : m_path(path) {}

RegistryKey::RegistryKey(const RegistryKey& other) : m_path(other.m_path) {}

RegistryKey::~RegistryKey() { Close(); }

void RegistryKey::Assign(const RegistryKey& other) {
    Close();
    m_path = other.m_path;
}

bool RegistryKey::Open(std::u16string_view subkey) {
    Close();
    if (!subkey.empty()) m_path = m_path.IsEmpty() ? WString(subkey) : m_path + u"\\" + subkey;
    if (m_path.IsEmpty()) return false;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, m_path.Wide(), 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return false;
    m_key = key;
    return true;
}

bool RegistryKey::Create(std::u16string_view subkey) const {
    const WString path = subkey.empty() ? m_path : (m_path.IsEmpty() ? WString(subkey) : m_path + u"\\" + subkey);
    if (path.IsEmpty()) return false;
    HKEY key = nullptr;
    char16_t keyClass[] = u"REG_SZ";
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.Wide(), 0, keyClass, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS,
                        nullptr, &key, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    RegCloseKey(key);
    return true;
}

void RegistryKey::Close() {
    if (m_key != nullptr) RegCloseKey(m_key);
    m_key = nullptr;
}

bool RegistryKey::ReadNumber(std::u16string_view name, DWORD& out) const {
    out = 0;
    if (m_key == nullptr) return false;
    DWORD type = 0;
    DWORD value = 0;
    DWORD size = sizeof(value);
    const auto valueName = Terminated(name);
    if (RegQueryValueExW(m_key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&value), &size) !=
            ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value)) {
        return false;
    }
    out = value;
    return true;
}

bool RegistryKey::WriteNumber(std::u16string_view name, DWORD value) const {
    if (m_key == nullptr) return false;
    const auto valueName = Terminated(name);
    return RegSetValueExW(m_key, valueName.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                          sizeof(value)) == ERROR_SUCCESS;
}

bool RegistryKey::ReadString(std::u16string_view name, WString& out) const {
    out.Empty();
    if (m_key == nullptr) return false;
    const auto valueName = Terminated(name);
    // Size first, then the data; a writer in between makes the read fail
    // with ERROR_MORE_DATA, and the next round takes the new size.
    for (int attempt = 0; attempt < 3; ++attempt) {
        DWORD type = 0;
        DWORD size = 0;
        if (RegQueryValueExW(m_key, valueName.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS) return false;
        if (type != REG_SZ && type != REG_EXPAND_SZ) return false;
        std::vector<BYTE> data(size + sizeof(char16_t));
        DWORD got = size;
        const LONG result = RegQueryValueExW(m_key, valueName.c_str(), nullptr, &type, data.data(), &got);
        if (result == ERROR_MORE_DATA) continue;
        if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
        std::u16string text(got / sizeof(char16_t), u'\0');
        std::memcpy(text.data(), data.data(), text.size() * sizeof(char16_t));
        const auto end = text.find(u'\0');
        if (end != std::u16string::npos) text.resize(end);
        out = WString(std::move(text));
        return true;
    }
    return false;
}

bool RegistryKey::WriteString(std::u16string_view name, std::u16string_view text) const {
    if (m_key == nullptr) return false;
    const auto valueName = Terminated(name);
    const std::u16string data(text);
    return RegSetValueExW(m_key, valueName.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                          static_cast<DWORD>((data.size() + 1) * sizeof(char16_t))) == ERROR_SUCCESS;
}

bool RegistryKey::DeleteValue(std::u16string_view name) const {
    if (m_key == nullptr) return false;
    const auto valueName = Terminated(name);
    return RegDeleteValueW(m_key, valueName.c_str()) == ERROR_SUCCESS;
}

bool RegistryKey::HasValue(std::u16string_view name) const {
    if (m_key == nullptr) return false;
    const auto valueName = Terminated(name);
    DWORD size = 0;
    return RegQueryValueExW(m_key, valueName.c_str(), nullptr, nullptr, nullptr, &size) == ERROR_SUCCESS;
}

bool RegistryKey::EnumSubkey(DWORD index, WString& name) const {
    if (m_key == nullptr) return false;
    char16_t buffer[256];
    DWORD length = 256;
    if (RegEnumKeyExW(m_key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) {
        return false;
    }
    name = WString(std::u16string_view(buffer, length));
    return true;
}

bool RegistryKey::EnumValue(DWORD index, WString& name, int& number) const {
    if (m_key == nullptr) return false;
    char16_t buffer[256];
    DWORD length = 256;
    DWORD type = 0;
    BYTE data[8] = {};
    DWORD size = sizeof(data);
    if (RegEnumValueW(m_key, index, buffer, &length, nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
    if (type == REG_DWORD && size >= 1) {
        number = data[0];
    } else if (type == REG_SZ && size >= sizeof(char16_t)) {
        char16_t first = 0;
        std::memcpy(&first, data, sizeof(first));
        number = first - u'0';
    } else {
        return false;
    }
    name = WString(std::u16string_view(buffer, length));
    return true;
}

bool RegistryKey::DeleteSubkey(std::u16string_view name) const {
    if (m_key == nullptr || name.empty()) return false;
    {
        RegistryKey child(*this);
        if (child.Open(name)) {
            WString grandchild;
            while (child.EnumSubkey(0, grandchild)) {
                if (!child.DeleteSubkey(grandchild)) break;
            }
        }
    }
    const auto subkey = Terminated(name);
    return RegDeleteKeyW(m_key, subkey.c_str()) == ERROR_SUCCESS;
}

}  // namespace velkmon
