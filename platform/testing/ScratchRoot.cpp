#include "platform/testing/ScratchRoot.h"

#include <stdlib.h>  // mkdtemp, setenv

#include <string>
#include <vector>

#include "platform/win/MachineRoot.h"

namespace platform::testing {

ScratchRoot::ScratchRoot() {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/quillon-test-XXXXXX";
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (mkdtemp(buffer.data()) == nullptr) {
        ADD_FAILURE() << "cannot make a scratch machine root from " << pattern;
        return;
    }
    m_path = buffer.data();
    SetMachineRoot(m_path);
    setenv("QUILLON_ROOT", m_path.c_str(), 1);
    std::error_code error;
    if (!EnsureMachineFolders(error)) ADD_FAILURE() << "cannot make machine folders: " << error.message();
}

ScratchRoot::~ScratchRoot() {
    if (m_path.empty()) return;
    SetMachineRoot({});
    unsetenv("QUILLON_ROOT");
    std::error_code ignored;
    std::filesystem::remove_all(m_path, ignored);
}

}  // namespace platform::testing
