#pragma once
// Chooses the language of the monitor's texts and loads its bundle,
// <Program Path>/System/<LangPrefix><xx>.so with the values of
// HKLM "Software\Velk Communications\PrintMonitor". The loaded bundle is
// the monitor's resource module, kept here and not as the process's
// current bundle: the spooler that loads the monitor has its own. Without
// a bundle every text of the monitor is empty.
//
// Called on the loader's thread at start-up; ResourceModule may be read by
// any thread afterwards.

#include "monitor/WString.h"
#include "platform/registry/Registry.h"
#include "platform/resources/ResourceBundle.h"

namespace velkmon {

using LANGID = WORD;

class LanguageHelp {
public:
    static bool LoadLanguageAtStartup();
    // The language the settings ask for: HKCU's "Program Language", else
    // HKLM's, else the user's default language; false when the suite is not
    // installed or the name is not supported.
    static bool GetLanguage(LANGID& id);
    static bool CheckLanguage(LANGID id);
    static bool LoadLanguage(LANGID id);
    // A text of at most 127 characters; logs when the key cannot be opened.
    static bool GetStringValue(std::u16string_view keyPath, std::u16string_view valueName, WString& out, HKEY hive);
    // "English" 1033, "French" 1036, "German" 1031, "Japanese" 1041,
    // "Portuguese" 1046, "Spanish" 1034, exactly.
    static bool GetIDFromString(std::u16string_view name, LANGID& id);

    static HMODULE ResourceModule();
    // Frees the loaded bundle (library unload).
    static void Unload();
    // A text of the monitor's bundle (empty without one).
    static WString Text(UINT id);
};

}  // namespace velkmon
