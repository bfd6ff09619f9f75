#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

#include "engine/HostResolver.h"
#include "engine/Printer.h"
#include "platform/testing/ScratchRoot.h"
#include "support/IniFile.h"

namespace {

// Name service tables of a test; records every question.
class FakeResolver final : public HostResolver {
public:
    std::map<std::string, std::string> forward;  // name -> address
    std::map<std::string, std::string> reverse;  // address -> official name
    std::function<std::optional<std::string>(std::string_view)> forwardRule;

    std::optional<std::string> AddressOf(std::string_view name) override {
        Note("forward " + std::string(name));
        if (forwardRule) return forwardRule(name);
        const auto found = forward.find(std::string(name));
        return found == forward.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::optional<std::string> NameOf(std::string_view dotted) override {
        Note("reverse " + std::string(dotted));
        const auto found = reverse.find(std::string(dotted));
        return found == reverse.end() ? std::nullopt : std::optional<std::string>(found->second);
    }
    std::vector<std::string> Questions() {
        std::lock_guard lock(m_mutex);
        return m_questions;
    }

private:
    void Note(std::string question) {
        std::lock_guard lock(m_mutex);
        m_questions.push_back(std::move(question));
    }
    std::mutex m_mutex;  // guards m_questions; resolving threads and the test
    std::vector<std::string> m_questions;
};

class Resolution : public platform::testing::MachineRootTest {
protected:
    void SetUp() override { HostResolver::SetForTesting(&m_resolver); }
    void TearDown() override { HostResolver::SetForTesting(nullptr); }

    static bool Cached(const std::string& section) {
        IniFile cache("LookupCache");
        std::vector<std::string> keys;
        return cache.GetKeys(section, keys) && std::find(keys.begin(), keys.end(), "OK") != keys.end();
    }
    static void Mark(const std::string& section) { ASSERT_TRUE(IniFile("LookupCache").SetKey(section, "OK")); }

    FakeResolver m_resolver;
};

TEST_F(Resolution, ForwardLookupsAreNotedInTheCache) {
    m_resolver.forward = {{"printsrv", "10.0.0.5"}};
    std::string ip = "stale";
    ASSERT_TRUE(Printer::GetIPFromDNS("printsrv", ip));
    EXPECT_EQ(ip, "10.0.0.5");
    EXPECT_TRUE(Cached("printsrv"));

    Mark("gone");
    ip = "stale";
    EXPECT_FALSE(Printer::GetIPFromDNS("gone", ip));
    EXPECT_EQ(ip, "");
    EXPECT_FALSE(Cached("gone"));
    EXPECT_TRUE(Cached("printsrv"));
}

TEST_F(Resolution, AReverseNameMustResolveBackToTheAddress) {
    m_resolver.reverse = {{"10.0.0.6", "other.example.test"}};
    m_resolver.forward = {{"other", "10.0.0.7"}};
    Mark("10.0.0.6");
    std::string dns = "stale";
    EXPECT_FALSE(Printer::GetDNSFromIP("10.0.0.6", dns));
    EXPECT_EQ(dns, "");
    EXPECT_FALSE(Cached("10.0.0.6"));
    EXPECT_TRUE(Cached("other")) << "the name's own forward look-up succeeded";
}

TEST_F(Resolution, AReverseLookupKeepsTheFirstLabel) {
    m_resolver.reverse = {{"10.0.0.5", "printsrv.sub.example.test"}};
    m_resolver.forward = {{"printsrv", "10.0.0.5"}};
    std::string dns;
    ASSERT_TRUE(Printer::GetDNSFromIP("10.0.0.5", dns));
    EXPECT_EQ(dns, "printsrv");
    EXPECT_TRUE(Cached("10.0.0.5"));
    EXPECT_TRUE(Cached("printsrv"));
    EXPECT_EQ(m_resolver.Questions(), (std::vector<std::string>{"reverse 10.0.0.5", "forward printsrv"}));
}

struct HostCase {
    const char* host;
    const char* question;  // the first question asked
    bool resolved;
    const char* dns;
    const char* ip;
};

TEST_F(Resolution, ResolveHostTellsAddressesFromNames) {
    m_resolver.reverse = {{"10.0.0.5", "printsrv.example.test"}};
    m_resolver.forward = {{"printsrv", "10.0.0.5"}};
    const HostCase cases[] = {
        {"10.0.0.5", "reverse 10.0.0.5", true, "printsrv", "10.0.0.5"},
        {"printsrv", "forward printsrv", true, "printsrv", "10.0.0.5"},
        {"255.255.255.255", "forward 255.255.255.255", false, "255.255.255.255", ""},
        {"1.2.3.999", "forward 1.2.3.999", false, "1.2.3.999", ""},
        // inet_addr takes these, so they are addresses; not in dotted form
        // they can never be confirmed, and the resolver is not asked.
        {"10.5", nullptr, false, "", "10.5"},
        {"0x0a000005", nullptr, false, "", "0x0a000005"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        const std::size_t before = m_resolver.Questions().size();
        std::string dns = "stale", ip = "stale";
        EXPECT_EQ(Printer::ResolveHost(c.host, dns, ip), c.resolved);
        EXPECT_EQ(dns, c.dns);
        EXPECT_EQ(ip, c.ip);
        const auto questions = m_resolver.Questions();
        if (c.question != nullptr) {
            ASSERT_GT(questions.size(), before);
            EXPECT_EQ(questions[before], c.question);
        } else {
            EXPECT_EQ(questions.size(), before);
        }
    }
}

TEST_F(Resolution, ResolveAddressCompletesThePrinter) {
    m_resolver.reverse = {{"10.0.0.5", "printsrv.example.test"}};
    m_resolver.forward = {{"printsrv", "10.0.0.5"}, {"other", "10.0.0.9"}};

    class Found : public Printer {
    public:
        Found() { InitAttributes(); }
    };
    Found byAddress;
    ASSERT_TRUE(byAddress.SetTextAttribute(Printer::kIpAddress, "10.0.0.5"));
    ASSERT_TRUE(byAddress.SetTextAttribute(Printer::kIdentifier, "10.0.0.5_LPT1"));
    std::string dns, ip;
    ASSERT_TRUE(byAddress.ResolveAddress(dns, ip));
    EXPECT_EQ(dns, "printsrv");
    EXPECT_EQ(byAddress.GetAttributeText(Printer::kDnsName), "printsrv");
    EXPECT_EQ(byAddress.GetAttributeText(Printer::kIdentifier), "printsrv_LPT1");

    Found byName;
    ASSERT_TRUE(byName.SetTextAttribute(Printer::kDnsName, "other"));
    ASSERT_TRUE(byName.ResolveAddress(dns, ip));
    EXPECT_EQ(byName.GetAttributeText(Printer::kIpAddress), "10.0.0.9");

    Found both;
    ASSERT_TRUE(both.SetTextAttribute(Printer::kDnsName, "other"));
    ASSERT_TRUE(both.SetTextAttribute(Printer::kIpAddress, "10.0.0.5"));
    ASSERT_TRUE(both.SetTextAttribute(Printer::kIdentifier, "10.0.0.5_LPT1"));
    const std::size_t questions = m_resolver.Questions().size();
    EXPECT_FALSE(both.ResolveAddress(dns, ip));
    EXPECT_EQ(both.GetAttributeText(Printer::kIdentifier), "10.0.0.5_LPT1");
    EXPECT_EQ(m_resolver.Questions().size(), questions);

    Found unresolvable;
    ASSERT_TRUE(unresolvable.SetTextAttribute(Printer::kIpAddress, "10.0.0.77"));
    ASSERT_TRUE(unresolvable.SetTextAttribute(Printer::kIdentifier, "10.0.0.77_LPT2"));
    EXPECT_FALSE(unresolvable.ResolveAddress(dns, ip));
    EXPECT_EQ(unresolvable.GetAttributeText(Printer::kIdentifier), "10.0.0.77_LPT2");
    EXPECT_EQ(unresolvable.GetAttributeText(Printer::kDnsName), "");
}

// Look-ups on several threads note their results in the one file without
// losing any of them.
TEST_F(Resolution, ConcurrentLookupsLoseNoCacheEntry) {
    m_resolver.forwardRule = [](std::string_view name) -> std::optional<std::string> {
        return "10.9." + std::string(name.substr(name.find('-') + 1));
    };
    constexpr int kThreads = 4, kNames = 40;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([t] {
                for (int i = 0; i < kNames; ++i) {
                    std::string ip;
                    EXPECT_TRUE(Printer::GetIPFromDNS("h" + std::to_string(t) + "-" + std::to_string(t) + "." +
                                                          std::to_string(i),
                                                      ip));
                }
            });
        }
    }
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kNames; ++i) {
            EXPECT_TRUE(Cached("h" + std::to_string(t) + "-" + std::to_string(t) + "." + std::to_string(i))) << t << i;
        }
    }
}

// A name that the ini format cannot hold is still resolved, and the file
// keeps what it had.
TEST_F(Resolution, NamesTheCacheCannotHoldLeaveItIntact) {
    m_resolver.forwardRule = [](std::string_view) -> std::optional<std::string> { return "10.0.0.1"; };
    Mark("kept");
    for (const char* name : {"bad]name", "[bad", "line\nbreak"}) {
        std::string ip;
        EXPECT_TRUE(Printer::GetIPFromDNS(name, ip)) << name;
        EXPECT_EQ(ip, "10.0.0.1");
    }
    IniFile cache("LookupCache");
    std::vector<std::string> sections;
    ASSERT_TRUE(cache.GetSections(sections));
    EXPECT_EQ(sections, (std::vector<std::string>{"kept"}));
}

// The system's resolver, on names of this machine only.
class SystemResolution : public platform::testing::MachineRootTest {};

TEST_F(SystemResolution, LocalhostFromManyThreads) {
    std::atomic<int> wrong{0};
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < 8; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < 20; ++i) {
                    std::string ip;
                    if (!Printer::GetIPFromDNS("localhost", ip) || ip != "127.0.0.1") ++wrong;
                }
            });
        }
    }
    EXPECT_EQ(wrong.load(), 0);
}

TEST_F(SystemResolution, LoopbackAddressResolvesBack) {
    const auto name = HostResolver::Current().NameOf("127.0.0.1");
    if (!name || name->substr(0, name->find('.')) != "localhost") {
        GTEST_SKIP() << "this machine's hosts file names 127.0.0.1 otherwise";
    }
    std::string dns;
    ASSERT_TRUE(Printer::GetDNSFromIP("127.0.0.1", dns));
    EXPECT_EQ(dns, "localhost");
}

TEST(HostResolverForms, InetAddrAndDottedQuad) {
    const std::tuple<const char*, bool, bool> cases[] = {
        {"10.0.0.5", true, true},      {"255.255.255.255", false, true}, {"10.5", true, false},
        {"0x0a000005", true, false},   {"1.2.3.999", false, false},      {"printsrv", false, false},
        {"", false, false},            {"1.2.3.4.5", false, false},      {"010.0.0.5", true, false},
    };
    for (const auto& [text, inetAddr, dottedQuad] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(HostResolver::IsInetAddr(text), inetAddr);
        EXPECT_EQ(HostResolver::IsDottedQuad(text), dottedQuad);
    }
    EXPECT_FALSE(HostResolver::IsInetAddr(std::string_view("10.0.0.5\0x", 10)));
}

}  // namespace
