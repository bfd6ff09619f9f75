// The hand-off between processes: a spooler daemon hosting the real port
// monitor, and main-program processes (install_test_helper) that share
// "AddPortMutex" with this one.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>

#include "engine/AvailablePrinter.h"
#include "engine/tests/InstallFixture.h"
#include "platform/kernel/NamedMutexLock.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ChildProcess.h"

namespace installtest {
namespace {

using platform::testing::BuildProgram;
using platform::testing::ChildProcess;

std::unique_ptr<ChildProcess> Helper() {
    return std::make_unique<ChildProcess>(BuildProgram("install_test_helper"),
                                          std::vector<std::string>{QUILLON_INSTALL_TEST_BUNDLE});
}

TEST_F(InstallTest, AnotherProcessGetsTheMutexAfterEveryHandOff) {
    auto helper = Helper();
    ASSERT_TRUE(helper->Started()) << helper->StartError();
    AvailablePrinter found("localhost_9900", "Velk", "Model", "", "", "", "srv", "", "", "", "", "127.0.0.1",
                           "localhost", "9900", 0, 0, -1, 0, -1);
    std::string port;
    ASSERT_TRUE(found.AddPrinterPort(&port));
    EXPECT_EQ(helper->Ask("mutex"), "owned");
    // A port the monitor refuses: the hand-off gets no name.
    found.SetTextAttribute(Printer::kTcpPort, "");
    EXPECT_FALSE(found.AddPrinterPort(&port));
    EXPECT_EQ(helper->Ask("mutex"), "owned");

    // While another process holds it, a hand-off waits for it.
    EXPECT_EQ(helper->Ask("hold"), "held");
    EXPECT_FALSE(platform::NamedMutexLock(AvailablePrinter::kAddPortMutex, 200).Owned());
    EXPECT_EQ(helper->Ask("release"), "released");
    EXPECT_TRUE(platform::NamedMutexLock(AvailablePrinter::kAddPortMutex, 2000).Owned());
}

// Two processes install at once through spoolerd.
class DaemonInstallTest : public platform::testing::MachineRootTest {
protected:
    void SetUp() override {
        m_bundle = LoadResourceBundle(QUILLON_INSTALL_TEST_BUNDLE);
        ASSERT_NE(m_bundle, nullptr);
        SetResourceModule(m_bundle);
        SetString(HKEY_LOCAL_MACHINE, kSuiteKey, "Monitor Registry Key", kMonitorKey);
        m_daemon = std::make_unique<ChildProcess>(BuildProgram("spoolerd"), std::vector<std::string>{});
        ASSERT_TRUE(m_daemon->Started()) << m_daemon->StartError();
        ASSERT_TRUE(m_daemon->WaitForLine("spoolerd ready", std::chrono::seconds(20)));
        InstallMonitorAndDriver();
    }
    void TearDown() override {
        m_daemon.reset();
        SetResourceModule(nullptr);
        if (m_bundle != nullptr) FreeResourceBundle(m_bundle);
        platform::ShutdownRegistry();
    }

    std::unique_ptr<ChildProcess> m_daemon;
    HMODULE m_bundle = nullptr;
};

TEST_F(DaemonInstallTest, TwoProcessesInstallingAtOnceGetTwoCorrectPorts) {
    auto first = Helper();
    auto second = Helper();
    ASSERT_TRUE(first->Started() && second->Started());
    {
        // Both start while the mutex is taken here, so they meet at it.
        platform::NamedMutexLock held(AvailablePrinter::kAddPortMutex, 2000);
        ASSERT_TRUE(held.Owned());
        ASSERT_TRUE(first->WriteLine("install 9900 Printer A"));
        ASSERT_TRUE(second->WriteLine("install 9901 Printer B"));
    }
    const auto a = first->ReadLine(std::chrono::seconds(60));
    const auto b = second->ReadLine(std::chrono::seconds(60));
    ASSERT_TRUE(a && b);
    ASSERT_EQ(a->substr(0, 2), ". ") << *a;
    ASSERT_EQ(b->substr(0, 2), ". ") << *b;
    const std::string portA = a->substr(2);
    const std::string portB = b->substr(2);
    EXPECT_NE(portA, portB);
    const std::string root = std::string(kMonitorKey) + "\\";
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, root + portA, "Port Name"), "9900");
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, root + portA, "Serial Number"), "SN-9900");
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, root + portB, "Port Name"), "9901");
    EXPECT_EQ(GetString(HKEY_LOCAL_MACHINE, root + portB, "Serial Number"), "SN-9901");
    EXPECT_TRUE(ValueNames(HKEY_LOCAL_MACHINE, kHandOffKey).empty());
    EXPECT_EQ(ReadPrinter("Printer A")->port, portA);
    EXPECT_EQ(ReadPrinter("Printer B")->port, portB);
}

}  // namespace
}  // namespace installtest
