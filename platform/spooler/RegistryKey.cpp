#include "platform/spooler/RegistryKey.h"

#include <cstring>
#include <utility>

namespace platform::spooler {

RegistryKey::RegistryKey(RegistryKey&& other) noexcept : m_key(std::exchange(other.m_key, nullptr)) {}

RegistryKey& RegistryKey::operator=(RegistryKey&& other) noexcept {
    if (this != &other) {
        if (m_key != nullptr) RegCloseKey(m_key);
        m_key = std::exchange(other.m_key, nullptr);
    }
    return *this;
}

RegistryKey::~RegistryKey() {
    if (m_key != nullptr) RegCloseKey(m_key);
}

LONG RegistryKey::Open(const std::string& path, REGSAM access, RegistryKey& key) {
    HKEY opened = nullptr;
    const LONG error = RegOpenKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, access, &opened);
    if (error != ERROR_SUCCESS) return error;
    key = RegistryKey();
    key.m_key = opened;
    return ERROR_SUCCESS;
}

LONG RegistryKey::Create(const std::string& path, RegistryKey& key) {
    HKEY created = nullptr;
    const LONG error = RegCreateKeyEx(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                      KEY_ALL_ACCESS, nullptr, &created, nullptr);
    if (error != ERROR_SUCCESS) return error;
    key = RegistryKey();
    key.m_key = created;
    return ERROR_SUCCESS;
}

LONG RegistryKey::DeleteTree(const std::string& path) {
    RegistryKey key;
    const LONG opened = Open(path, KEY_ALL_ACCESS, key);
    if (opened == static_cast<LONG>(ERROR_FILE_NOT_FOUND)) return ERROR_SUCCESS;
    if (opened != ERROR_SUCCESS) return opened;
    for (const std::string& child : key.SubKeys()) {
        if (const LONG error = DeleteTree(path + "\\" + child); error != ERROR_SUCCESS) return error;
    }
    key = RegistryKey();
    const LONG error = RegDeleteKey(HKEY_LOCAL_MACHINE, path.c_str());
    return error == static_cast<LONG>(ERROR_FILE_NOT_FOUND) ? static_cast<LONG>(ERROR_SUCCESS) : error;
}

LONG RegistryKey::WriteString(const char* name, std::string_view value) const {
    const std::string text(value);
    return RegSetValueEx(m_key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
}

LONG RegistryKey::WriteDword(const char* name, DWORD value) const {
    return RegSetValueEx(m_key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

LONG RegistryKey::WriteBinary(const char* name, const std::vector<BYTE>& value) const {
    static const BYTE kNothing = 0;
    return RegSetValueEx(m_key, name, 0, REG_BINARY, value.empty() ? &kNothing : value.data(),
                         static_cast<DWORD>(value.size()));
}

LONG RegistryKey::WriteMultiString(const char* name, const std::vector<std::string>& values) const {
    std::string joined;
    for (const std::string& value : values) {
        joined += value;
        joined.push_back('\0');
    }
    joined.push_back('\0');
    return RegSetValueEx(m_key, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(joined.data()),
                         static_cast<DWORD>(joined.size()));
}

bool RegistryKey::ReadRaw(const char* name, DWORD expectedType, std::vector<BYTE>& out) const {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueEx(m_key, name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != expectedType) {
        return false;
    }
    std::vector<BYTE> data(size);
    if (RegQueryValueEx(m_key, name, nullptr, &type, data.data(), &size) != ERROR_SUCCESS) return false;
    data.resize(size);
    out = std::move(data);
    return true;
}

bool RegistryKey::ReadString(const char* name, std::string& out) const {
    std::vector<BYTE> data;
    if (!ReadRaw(name, REG_SZ, data)) return false;
    std::string text(reinterpret_cast<const char*>(data.data()), data.size());
    if (const auto end = text.find('\0'); end != std::string::npos) text.resize(end);
    out = std::move(text);
    return true;
}

bool RegistryKey::ReadDword(const char* name, DWORD& out) const {
    std::vector<BYTE> data;
    if (!ReadRaw(name, REG_DWORD, data) || data.size() != sizeof(DWORD)) return false;
    std::memcpy(&out, data.data(), sizeof(DWORD));
    return true;
}

bool RegistryKey::ReadBinary(const char* name, std::vector<BYTE>& out) const { return ReadRaw(name, REG_BINARY, out); }

bool RegistryKey::ReadMultiString(const char* name, std::vector<std::string>& out) const {
    std::vector<BYTE> data;
    if (!ReadRaw(name, REG_MULTI_SZ, data)) return false;
    std::vector<std::string> values;
    std::string current;
    for (const BYTE byte : data) {
        if (byte != 0) {
            current.push_back(static_cast<char>(byte));
            continue;
        }
        if (current.empty()) break;
        values.push_back(std::move(current));
        current.clear();
    }
    if (!current.empty()) values.push_back(std::move(current));
    out = std::move(values);
    return true;
}

std::vector<std::string> RegistryKey::SubKeys() const {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[1024];
        DWORD length = sizeof(name);
        if (RegEnumKeyEx(m_key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}

}  // namespace platform::spooler
