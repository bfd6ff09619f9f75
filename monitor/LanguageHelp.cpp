#include "monitor/LanguageHelp.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

#include "monitor/MonitorHelp.h"
#include "monitor/MonitorLog.h"
#include "monitor/MonitorStrings.h"
#include "platform/resources/LanguageBundles.h"
#include "platform/win/Paths.h"

namespace velkmon {
namespace {

constexpr std::u16string_view kSuiteKey = u"Software\\Velk Communications\\Quillon";
constexpr std::u16string_view kMonitorKey = u"Software\\Velk Communications\\PrintMonitor";

std::atomic<HMODULE> g_resourceModule{nullptr};

const platform::resources::SupportedLanguage* FindLanguage(LANGID id) {
    for (const auto& language : platform::resources::kSupportedLanguages) {
        if (language.languageId == id) return &language;
    }
    return nullptr;
}

// The default ANSI code page of the language's locale, and whether this
// machine can convert it.
UINT DefaultAnsiCodePage(LANGID id) { return id == 1041 ? 932 : 1252; }
bool IsValidCodePage(UINT codePage) { return codePage == 1252 || codePage == 932; }

// The user's default language: the locale of this process's environment,
// English when it names none of the supported languages.
LANGID UserDefaultLanguage() {
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const char* value = std::getenv(variable);
        if (value == nullptr || *value == '\0') continue;
        const std::string locale(value);
        const std::string language = locale.substr(0, 2);
        if (language == "fr") return 1036;
        if (language == "de") return 1031;
        if (language == "ja") return 1041;
        if (language == "pt") return 1046;
        if (language == "es") return 1034;
        return 1033;
    }
    return 1033;
}

bool ReadNonEmpty(std::u16string_view key, std::u16string_view name, WString& out, HKEY hive) {
    return LanguageHelp::GetStringValue(key, name, out, hive) && !out.IsEmpty();
}

}  // namespace

bool LanguageHelp::LoadLanguageAtStartup() {
    LANGID id = 0;
    if (!GetLanguage(id)) {
        Log("LanguageHelp::LoadLanguageAtStartup - GetLanguage returned false");
        return false;
    }
    if (!CheckLanguage(id)) {
        Log("LanguageHelp::LoadLanguageAtStartup - CheckLanguage returned false");
        return false;
    }
    if (!LoadLanguage(id)) {
        Log("LanguageHelp::LoadLanguageAtStartup - LoadLanguage returned false");
        return false;
    }
    return true;
}

bool LanguageHelp::GetLanguage(LANGID& id) {
    WString programPath;
    WString prefix;
    if (!ReadNonEmpty(kSuiteKey, u"Program Path", programPath, HKEY_LOCAL_MACHINE) ||
        !ReadNonEmpty(kSuiteKey, u"LangPrefix", prefix, HKEY_LOCAL_MACHINE)) {
        return false;
    }
    WString name;
    // An unsupported name fails the choice; the other hive is not asked.
    if (ReadNonEmpty(kSuiteKey, u"Program Language", name, HKEY_CURRENT_USER)) return GetIDFromString(name, id);
    if (ReadNonEmpty(kSuiteKey, u"Program Language", name, HKEY_LOCAL_MACHINE)) return GetIDFromString(name, id);
    id = UserDefaultLanguage();
    return true;
}

bool LanguageHelp::CheckLanguage(LANGID id) {
    return FindLanguage(id) != nullptr && IsValidCodePage(DefaultAnsiCodePage(id));
}

bool LanguageHelp::LoadLanguage(LANGID id) {
    const auto* language = FindLanguage(id);
    if (language == nullptr) return false;
    const std::string letters(language->code);
    WString programPath;
    WString prefix;
    GetStringValue(kMonitorKey, u"Program Path", programPath, HKEY_LOCAL_MACHINE);
    GetStringValue(kMonitorKey, u"LangPrefix", prefix, HKEY_LOCAL_MACHINE);
    const std::filesystem::path system = std::filesystem::path(programPath.Narrow()) / "System";
    const std::string fileName = platform::resources::BundleFileName(prefix.Narrow(), letters);
    // The prefix comes from the registry: it may only name a file of the
    // System folder.
    HMODULE module = nullptr;
    const std::filesystem::path library = system / fileName;
    if (!programPath.IsEmpty() && platform::IsPlainName(fileName) && std::filesystem::path(system).is_absolute()) {
        module = LoadResourceBundle(library.c_str());
    }
    if (module == nullptr) {
        Log("LanguageHelp::LoadLanguage - LoadLibrary failed");
        Log(WString(kMonitorKey).Narrow());
        Log(programPath.Narrow());
        Log(prefix.Narrow());
        Log(library.string());
        return false;
    }
    HMODULE previous = g_resourceModule.exchange(module);
    if (previous != nullptr) FreeResourceBundle(previous);
    MonitorHelp::Instance().SetFile(WString::FromNarrow(system.string()),
                                    Text(strings::kHelpFile) + WString::FromNarrow(letters) + u".hlp");
    return true;
}

bool LanguageHelp::GetStringValue(std::u16string_view keyPath, std::u16string_view valueName, WString& out,
                                  HKEY hive) {
    const std::u16string path(keyPath);
    HKEY key = nullptr;
    if (RegOpenKeyExW(hive, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
        Log("LanguageHelp::GetStringValue - Error in OpenKeyEx");
        Log(keyPath);
        Log(valueName);
        return false;
    }
    const std::u16string name(valueName);
    char16_t buffer[128] = {};
    DWORD size = sizeof(buffer);
    DWORD type = 0;
    const LONG result =
        RegQueryValueExW(key, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(key);
    if (result != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
    std::u16string text(buffer, size / sizeof(char16_t));
    const auto end = text.find(u'\0');
    if (end != std::u16string::npos) text.resize(end);
    out = WString(std::move(text));
    return true;
}

bool LanguageHelp::GetIDFromString(std::u16string_view name, LANGID& id) {
    for (const auto& language : platform::resources::kSupportedLanguages) {
        if (WString::FromNarrow(language.name) == WString(name)) {
            id = language.languageId;
            return true;
        }
    }
    Log("Quillon::GetIDFromString - Non supported language");
    return false;
}

HMODULE LanguageHelp::ResourceModule() { return g_resourceModule.load(); }

void LanguageHelp::Unload() {
    HMODULE module = g_resourceModule.exchange(nullptr);
    if (module != nullptr) FreeResourceBundle(module);
}

WString LanguageHelp::Text(UINT id) { return WString::LoadString(ResourceModule(), id); }

}  // namespace velkmon
