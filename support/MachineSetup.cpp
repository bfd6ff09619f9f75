#include "support/MachineSetup.h"

#include "platform/registry/Registry.h"
#include "platform/resources/InstallBundles.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Paths.h"
#include "support/LanguageHelp.h"
#include "support/RegistryHelper.h"

namespace {

bool WriteMachineValue(std::string_view name, std::string_view value, std::string& error) {
    if (RegistryHelper::WriteString(MachineSetup::kSuiteKey, name, value, HKEY_LOCAL_MACHINE, UseRoot::No) ==
        RegistryHelper::kWriteFailed) {
        error = "cannot write HKLM\\" + std::string(MachineSetup::kSuiteKey) + " \"" + std::string(name) + "\"";
        return false;
    }
    return true;
}

}  // namespace

bool MachineSetup::Install(const MachineSetupOptions& options, std::string& error) {
    if (!platform::IsPlainName(platform::resources::BundleFileName(options.langPrefix, "EN")) || !platform::IsPlainName(options.logFile + ".log")) {
        error = "the language prefix and the log file must be plain file names";
        return false;
    }
    std::error_code fileError;
    if (!platform::EnsureMachineFolders(fileError)) {
        error = "cannot make the machine folders: " + fileError.message();
        return false;
    }
    if (RegistryHelper::WriteString(LanguageHelp::kClassIdKey, LanguageHelp::kRegistryPathValue, kSuiteKey,
                                    HKEY_CLASSES_ROOT, UseRoot::No) == RegistryHelper::kWriteFailed) {
        error = "cannot write HKCR\\" + std::string(LanguageHelp::kClassIdKey);
        return false;
    }
    if (!WriteMachineValue("Program Path", platform::FolderPath(platform::Folder::ProgramPath).string(), error) ||
        !WriteMachineValue("LangPrefix", options.langPrefix, error) ||
        !WriteMachineValue("Log File", options.logFile, error) ||
        (!options.machineLanguage.empty() && !WriteMachineValue("Program Language", options.machineLanguage, error))) {
        return false;
    }
    if (options.installBundles &&
        !platform::resources::InstallLanguageBundles(platform::FolderPath(platform::Folder::System))) {
        error = "cannot copy the language bundles from " + platform::resources::BuiltBundleFolder().string();
        return false;
    }
    return true;
}
