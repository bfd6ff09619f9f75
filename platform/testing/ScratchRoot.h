#pragma once
// A private machine root for one test: a fresh folder with every machine
// folder made, installed as this process's root and exported as
// QUILLON_ROOT for the programs the test starts. Removed when it ends.

#include <gtest/gtest.h>

#include <filesystem>

namespace platform::testing {

class ScratchRoot {
public:
    ScratchRoot();
    ~ScratchRoot();
    ScratchRoot(const ScratchRoot&) = delete;
    ScratchRoot& operator=(const ScratchRoot&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

private:
    std::filesystem::path m_path;
};

// Fixture for tests that touch the machine root.
class MachineRootTest : public ::testing::Test {
protected:
    const std::filesystem::path& Root() const { return m_root.Path(); }

private:
    ScratchRoot m_root;
};

}  // namespace platform::testing
