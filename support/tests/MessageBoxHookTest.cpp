#include "support/MessageBoxHook.h"

#include <gtest/gtest.h>

#include "support/tests/SuiteFixture.h"

namespace {

using support::testing::SuiteTest;

class MessageBoxHookTest : public SuiteTest {};

TEST_F(MessageBoxHookTest, WithoutUserInterfaceTheTextGoesToStderrAndTheLog) {
    LoadLanguageModule();
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxHook::Show("Please re-install the program", "", MessageBoxHook::kIconWarning),
              MessageBoxHook::kIdOk);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Please re-install the program\n");
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{"MessageBoxHook::Show - Please re-install the program\t0"}));
}

TEST_F(MessageBoxHookTest, TheUserInterfacesHandlerAnswers) {
    std::string seen;
    MessageBoxHook::SetHandler([&](std::string_view text, std::string_view caption, UINT type) {
        seen = std::string(caption) + ": " + std::string(text) + " " + std::to_string(type);
        return MessageBoxHook::kIdCancel;
    });
    EXPECT_EQ(MessageBoxHook::Show("Text", "Quillon", MessageBoxHook::kOkCancel), MessageBoxHook::kIdCancel);
    EXPECT_EQ(seen, "Quillon: Text 1");
    MessageBoxHook::SetHandler({});
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(MessageBoxHook::Show("Back", "Quillon", MessageBoxHook::kOk), MessageBoxHook::kIdOk);
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "Quillon: Back\n");
}

}  // namespace
