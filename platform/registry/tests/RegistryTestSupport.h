#pragma once
// Shared pieces of the registry tests: a fixture with its own machine root
// and a scratch key under HKCU, and small helpers that fail the test on an
// unexpected error.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/registry/Registry.h"
#include "platform/testing/ScratchRoot.h"

namespace platform::registry::testing {

// Owns one open key.
class ScopedKey {
public:
    ScopedKey() = default;
    explicit ScopedKey(HKEY key) : m_key(key) {}
    ~ScopedKey() { Reset(); }
    ScopedKey(const ScopedKey&) = delete;
    ScopedKey& operator=(const ScopedKey&) = delete;
    HKEY Get() const { return m_key; }
    PHKEY Out() {
        Reset();
        return &m_key;
    }
    HKEY Release() {
        const HKEY key = m_key;
        m_key = nullptr;
        return key;
    }
    void Reset() {
        if (m_key != nullptr) RegCloseKey(m_key);
        m_key = nullptr;
    }

private:
    HKEY m_key = nullptr;
};

// An auto-reset event, closed at the end.
class Event {
public:
    Event() : m_handle(CreateEvent(nullptr, FALSE, FALSE, nullptr)) {}
    ~Event() { CloseHandle(m_handle); }
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;
    HANDLE Get() const { return m_handle; }
    bool Fired(DWORD timeout) const { return WaitForSingleObject(m_handle, timeout) == WAIT_OBJECT_0; }

private:
    HANDLE m_handle;
};

inline LONG CreateKey(HKEY parent, const std::string& path, ScopedKey& key, REGSAM access = KEY_ALL_ACCESS,
                      DWORD* disposition = nullptr) {
    return RegCreateKeyEx(parent, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, access, nullptr, key.Out(),
                          disposition);
}

inline LONG OpenKey(HKEY parent, const std::string& path, ScopedKey& key, REGSAM access = KEY_ALL_ACCESS) {
    return RegOpenKeyEx(parent, path.c_str(), 0, access, key.Out());
}

inline LONG SetDword(HKEY key, const std::string& name, DWORD value) {
    return RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

inline LONG SetString(HKEY key, const std::string& name, const std::string& text, DWORD type = REG_SZ) {
    return RegSetValueEx(key, name.c_str(), 0, type, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
}

// The value as the narrow API gives it; empty with `error` set on failure.
inline std::string ReadBytes(HKEY key, const std::string& name, LONG* error = nullptr, DWORD* type = nullptr) {
    DWORD size = 0;
    LONG result = RegQueryValueEx(key, name.c_str(), nullptr, type, nullptr, &size);
    std::string data(size, '\0');
    if (result == ERROR_SUCCESS && size > 0) {
        result = RegQueryValueEx(key, name.c_str(), nullptr, type, reinterpret_cast<BYTE*>(data.data()), &size);
        data.resize(size);
    }
    if (error != nullptr) *error = result;
    return result == ERROR_SUCCESS ? data : std::string();
}

// Subkey names in enumeration order.
inline std::vector<std::string> SubkeyNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[1024];
        DWORD length = sizeof(name);
        if (RegEnumKeyEx(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}

inline std::vector<std::string> ValueNames(HKEY key) {
    std::vector<std::string> names;
    for (DWORD index = 0;; ++index) {
        char name[1024];
        DWORD length = sizeof(name);
        if (RegEnumValue(key, index, name, &length, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
        names.emplace_back(name, length);
    }
    return names;
}

// Each test: a fresh machine root and the key HKCU\Software\QuillonTest.
class RegistryTest : public platform::testing::MachineRootTest {
protected:
    void SetUp() override { ASSERT_EQ(CreateKey(HKEY_CURRENT_USER, "Software\\QuillonTest", m_key), ERROR_SUCCESS); }
    void TearDown() override {
        m_key.Reset();
        platform::ShutdownRegistry();
    }
    HKEY Key() const { return m_key.Get(); }

private:
    ScopedKey m_key;
};

}  // namespace platform::registry::testing
