#include "discovery/tavrin/Md5.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>

#include "discovery/tavrin/tests/TestHex.h"
#include "tools/netns/ChildProcess.h"

namespace tavrin {
namespace {

using testing::Bytes;
using testing::FromHex;
using testing::ToHex;

struct DigestCase {
    const char* input;
    const char* digest;
};

// RFC 1321, appendix A.5.
const DigestCase kMd5Suite[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

TEST(Md5, MatchesTheRfc1321Suite) {
    for (const auto& c : kMd5Suite) {
        SCOPED_TRACE(c.input);
        EXPECT_EQ(ToHex(Md5(Bytes(c.input))), c.digest);
    }
}

std::vector<std::uint8_t> RandomBytes(std::size_t count, unsigned seed) {
    std::mt19937 generator(seed);
    std::vector<std::uint8_t> bytes(count);
    for (auto& byte : bytes) byte = static_cast<std::uint8_t>(generator());
    return bytes;
}

TEST(Md5, SplitUpdatesAcrossBlockBoundariesGiveTheOneCallDigest) {
    const auto data = RandomBytes(300, 7);
    const std::string whole = ToHex(Md5(data));
    for (std::size_t first = 0; first <= data.size(); ++first) {
        for (const std::size_t second : {std::size_t{1}, std::size_t{63}, std::size_t{64}, std::size_t{65}}) {
            const std::size_t middle = std::min(data.size() - first, second);
            Md5Context context;
            Md5Init(context);
            Md5Update(context, std::span(data).first(first));
            Md5Update(context, std::span(data).subspan(first, middle));
            Md5Update(context, std::span(data).subspan(first + middle));
            ASSERT_EQ(ToHex(Md5Final(context)), whole) << "split at " << first << " and " << first + middle;
        }
    }
}

TEST(Md5, FinishWipesTheContext) {
    Md5Context context;
    Md5Init(context);
    Md5Update(context, Bytes("secret password bytes"));
    (void)Md5Final(context);
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&context);
    EXPECT_TRUE(std::all_of(raw, raw + sizeof(context), [](std::uint8_t b) { return b == 0; }));
}

struct HmacCase {
    const char* name;
    std::vector<std::uint8_t> key;
    std::vector<std::uint8_t> data;
    const char* digest;
};

std::vector<std::uint8_t> Repeat(std::uint8_t byte, std::size_t count) { return std::vector<std::uint8_t>(count, byte); }
std::vector<std::uint8_t> Text(std::string_view text) { return {text.begin(), text.end()}; }

TEST(HmacMd5, MatchesTheRfc2202Cases) {
    const HmacCase cases[] = {
        {"1", Repeat(0x0b, 16), Text("Hi There"), "9294727a3638bb1c13f48ef8158bfc9d"},
        {"2", Text("Jefe"), Text("what do ya want for nothing?"), "750c783e6ab0b503eaa86e310a5db738"},
        {"3", Repeat(0xaa, 16), Repeat(0xdd, 50), "56be34521d144c88dbb8c733f0e8b3f6"},
        {"4", FromHex("0102030405060708090a0b0c0d0e0f10111213141516171819"), Repeat(0xcd, 50),
         "697eaf0aca3a3aea3a75164746ffaa79"},
        {"5", Repeat(0x0c, 16), Text("Test With Truncation"), "56461ef2342edc00f9bab995690efd4c"},
        {"6, key longer than a block", Repeat(0xaa, 80), Text("Test Using Larger Than Block-Size Key - Hash Key First"),
         "6b1ab7fe4bd7bf8f0b62e6ce61b9d0cd"},
        {"7, key and data longer than a block", Repeat(0xaa, 80),
         Text("Test Using Larger Than Block-Size Key and Larger Than One Block-Size Data"),
         "6f630fad67cda0ee1fb1f562db3aa53e"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ToHex(HmacMd5(c.data, c.key)), c.digest);
    }
}

TEST(HmacMd5, TerminatedKeyFormUsesTheTextLength) {
    EXPECT_EQ(ToHex(HmacMd5(Bytes("what do ya want for nothing?"), "Jefe")), "750c783e6ab0b503eaa86e310a5db738");
    EXPECT_EQ(HmacMd5(Bytes("data"), static_cast<const char*>(nullptr)), HmacMd5(Bytes("data"), ""));
}

// openssl is an independent implementation: random keys (including ones
// longer than a block and the empty key) over random data.
TEST(HmacMd5, AgreesWithOpensslOnRandomData) {
    const std::filesystem::path file =
        std::filesystem::temp_directory_path() / ("tavrin-hmac-" + std::to_string(::getpid()) + ".bin");
    for (unsigned seed = 1; seed <= 12; ++seed) {
        const auto data = RandomBytes(seed * 97 % 700, seed);
        const auto key = RandomBytes(seed == 1 ? 1 : seed * 13 % 150 + 1, seed + 100);
        {
            std::ofstream out(file, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
        }
        std::string output;
        // openssl refuses an empty key; the simulator's check covers that one.
        std::vector<std::string> argv{"/usr/bin/openssl", "dgst", "-md5", "-mac", "HMAC", "-macopt",
                                      "hexkey:" + ToHex(key), file.string()};
        const auto exit = netns::RunProgram(argv, std::chrono::seconds(20), &output);
        ASSERT_TRUE(exit.has_value());
        ASSERT_EQ(*exit, 0) << output;
        const std::size_t equals = output.rfind("= ");
        ASSERT_NE(equals, std::string::npos) << output;
        EXPECT_EQ(output.substr(equals + 2, 32), ToHex(HmacMd5(data, key))) << "seed " << seed;
    }
    std::filesystem::remove(file);
}

}  // namespace
}  // namespace tavrin
