#pragma once
// The layer tests' fixture: a private machine root (the bus lives there),
// the tests' bundle as resource module and a scripted host on a fake clock.

#include <gtest/gtest.h>

#include <memory>

#include "platform/resources/ResourceBundle.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/ui/ScriptedHost.h"
#include "platform/ui/tests/data/uitest-ids.h"
#include "platform/win/Clock.h"

namespace platform::ui::testing {

class UiTest : public platform::testing::MachineRootTest {
protected:
    void SetUp() override;
    void TearDown() override;

    FakeClock m_clock{1000};
    std::unique_ptr<ScriptedHost> m_host;
    HMODULE m_bundle = nullptr;
};

// A dialog whose exchange fills plain members, for the tests.
}  // namespace platform::ui::testing
