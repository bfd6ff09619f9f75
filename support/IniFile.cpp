#include "support/IniFile.h"

#include <unistd.h>

#include <new>

#include "platform/kernel/Kernel.h"
#include "platform/win/MachineRoot.h"
#include "support/IniEngine.h"
#include "support/LanguageHelp.h"
#include "support/SuitePaths.h"

IniFile::IniFile(std::string_view name) : m_path(PathFor(name)) {
    m_mutex = CreateMutex(nullptr, FALSE, MutexName(m_path).c_str());
}

IniFile::~IniFile() {
    if (m_mutex != nullptr) CloseHandle(m_mutex);
}

std::string IniFile::PathFor(std::string_view name) {
    const std::string fileName = std::string(name) + ".ini";
    std::string registryPath;
    std::string programPath;
    if (LanguageHelp::GetRegistryPath(registryPath) && LanguageHelp::GetProgramPath(registryPath, programPath)) {
        return (SuitePaths::SystemFolder(programPath) / fileName).string();
    }
    // Where the profile functions put a file named without a folder.
    return (platform::FolderPath(platform::Folder::Windows) / fileName).string();
}

std::string IniFile::MutexName(std::string_view path) {
    std::string name(path);
    for (char& c : name) {
        if (c == '\\') c = '/';
    }
    return name;
}

bool IniFile::Lock(DWORD timeoutMs) {
    if (m_mutex == nullptr) return false;
    const DWORD result = WaitForSingleObject(m_mutex, timeoutMs);
    return result == WAIT_OBJECT_0 || result == WAIT_ABANDONED;
}

bool IniFile::Unlock() { return m_mutex != nullptr && ReleaseMutex(m_mutex) != FALSE; }

bool IniFile::SetKey(std::string_view section, std::string_view key) {
    return IniEngine::WriteString(m_path, section, key, "1") == ERROR_SUCCESS;
}

bool IniFile::DeleteKey(std::string_view section, std::string_view key) {
    return IniEngine::DeleteKey(m_path, section, key) == ERROR_SUCCESS;
}

bool IniFile::GetKeys(std::string_view section, std::vector<std::string>& keys) {
    keys.clear();
    try {
        std::vector<std::string> entries;
        if (!IniEngine::ReadSection(m_path, section, entries) || entries.empty()) return false;
        for (std::string& entry : entries) {
            // The "=1" of our own entries; an entry shorter than that
            // (written by hand) leaves nothing.
            entry.resize(entry.size() >= 2 ? entry.size() - 2 : 0);
        }
        keys = std::move(entries);
        return true;
    } catch (const std::bad_alloc&) {
        keys.clear();
        return false;
    }
}

bool IniFile::GetSections(std::vector<std::string>& sections) {
    sections.clear();
    try {
        std::vector<std::string> names;
        if (!IniEngine::ReadSectionNames(m_path, names) || names.empty()) return false;
        sections = std::move(names);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool IniFile::FindIniFile(std::string_view path, std::string& fullPath) {
    std::filesystem::path file{std::string(path)};
    if (file.empty()) return false;
    if (!file.has_extension()) file += ".ini";
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) return false;
    const std::filesystem::path absolute = std::filesystem::absolute(file, error);
    if (error) return false;
    fullPath = absolute.string();
    return true;
}

bool IniFile::DeleteIniFile(std::string_view path) {
    const std::string file(path);
    return !file.empty() && ::unlink(file.c_str()) == 0;
}

bool IniFile::CopyOver(IniFile& target) {
    std::error_code error;
    if (!std::filesystem::exists(target.m_path, error)) (void)target.SetKey("Section", "Key");
    return IniEngine::CopyFile(m_path, target.m_path) == ERROR_SUCCESS;
}
