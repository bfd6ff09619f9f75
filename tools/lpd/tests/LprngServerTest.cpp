// The fixture itself: lpd runs in a namespace of its own, and what LPRng's
// lpr sends comes out of the queue's file byte for byte, job after job.

#include <gtest/gtest.h>

#include <fstream>

#include "tools/lpd/LprngServer.h"

namespace lprng {
namespace {

using namespace std::chrono_literals;

std::string Pattern(std::size_t size, unsigned seed) {
    std::string data(size, '\0');
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 131 + seed) ^ (i >> 7));
    return data;
}

TEST(LprngServer, PrintsWhatLprSendsToAFile) {
    if (auto why = WhyUnavailable()) GTEST_SKIP() << *why;
    netns::Lab lab("lprngserver");
    netns::Namespace* ns = lab.AddNamespace("lpd");
    ASSERT_NE(ns, nullptr);
    LprngServer server({"lp1", "lp2"});
    std::string error;
    ASSERT_TRUE(server.Start(*ns, error)) << error;

    const std::filesystem::path file = server.Folder() / "tmp" / "job.bin";
    std::string expected;
    for (unsigned job = 0; job < 2; ++job) {
        const std::string data = Pattern(70000 + job, job);
        std::ofstream(file, std::ios::binary | std::ios::trunc) << data;
        std::string output;
        ASSERT_EQ(server.Lpr(*ns, "lp1", file, 60s, &output), 0) << output;
        expected += data;
        ASSERT_TRUE(server.WaitForOutput("lp1", expected.size(), 60s)) << server.Log();
    }
    EXPECT_EQ(server.Output("lp1"), expected);
    EXPECT_EQ(server.OutputSize("lp2"), 0u);
    server.Stop();
}

}  // namespace
}  // namespace lprng
