#include "platform/ui/tests/UiTestSupport.h"

namespace platform::ui::testing {

void UiTest::SetUp() {
    m_bundle = LoadResourceBundle(QUILLON_UI_TEST_BUNDLE);
    ASSERT_NE(m_bundle, nullptr);
    SetResourceModule(m_bundle);
    m_host = std::make_unique<ScriptedHost>(&m_clock);
}

void UiTest::TearDown() {
    if (m_host) {
        EXPECT_TRUE(m_host->UnscriptedModals().empty());
    }
    m_host.reset();
    SetResourceModule(nullptr);
    if (m_bundle != nullptr) FreeResourceBundle(m_bundle);
}

}  // namespace platform::ui::testing
