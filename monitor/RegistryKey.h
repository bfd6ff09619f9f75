#pragma once
// A key below HKEY_LOCAL_MACHINE, known by its path, opened with full
// access when asked. The monitor keeps its settings and ports this way.
// Operations report by their boolean result only and log nothing (the
// callers log). Reads accept only the value type they read (REG_SZ or
// REG_EXPAND_SZ for text, a 4-byte REG_DWORD for numbers); anything else
// counts as missing. An empty path is never opened: it would be the hive's
// root. Used by one thread at a time.

#include <string_view>

#include "monitor/WString.h"
#include "platform/registry/Registry.h"

namespace velkmon {

class RegistryKey {
public:
    explicit RegistryKey(std::u16string_view path = {});
    // Copies the path, not the handle.
    RegistryKey(const RegistryKey& other);
    RegistryKey& operator=(const RegistryKey&) = delete;
    virtual ~RegistryKey();

    // Closes any open handle and takes the other key's path.
    void Assign(const RegistryKey& other);
    // Closes any open handle; a non-empty subkey is appended to the path
    // after a "\" (the object now stands for that subkey); opens the path.
    bool Open(std::u16string_view subkey = {});
    // Creates the path, or path and subkey, and closes the new handle; the
    // object's own handle and path stay.
    bool Create(std::u16string_view subkey = {}) const;
    void Close();
    bool IsOpen() const { return m_key != nullptr; }
    const WString& Path() const { return m_path; }

    // `out` = 0 first.
    bool ReadNumber(std::u16string_view name, DWORD& out) const;
    bool WriteNumber(std::u16string_view name, DWORD value) const;
    // `out` emptied first; the text up to its terminator, of any length.
    bool ReadString(std::u16string_view name, WString& out) const;
    // REG_SZ: the characters and the terminator.
    bool WriteString(std::u16string_view name, std::u16string_view text) const;
    bool DeleteValue(std::u16string_view name) const;
    bool HasValue(std::u16string_view name) const;
    // Names of up to 255 characters.
    bool EnumSubkey(DWORD index, WString& name) const;
    // True for a REG_DWORD value (its low byte) and for a REG_SZ value (its
    // first character taken as a decimal digit); false for other types, for
    // data over 8 bytes and at the end.
    bool EnumValue(DWORD index, WString& name, int& number) const;
    // Deletes the subkey and everything below it, depth first.
    bool DeleteSubkey(std::u16string_view name) const;

private:
    HKEY m_key = nullptr;
    WString m_path;
};

}  // namespace velkmon
