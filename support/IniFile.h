#pragma once
// One named ini file of the suite's System folder, shared between
// programs, with the named mutex that every program opens for the same
// file so that they take turns: Lock, a series of reads or writes, Unlock.
// The operations themselves take no mutex (each write is atomic on its
// own, see IniEngine). The files hold flat lists: each key is present with
// the value "1" or absent.
//
// The path is <Program Path>/System/<name>.ini, found through the suite's
// class id without the language module; without an installation it is
// <name>.ini in the Windows folder. The mutex is named after the full path
// (with every "\" as "/"). An object belongs to one thread at a time; a
// thread that locks twice must unlock twice.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/win/Types.h"

class IniFile {
public:
    explicit IniFile(std::string_view name);
    virtual ~IniFile();
    IniFile(const IniFile&) = delete;
    IniFile& operator=(const IniFile&) = delete;

    // Waits until this thread owns the file's mutex (also one abandoned by
    // a holder that died); false when there is no mutex or the wait fails
    // or times out. Without a time-out it waits as long as the holder
    // keeps it; a thread that must see a stop passes one.
    bool Lock(DWORD timeoutMs = INFINITE);
    // False when there is no mutex or this thread does not own it.
    bool Unlock();

    // Writes "<key>=1" into the section, creating file and section.
    bool SetKey(std::string_view section, std::string_view key);
    // Removes the key; true also when it was not there.
    bool DeleteKey(std::string_view section, std::string_view key);
    // Empties `keys`, then fills it with the section's entries, each with
    // its last two characters (the "=1") removed, in file order; false when
    // the section is missing or empty, or memory runs out.
    bool GetKeys(std::string_view section, std::vector<std::string>& keys);
    // Empties `sections`, then fills it with the section names in file
    // order; false when there are none.
    bool GetSections(std::vector<std::string>& sections);

    // The driver scanner's file operations.
    const std::string& GetPath() const { return m_path; }
    // `path` with ".ini" when it has no extension: true, with the full
    // path, when that file exists.
    static bool FindIniFile(std::string_view path, std::string& fullPath);
    // True when the file existed and was deleted.
    static bool DeleteIniFile(std::string_view path);
    // Replaces the target's file by a copy of this one; a missing target is
    // first created with the placeholder section "Section", key "Key".
    // False when this file does not exist or the copy failed.
    bool CopyOver(IniFile& target);

    // The mutex name for a file path.
    static std::string MutexName(std::string_view path);
    // The path rule on its own.
    static std::string PathFor(std::string_view name);

private:
    std::string m_path;
    HANDLE m_mutex = nullptr;  // nullptr when it could not be created
};
