#pragma once
// The .reg text format of "Windows Registry Editor Version 5.00": written
// as UTF-16LE with a byte-order mark and CRLF line ends, as the Windows
// tools write it; read in that form, in UTF-8 and in the older ANSI
// "REGEDIT4" form. Files come from outside: the parser checks every field
// and refuses the whole file at the first thing it does not understand.

#include <string>
#include <string_view>
#include <vector>

#include "platform/registry/Registry.h"
#include "platform/registry/ValueData.h"

namespace platform::registry::tool {

// Refused without reading further: far beyond any settings export.
inline constexpr std::size_t kMaxRegFileSize = 64u * 1024 * 1024;

struct RegFileEntry {
    enum class Kind { Key, DeleteKey, Value, DeleteValue };
    Kind kind = Kind::Key;
    std::string key;   // Key, DeleteKey: the full path as written ("HKEY_CURRENT_USER\...")
    std::string name;  // Value, DeleteValue: UTF-8, "" for the default value
    DWORD type = REG_NONE;
    Bytes data;        // as stored: string types in UTF-16LE
    int line = 0;
};

// The file for `key` (shown as `keyName`, e.g. "HKEY_CURRENT_USER\Software")
// and everything below it.
LONG ExportRegFile(HKEY key, const std::string& keyName, std::string& file);

// False with `error` ("line N: what") for a file it cannot read whole.
bool ParseRegFile(std::string_view file, std::vector<RegFileEntry>& entries, std::string& error);

}  // namespace platform::registry::tool
