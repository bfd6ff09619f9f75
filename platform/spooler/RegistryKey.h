#pragma once
// One open registry key of the spooler's store, closed by its destructor,
// with the typed reads and writes the store needs. Reads leave `out` alone
// when the value is missing or of another type.

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"

namespace platform::spooler {

class RegistryKey {
public:
    RegistryKey() = default;
    RegistryKey(RegistryKey&& other) noexcept;
    RegistryKey& operator=(RegistryKey&& other) noexcept;
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    ~RegistryKey();

    // Below HKLM.
    [[nodiscard]] static LONG Open(const std::string& path, REGSAM access, RegistryKey& key);
    [[nodiscard]] static LONG Create(const std::string& path, RegistryKey& key);
    // Deletes `path` and everything below it; a missing key is no error.
    [[nodiscard]] static LONG DeleteTree(const std::string& path);

    bool Valid() const { return m_key != nullptr; }

    [[nodiscard]] LONG WriteString(const char* name, std::string_view value) const;
    [[nodiscard]] LONG WriteDword(const char* name, DWORD value) const;
    [[nodiscard]] LONG WriteBinary(const char* name, const std::vector<BYTE>& value) const;
    [[nodiscard]] LONG WriteMultiString(const char* name, const std::vector<std::string>& values) const;
    bool ReadString(const char* name, std::string& out) const;
    bool ReadDword(const char* name, DWORD& out) const;
    bool ReadBinary(const char* name, std::vector<BYTE>& out) const;
    bool ReadMultiString(const char* name, std::vector<std::string>& out) const;
    // Names of the subkeys, in the registry's order.
    std::vector<std::string> SubKeys() const;

private:
    bool ReadRaw(const char* name, DWORD expectedType, std::vector<BYTE>& out) const;

    HKEY m_key = nullptr;
};

}  // namespace platform::spooler
