#include "support/RegistryHelper.h"

#include <algorithm>
#include <optional>

#include "platform/kernel/Kernel.h"
#include "platform/win/NoCase.h"
#include "resources/ResourceIds.h"
#include "support/LanguageString.h"

namespace {

constexpr DWORD kStringBufferBytes = 256;
// A subkey name is at most 255 characters; in UTF-8 one may take three
// bytes each.
constexpr DWORD kNameBufferBytes = 255 * 3 + 1;

// The key path of a call. With the use-root flag the suite key goes in
// front, joined with `separator`; nothing when it is not known yet.
std::optional<std::string> KeyPath(std::string_view key, UseRoot useRoot, std::string_view separator) {
    if (useRoot == UseRoot::No) return std::string(key);
    std::string suiteKey = RegistryHelper::SuiteKey();
    if (suiteKey.empty()) return std::nullopt;
    std::string path = suiteKey + std::string(separator) + std::string(key);
    while (!path.empty() && path.back() == '\\') path.pop_back();
    return path;
}

// Owns one open key.
class OpenKey {
public:
    OpenKey() = default;
    OpenKey(const OpenKey&) = delete;
    OpenKey& operator=(const OpenKey&) = delete;
    ~OpenKey() {
        if (m_key != nullptr) RegCloseKey(m_key);
    }
    bool Open(HKEY hive, const std::string& path, REGSAM access) {
        return RegOpenKeyEx(hive, path.c_str(), 0, access, &m_key) == ERROR_SUCCESS;
    }
    HKEY* Out() { return &m_key; }
    HKEY Get() const { return m_key; }
    HKEY Release() {
        HKEY key = m_key;
        m_key = nullptr;
        return key;
    }

private:
    HKEY m_key = nullptr;
};

int WriteValue(std::string_view key, std::string_view valueName, DWORD type, const BYTE* data, DWORD size,
               HKEY hive, UseRoot useRoot) {
    const auto path = KeyPath(key, useRoot, "");
    if (!path) return RegistryHelper::kWriteFailed;
    OpenKey opened;
    DWORD disposition = 0;
    if (RegCreateKeyEx(hive, path->c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_WRITE, nullptr, opened.Out(),
                       &disposition) != ERROR_SUCCESS) {
        return RegistryHelper::kWriteFailed;
    }
    const std::string name(valueName);
    if (RegSetValueEx(opened.Get(), name.c_str(), 0, type, data, size) != ERROR_SUCCESS) {
        return RegistryHelper::kWriteFailed;
    }
    return disposition == REG_CREATED_NEW_KEY ? RegistryHelper::kWrittenCreated : RegistryHelper::kWrittenExisting;
}

// The subkey at `index`: ERROR_SUCCESS with the name, or the enumeration's
// answer.
LONG SubkeyAt(HKEY key, DWORD index, std::string& name) {
    char buffer[kNameBufferBytes];
    DWORD length = kNameBufferBytes;
    const LONG result = RegEnumKeyEx(key, index, buffer, &length, nullptr, nullptr, nullptr, nullptr);
    if (result == ERROR_SUCCESS) name.assign(buffer, std::min<DWORD>(length, kNameBufferBytes - 1));
    return result;
}

void DeleteSubkeysOf(HKEY hive, const std::string& path) {
    OpenKey opened;
    if (!opened.Open(hive, path, KEY_WRITE | KEY_ENUMERATE_SUB_KEYS)) return;
    std::string name;
    // Each deletion moves the next subkey to index 0.
    while (SubkeyAt(opened.Get(), 0, name) == ERROR_SUCCESS) {
        LONG result = RegDeleteKey(opened.Get(), name.c_str());
        if (result == ERROR_ACCESS_DENIED) {
            DeleteSubkeysOf(hive, path + "\\" + name);
            result = RegDeleteKey(opened.Get(), name.c_str());
        }
        // Any subkey that stays would be found again at index 0 for ever.
        if (result != ERROR_SUCCESS) return;
    }
}

}  // namespace

std::string RegistryHelper::SuiteKey() { return LanguageString(IDS_SUITE_KEY); }

bool RegistryHelper::ReadString(std::string_view key, std::string_view valueName, std::string& text, HKEY hive,
                                UseRoot useRoot) {
    text.clear();
    const auto path = KeyPath(key, useRoot, "");
    if (!path) return false;
    OpenKey opened;
    if (!opened.Open(hive, *path, KEY_READ)) return false;
    BYTE buffer[kStringBufferBytes];
    DWORD size = kStringBufferBytes;
    DWORD type = REG_NONE;
    const std::string name(valueName);
    if (RegQueryValueEx(opened.Get(), name.c_str(), nullptr, &type, buffer, &size) != ERROR_SUCCESS) return false;
    // A value stored without its terminator ends at its size, not at
    // whatever follows in the buffer.
    const std::size_t length = std::min<std::size_t>(size, kStringBufferBytes);
    std::size_t end = 0;
    while (end < length && buffer[end] != 0) ++end;
    text.assign(reinterpret_cast<const char*>(buffer), end);
    return true;
}

int RegistryHelper::WriteString(std::string_view key, std::string_view valueName, std::string_view text, HKEY hive,
                                UseRoot useRoot) {
    std::string data(text);
    return WriteValue(key, valueName, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                      static_cast<DWORD>(data.size() + 1), hive, useRoot);
}

bool RegistryHelper::ReadValue(std::string_view key, std::string_view valueName, std::vector<BYTE>& buffer,
                               DWORD& size, DWORD& type, HKEY hive, UseRoot useRoot) {
    const auto path = KeyPath(key, useRoot, "");
    if (!path) return false;
    OpenKey opened;
    if (!opened.Open(hive, *path, KEY_READ)) return false;
    const std::string name(valueName);
    // The value may grow between the size query and the read: ask again.
    for (int attempt = 0; attempt < 4; ++attempt) {
        DWORD needed = 0;
        DWORD valueType = REG_NONE;
        if (RegQueryValueEx(opened.Get(), name.c_str(), nullptr, &valueType, nullptr, &needed) != ERROR_SUCCESS) {
            return false;
        }
        std::vector<BYTE> data(static_cast<std::size_t>(needed) + 1, 0);
        DWORD got = needed;
        const LONG result = RegQueryValueEx(opened.Get(), name.c_str(), nullptr, &valueType, data.data(), &got);
        if (result == ERROR_MORE_DATA) continue;
        if (result != ERROR_SUCCESS) return false;
        data.resize(static_cast<std::size_t>(got) + 1);
        data[got] = 0;
        buffer = std::move(data);
        size = got;
        type = valueType;
        return true;
    }
    return false;
}

int RegistryHelper::WriteDword(std::string_view key, std::string_view valueName, DWORD number, HKEY hive,
                               UseRoot useRoot) {
    const BYTE data[4] = {static_cast<BYTE>(number), static_cast<BYTE>(number >> 8), static_cast<BYTE>(number >> 16),
                          static_cast<BYTE>(number >> 24)};
    return WriteValue(key, valueName, REG_DWORD, data, sizeof data, hive, useRoot);
}

bool RegistryHelper::ReadDword(std::string_view key, std::string_view valueName, DWORD& number, HKEY hive,
                               UseRoot useRoot) {
    const auto path = KeyPath(key, useRoot, "");
    if (!path) return false;
    OpenKey opened;
    if (!opened.Open(hive, *path, KEY_READ)) return false;
    BYTE data[4] = {0, 0, 0, 0};
    DWORD size = sizeof data;
    DWORD type = REG_NONE;
    const std::string name(valueName);
    if (RegQueryValueEx(opened.Get(), name.c_str(), nullptr, &type, data, &size) != ERROR_SUCCESS) return false;
    // Bytes the value does not have are zero, not left over from the
    // caller's preset.
    DWORD value = 0;
    for (DWORD i = 0; i < std::min<DWORD>(size, 4); ++i) value |= static_cast<DWORD>(data[i]) << (8 * i);
    number = value;
    return true;
}

bool RegistryHelper::DeleteKey(std::string_view key, std::string_view subkeyName, HKEY hive, UseRoot useRoot) {
    // An empty name would delete the key itself.
    if (subkeyName.empty()) return false;
    const auto path = KeyPath(key, useRoot, "");
    if (!path) return false;
    OpenKey opened;
    if (!opened.Open(hive, *path, KEY_WRITE)) return false;
    const std::string name(subkeyName);
    return RegDeleteKey(opened.Get(), name.c_str()) == ERROR_SUCCESS;
}

bool RegistryHelper::DeleteValue(std::string_view key, std::string_view valueName, HKEY hive, UseRoot useRoot) {
    const auto path = KeyPath(key, useRoot, "");
    if (!path) return false;
    OpenKey opened;
    if (!opened.Open(hive, *path, KEY_WRITE)) return false;
    const std::string name(valueName);
    return RegDeleteValue(opened.Get(), name.c_str()) == ERROR_SUCCESS;
}

bool RegistryHelper::DeleteSubkeys(std::string_view key, HKEY hive, UseRoot useRoot) {
    const auto path = KeyPath(key, useRoot, "\\");
    if (path) DeleteSubkeysOf(hive, *path);
    return true;
}

bool RegistryHelper::WaitForChange(std::string_view key, HKEY hive, DWORD timeoutMs, UseRoot useRoot) {
    ChangeWatch watch(key, hive, useRoot);
    return watch.Armed() && watch.Wait(timeoutMs);
}

bool RegistryHelper::DeleteNamedSubkey(std::string_view key, std::string_view subkeyName, HKEY hive) {
    OpenKey opened;
    if (!opened.Open(hive, std::string(key), KEY_WRITE | KEY_ENUMERATE_SUB_KEYS)) return false;
    std::string name;
    for (DWORD index = 0; SubkeyAt(opened.Get(), index, name) == ERROR_SUCCESS; ++index) {
        if (platform::EqualsNoCase(name, subkeyName)) {
            return RegDeleteKey(opened.Get(), name.c_str()) != ERROR_ACCESS_DENIED;
        }
    }
    return false;
}

DWORD RegistryHelper::CountSubkeys(std::string_view key, HKEY hive) {
    OpenKey opened;
    if (!opened.Open(hive, std::string(key), KEY_ENUMERATE_SUB_KEYS)) return 0;
    DWORD count = 0;
    std::string name;
    while (true) {
        const LONG result = SubkeyAt(opened.Get(), count, name);
        // A name too long for the buffer is still a subkey.
        if (result != ERROR_SUCCESS && result != ERROR_MORE_DATA) break;
        ++count;
    }
    return count;
}

RegistryHelper::ChangeWatch::ChangeWatch(std::string_view key, HKEY hive, UseRoot useRoot) {
    const auto path = KeyPath(key, useRoot, "\\");
    if (!path) return;
    OpenKey opened;
    if (!opened.Open(hive, *path, KEY_READ)) return;
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    if (event == nullptr) return;
    // Values only: a change in a subkey or of the subkeys is not asked for.
    if (RegNotifyChangeKeyValue(opened.Get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE) != ERROR_SUCCESS) {
        CloseHandle(event);
        return;
    }
    m_key = opened.Release();
    m_event = event;
}

RegistryHelper::ChangeWatch::~ChangeWatch() {
    // Closing the key ends the notification before its event goes.
    if (m_key != nullptr) RegCloseKey(m_key);
    if (m_event != nullptr) CloseHandle(m_event);
}

bool RegistryHelper::ChangeWatch::Wait(DWORD timeoutMs) {
    return m_event != nullptr && WaitForSingleObject(m_event, timeoutMs) == WAIT_OBJECT_0;
}
