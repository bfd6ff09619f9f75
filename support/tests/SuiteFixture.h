#pragma once
// A private machine root with the suite installed as the installation
// would leave it (class id, machine values, language bundles), for the
// tests of the support library. Each test gets its own; process-wide
// settings that a test may change are put back afterwards.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/testing/ScratchRoot.h"
#include "support/MachineSetup.h"

namespace support::testing {

class SuiteTest : public platform::testing::MachineRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    // The options the fixture installs with; a test may change them in its
    // constructor.
    MachineSetupOptions m_options;

    // Makes the bundle of `code` ("EN", "DE", ...) the resource module, as
    // the language choice would, so string 608 names the suite key.
    void LoadLanguageModule(std::string_view code = "EN");
    void UnloadLanguageModule();

    std::filesystem::path SystemFolder() const;
    std::filesystem::path LogPath() const;
    // Each line of the log without its time stamp: "<text>\t<number>".
    std::vector<std::string> LogEntries() const;
    // Whether a log line's text is exactly `text`, whatever its number.
    bool Logged(std::string_view text) const;
};

// The support library's test helper program of this build.
std::filesystem::path HelperProgram();

// The whole file ("" when it cannot be read), and a file of exactly
// `content`.
std::string ReadFile(const std::filesystem::path& path);
void WriteFile(const std::filesystem::path& path, std::string_view content);

}  // namespace support::testing
