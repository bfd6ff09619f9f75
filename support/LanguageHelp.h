#pragma once
// The choice of the user-interface language at start-up: finds the suite's
// installation through its class id, reads the user's and the machine's
// language, checks that the computer can show it, loads the language's
// resource bundle <Program Path>/System/<LangPrefix><xx>.so as the
// program's resource module and names the help folder. The language menu
// uses the same operations to switch. Called from the user-interface
// thread.

#include <functional>
#include <string>
#include <string_view>

#include "platform/win/Types.h"
#include "support/Quillon.h"

class LanguageHelp {
public:
    // Where the installation records the suite's registry path.
    static constexpr std::string_view kClassIdKey = "CLSID\\{5A2C7E91-3B4D-11d3-8C6F-00A0C91E4B27}";
    static constexpr std::string_view kRegistryPathValue = "Registry Path";
    // What a program shows when no language can be loaded: it has no
    // texts of its own then.
    static constexpr std::string_view kReinstallMessage = "Please re-install the program";

    // GetLanguage, CheckLanguage, LoadLanguage; then writes the language
    // into each hive that had none. False stops the caller's start-up.
    static bool LoadLanguageAtStartup();
    // The user's language, else the machine's, else English (logged); the
    // flags tell which values were present. False when the installation
    // cannot be found or the chosen name is not supported.
    static bool GetLanguage(LANGID& id, bool& userValuePresent, bool& machineValuePresent);
    static bool GetCurrentLanguage(LANGID& id);
    // True when the language's default code page is valid here.
    static bool CheckLanguage(LANGID id);
    // Loads the bundle and makes it the resource module; sets the help
    // folder and file.
    static bool LoadLanguage(LANGID id);
    // True when the language's bundle can be opened for reading.
    static bool LanguageDllExists(LANGID id);
    // Write the language's English name as "Program Language" of the
    // user's or the machine's hive; failures are ignored.
    static void SaveUserLanguage(LANGID id);
    static void SaveMachineLanguage(LANGID id);
    // The two characters of the bundle name ("EN", "FR", "DE", "JP",
    // "PT", "ES"); empty for an id without locale data.
    static void GetLanguageAbbreviation(LANGID id, std::string& abbreviation);
    // The English name, cut before a " - "; empty without locale data.
    static void GetLanguageName(LANGID id, std::string& name);
    // True when the value was read and is not empty.
    static bool GetRegistryPath(std::string& registryPath);
    static bool GetProgramPath(std::string_view registryPath, std::string& programPath);
    static bool GetLangPrefix(std::string_view registryPath, std::string& langPrefix);
    static bool GetMachineLanguageName(std::string_view registryPath, std::string& languageName);
    static bool GetUserLanguageName(std::string_view registryPath, std::string& languageName);

    // The validity of a code page; every code page of the supported
    // languages shows here, since text is UTF-8. Empty restores that.
    static void SetCodePageCheckForTesting(std::function<bool(UINT codePage)> check);
};
