#include "tools/netns/Netns.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

namespace {

#define SKIP_WITHOUT_NAMESPACES()                                             \
    do {                                                                      \
        if (auto why = netns::WhyNamespacesUnavailable()) GTEST_SKIP() << *why; \
    } while (0)

TEST(Netns, LinkedNamespacesCarryDatagramsAndGoAway) {
    SKIP_WITHOUT_NAMESPACES();
    std::string names[2];
    {
        netns::Lab lab("NetnsLink");
        netns::Namespace* a = lab.AddNamespace("a");
        netns::Namespace* b = lab.AddNamespace("b");
        ASSERT_TRUE(a && b);
        names[0] = a->Name();
        names[1] = b->Name();
        ASSERT_TRUE(lab.Link(*a, "veth0", "10.99.0.1/16", *b, "veth0", "10.99.0.2/16"));
        ASSERT_TRUE(lab.AddAddresses(*a, "veth0", {"10.99.1.1/16", "10.99.1.2/16"}));

        int receiver = -1;
        ASSERT_TRUE(b->RunInside([&] {
            receiver = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in any{};
            any.sin_family = AF_INET;
            any.sin_port = htons(5555);
            ASSERT_EQ(::bind(receiver, reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
        }));
        ASSERT_TRUE(a->RunInside([&] {
            const int sender = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in from{};
            from.sin_family = AF_INET;
            inet_pton(AF_INET, "10.99.1.2", &from.sin_addr);
            ASSERT_EQ(::bind(sender, reinterpret_cast<sockaddr*>(&from), sizeof from), 0);
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(5555);
            inet_pton(AF_INET, "10.99.0.2", &to.sin_addr);
            ASSERT_EQ(::sendto(sender, "hi", 2, 0, reinterpret_cast<sockaddr*>(&to), sizeof to), 2);
            ::close(sender);
        }));
        pollfd p{receiver, POLLIN, 0};
        ASSERT_EQ(::poll(&p, 1, 5000), 1);
        sockaddr_in source{};
        socklen_t length = sizeof source;
        char buffer[8];
        ASSERT_EQ(::recvfrom(receiver, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&source), &length), 2);
        char text[INET_ADDRSTRLEN];
        EXPECT_STREQ(inet_ntop(AF_INET, &source.sin_addr, text, sizeof text), "10.99.1.2");
        ::close(receiver);

        // A program started inside sees the namespace's interfaces only.
        auto child = a->Start({"/usr/sbin/ip", "-brief", "addr"});
        ASSERT_TRUE(child);
        EXPECT_EQ(child->Wait(std::chrono::seconds(10)), 0);
        ASSERT_TRUE(child->WaitForOutputEnd(std::chrono::seconds(5)));
        EXPECT_NE(child->Output().find("10.99.1.2"), std::string::npos) << child->Output();
    }
    for (const auto& name : names) EXPECT_FALSE(std::filesystem::exists("/run/netns/" + name)) << name;
}

TEST(Netns, ChildIsEndedWhenItsOwnerGoes) {
    pid_t pid = -1;
    {
        auto child = netns::ChildProcess::Start({"/bin/sleep", "60"});
        ASSERT_TRUE(child);
        pid = child->Pid();
    }
    EXPECT_NE(::kill(pid, 0), 0);
}

}  // namespace
