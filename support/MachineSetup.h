#pragma once
// What the suite's installation writes so that its programs find
// themselves: the class id's "Registry Path", and below that path in the
// machine's hive "Program Path", "LangPrefix", "Log File" and the machine's
// "Program Language"; the System folder with the language bundles. Used by
// the set-up program and by test fixtures, from one thread, always for the
// current machine root.

#include <string>
#include <string_view>

#include "platform/resources/LanguageBundles.h"

struct MachineSetupOptions {
    std::string langPrefix{platform::resources::kSuiteLangPrefix};
    std::string logFile = "Quillon";
    // Written as the machine's "Program Language" unless empty.
    std::string machineLanguage = "English";
    // Copies the language bundles that the build made into the System
    // folder.
    bool installBundles = true;
};

class MachineSetup {
public:
    // The suite key; it equals language string 608.
    static constexpr std::string_view kSuiteKey = "Software\\Velk Communications\\Quillon";

    // False with the reason in `error` when a value or a file could not be
    // written, or the bundles could not be copied.
    static bool Install(const MachineSetupOptions& options, std::string& error);
};
