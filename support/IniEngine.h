#pragma once
// Ini files with the rules of Windows' profile functions: sections and keys
// found without regard to ASCII case, the first of duplicates wins, file
// order kept, CR LF or LF line ends, comments and lines of no known form
// kept as they are when the file is rewritten. Leading and trailing blanks
// around names and values are not part of them.
//
// Every change is a read-modify-write under a short exclusive flock on the
// file, written to a temporary file beside it, flushed and renamed over it:
// a reader that takes no lock sees the old file or the new one, never a
// torn one, and writers in several processes lose no change. A failed
// write keeps the old file.
//
// Names that could not be read back as written are refused: a section or
// key that is empty, has blanks at either end, or holds "[", "]", CR, LF
// or NUL; a key that also holds "=" or begins with ";"; a value with CR,
// LF or NUL. Any thread may call these functions.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

class IniEngine {
public:
    // The value of the first such key of the first such section; false
    // (value untouched) when there is none or the file cannot be read.
    [[nodiscard]] static bool ReadString(const std::filesystem::path& file, std::string_view section,
                                         std::string_view key, std::string& value);
    // The section's entries in file order, each "key=value" (a line without
    // "=" as it stands); false (entries untouched) when the section is
    // missing or the file cannot be read. An empty section gives true.
    [[nodiscard]] static bool ReadSection(const std::filesystem::path& file, std::string_view section,
                                          std::vector<std::string>& entries);
    // Every section name once (the first spelling), in file order; false
    // (names untouched) when the file cannot be read.
    [[nodiscard]] static bool ReadSectionNames(const std::filesystem::path& file, std::vector<std::string>& names);

    // Sets the key (creating the file and the section when missing).
    // ERROR_SUCCESS, ERROR_INVALID_PARAMETER for a refused name or value,
    // or the file system's failure as a Win32 error.
    [[nodiscard]] static DWORD WriteString(const std::filesystem::path& file, std::string_view section,
                                           std::string_view key, std::string_view value);
    // Removes the key from the section; a missing file, section or key is
    // success and writes nothing.
    [[nodiscard]] static DWORD DeleteKey(const std::filesystem::path& file, std::string_view section,
                                         std::string_view key);
    // Removes the section with its entries; missing is success.
    [[nodiscard]] static DWORD DeleteSection(const std::filesystem::path& file, std::string_view section);
    // Replaces `target` by a copy of `source`, atomically as every write.
    [[nodiscard]] static DWORD CopyFile(const std::filesystem::path& source, const std::filesystem::path& target);

    static bool IsValidSectionName(std::string_view section);
    static bool IsValidKeyName(std::string_view key);
    static bool IsValidValue(std::string_view value);

    // Files larger than this are refused as damaged; ours hold short lists.
    static constexpr std::size_t kMaxFileSize = 64u * 1024u * 1024u;
};
