// quillon-setup: writes what the suite's installation writes into the
// machine root ($QUILLON_ROOT, or the per-user default), so that the
// programs find their installation: the class id's "Registry Path", the
// machine values below the suite key and the language bundles of this
// build in the System folder.
//
//   quillon-setup [--language <English|French|German|Japanese|Portuguese|Spanish>] [--no-bundles]
//
// Exit status: 0 done, 1 a value or file could not be written, 2 usage.

#include <cstdio>
#include <string>

#include "platform/resources/LanguageBundles.h"
#include "platform/win/MachineRoot.h"
#include "support/MachineSetup.h"

namespace {

int Usage() {
    std::fprintf(stderr,
                 "usage: quillon-setup [--language English|French|German|Japanese|Portuguese|Spanish] "
                 "[--no-bundles]\n");
    return 2;
}

bool IsSupported(const std::string& name) {
    for (const auto& language : platform::resources::kSupportedLanguages) {
        if (language.name == name) return true;
    }
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    MachineSetupOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--language" && i + 1 < argc) {
            options.machineLanguage = argv[++i];
            if (!IsSupported(options.machineLanguage)) {
                std::fprintf(stderr, "quillon-setup: not a supported language: %s\n", options.machineLanguage.c_str());
                return Usage();
            }
        } else if (argument == "--no-bundles") {
            options.installBundles = false;
        } else {
            return Usage();
        }
    }
    std::string error;
    if (!MachineSetup::Install(options, error)) {
        std::fprintf(stderr, "quillon-setup: %s\n", error.c_str());
        return 1;
    }
    std::printf("quillon-setup: machine root %s\n", platform::MachineRoot().c_str());
    std::printf("quillon-setup: Program Path %s, language %s%s\n",
                platform::FolderPath(platform::Folder::ProgramPath).c_str(), options.machineLanguage.c_str(),
                options.installBundles ? ", language bundles installed" : "");
    return 0;
}
