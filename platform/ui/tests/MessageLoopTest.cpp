// The message loop: order of posted tasks, nested runs and the quit.

#include <gtest/gtest.h>

#include <thread>

#include "platform/ui/MessageLoop.h"
#include "platform/ui/tests/UiTestSupport.h"

namespace platform::ui::testing {
namespace {

using UiMessageLoop = UiTest;

TEST_F(UiMessageLoop, TasksFromOneThreadRunInOrderOnTheUiThread) {
    auto& loop = MessageLoop::Instance();
    std::vector<int> order;
    std::vector<std::thread::id> threads;
    std::jthread worker([&] {
        for (int i = 0; i < 100; ++i) {
            loop.Post([&order, &threads, i] {
                order.push_back(i);
                threads.push_back(std::this_thread::get_id());
            });
        }
    });
    worker.join();
    m_host->PumpUntilIdle();
    ASSERT_EQ(order.size(), 100u);
    for (int i = 0; i < 100; ++i) EXPECT_EQ(order[static_cast<std::size_t>(i)], i);
    for (const auto& id : threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST_F(UiMessageLoop, QuitEndsEveryNestedRunAndUnboundPostsAreRefused) {
    auto& loop = MessageLoop::Instance();
    int innerEnded = 0;
    loop.Post([&] {
        loop.Post([&] { loop.Quit(3); });
        loop.RunUntil([] { return false; });
        ++innerEnded;
    });
    EXPECT_FALSE(loop.RunUntil([] { return false; }));
    EXPECT_EQ(innerEnded, 1);
    EXPECT_EQ(loop.ExitCode(), 3);
    m_host.reset();
    EXPECT_FALSE(loop.Post([] {}));
}

TEST_F(UiMessageLoop, RunUntilHonoursItsBound) {
    auto& loop = MessageLoop::Instance();
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(loop.RunUntil([] { return false; }, std::chrono::milliseconds(50)));
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
}

}  // namespace
}  // namespace platform::ui::testing
