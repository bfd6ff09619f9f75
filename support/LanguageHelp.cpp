#include "support/LanguageHelp.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <mutex>

#include "platform/registry/Registry.h"
#include "platform/resources/LanguageBundles.h"
#include "platform/resources/ResourceBundle.h"
#include "platform/win/Paths.h"
#include "resources/ResourceIds.h"
#include "support/DebugLog.h"
#include "support/LanguageString.h"
#include "support/RegistryHelper.h"
#include "support/SuitePaths.h"
#include "support/WinHelpHelper.h"

namespace {

const platform::resources::SupportedLanguage* FindLanguage(LANGID id) {
    for (const auto& language : platform::resources::kSupportedLanguages) {
        if (language.languageId == id) return &language;
    }
    return nullptr;
}

// The default ANSI code page Windows gives the language's locale.
UINT AnsiCodePage(LANGID id) { return id == 1041 ? 932 : 1252; }

std::mutex g_codePageMutex;  // guards g_codePageCheck, for every thread
std::function<bool(UINT)> g_codePageCheck;

bool IsValidCodePage(UINT codePage) {
    {
        std::lock_guard lock(g_codePageMutex);
        if (g_codePageCheck) return g_codePageCheck(codePage);
    }
    return codePage == 1252 || codePage == 932;
}

bool ReadMachineValue(std::string_view registryPath, std::string_view name, std::string& out) {
    std::string value;
    if (!RegistryHelper::ReadString(registryPath, name, value, HKEY_LOCAL_MACHINE, UseRoot::No) || value.empty()) {
        return false;
    }
    out = std::move(value);
    return true;
}

// The bundle of a language: <Program Path>/System/<LangPrefix><xx>.so.
// Empty when the installation cannot be found or the name would not be a
// plain file name of that folder.
std::filesystem::path LanguageLibraryPath(LANGID id, std::string* systemFolder = nullptr,
                                          std::string* abbreviation = nullptr) {
    std::string xx;
    LanguageHelp::GetLanguageAbbreviation(id, xx);
    std::string registryPath;
    std::string programPath;
    std::string prefix;
    if (xx.empty() || !LanguageHelp::GetRegistryPath(registryPath) ||
        !LanguageHelp::GetProgramPath(registryPath, programPath) ||
        !LanguageHelp::GetLangPrefix(registryPath, prefix)) {
        return {};
    }
    const std::string fileName = platform::resources::BundleFileName(prefix, xx);
    if (!platform::IsPlainName(fileName)) return {};
    const std::filesystem::path folder = SuitePaths::SystemFolder(programPath);
    if (systemFolder != nullptr) *systemFolder = folder.string();
    if (abbreviation != nullptr) *abbreviation = xx;
    return folder / fileName;
}

void SaveLanguage(LANGID id, HKEY hive) {
    std::string registryPath;
    if (!LanguageHelp::GetRegistryPath(registryPath)) return;
    std::string name;
    LanguageHelp::GetLanguageName(id, name);
    (void)RegistryHelper::WriteString(registryPath, "Program Language", name, hive, UseRoot::No);
}

}  // namespace

bool LanguageHelp::LoadLanguageAtStartup() {
    LANGID id = 0;
    bool userValuePresent = true;
    bool machineValuePresent = true;
    if (!GetLanguage(id, userValuePresent, machineValuePresent) || !CheckLanguage(id) || !LoadLanguage(id)) {
        return false;
    }
    if (!userValuePresent) SaveUserLanguage(id);
    if (!machineValuePresent) SaveMachineLanguage(id);
    return true;
}

bool LanguageHelp::GetLanguage(LANGID& id, bool& userValuePresent, bool& machineValuePresent) {
    userValuePresent = true;
    machineValuePresent = true;
    std::string registryPath;
    std::string programPath;
    std::string prefix;
    if (!GetRegistryPath(registryPath) || !GetProgramPath(registryPath, programPath) ||
        !GetLangPrefix(registryPath, prefix)) {
        return false;
    }
    std::string name;
    if (GetUserLanguageName(registryPath, name)) return Quillon::SetLanguageSpecifics(name, id);
    userValuePresent = false;
    if (GetMachineLanguageName(registryPath, name)) return Quillon::SetLanguageSpecifics(name, id);
    machineValuePresent = false;
    DebugLog::Write("LanguageHelp::GetLanguage - Could not find QLN language", 0);
    id = 1033;
    return true;
}

bool LanguageHelp::GetCurrentLanguage(LANGID& id) {
    bool userValuePresent = true;
    bool machineValuePresent = true;
    return GetLanguage(id, userValuePresent, machineValuePresent);
}

bool LanguageHelp::CheckLanguage(LANGID id) {
    return FindLanguage(id) != nullptr && IsValidCodePage(AnsiCodePage(id));
}

bool LanguageHelp::LoadLanguage(LANGID id) {
    std::string systemFolder;
    std::string xx;
    const std::filesystem::path library = LanguageLibraryPath(id, &systemFolder, &xx);
    if (library.empty()) return false;
    const HMODULE bundle = LoadResourceBundle(library.c_str());
    if (bundle == nullptr) return false;
    // The bundle stays loaded until the program ends: texts and templates
    // of it may be in use anywhere.
    SetResourceModule(bundle);
    WinHelpHelper& help = WinHelpHelper::Instance();
    help.SetHelpDirectory(systemFolder);
    help.SetHelpFile(LanguageString(IDS_HELP_BASE_NAME) + xx);
    return true;
}

bool LanguageHelp::LanguageDllExists(LANGID id) {
    const std::filesystem::path library = LanguageLibraryPath(id);
    if (library.empty()) return false;
    const int fd = ::open(library.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

void LanguageHelp::SaveUserLanguage(LANGID id) { SaveLanguage(id, HKEY_CURRENT_USER); }

void LanguageHelp::SaveMachineLanguage(LANGID id) { SaveLanguage(id, HKEY_LOCAL_MACHINE); }

void LanguageHelp::GetLanguageAbbreviation(LANGID id, std::string& abbreviation) {
    const auto* language = FindLanguage(id);
    abbreviation = language != nullptr ? std::string(language->code) : std::string();
}

void LanguageHelp::GetLanguageName(LANGID id, std::string& name) {
    const auto* language = FindLanguage(id);
    std::string_view english = language != nullptr ? language->name : std::string_view();
    const std::size_t cut = english.find(" - ");
    if (cut != std::string_view::npos) english = english.substr(0, cut);
    name = std::string(english);
}

bool LanguageHelp::GetRegistryPath(std::string& registryPath) {
    std::string value;
    if (!RegistryHelper::ReadString(kClassIdKey, kRegistryPathValue, value, HKEY_CLASSES_ROOT, UseRoot::No) ||
        value.empty()) {
        return false;
    }
    registryPath = std::move(value);
    return true;
}

bool LanguageHelp::GetProgramPath(std::string_view registryPath, std::string& programPath) {
    return ReadMachineValue(registryPath, "Program Path", programPath);
}

bool LanguageHelp::GetLangPrefix(std::string_view registryPath, std::string& langPrefix) {
    return ReadMachineValue(registryPath, "LangPrefix", langPrefix);
}

bool LanguageHelp::GetMachineLanguageName(std::string_view registryPath, std::string& languageName) {
    return ReadMachineValue(registryPath, "Program Language", languageName);
}

bool LanguageHelp::GetUserLanguageName(std::string_view registryPath, std::string& languageName) {
    std::string value;
    if (!RegistryHelper::ReadString(registryPath, "Program Language", value, HKEY_CURRENT_USER, UseRoot::No) ||
        value.empty()) {
        return false;
    }
    languageName = std::move(value);
    return true;
}

void LanguageHelp::SetCodePageCheckForTesting(std::function<bool(UINT codePage)> check) {
    std::lock_guard lock(g_codePageMutex);
    g_codePageCheck = std::move(check);
}
