// The registry shared by several processes: concurrent writers, change
// notification across processes, and a machine hive that another user may
// only read.

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <set>

#include "platform/kernel/Kernel.h"
#include "platform/registry/Registry.h"
#include "platform/registry/RegistryTestHooks.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ChildProcess.h"

using namespace platform::registry::testing;
using platform::testing::BuildProgram;
using platform::testing::ChildProcess;

namespace {

constexpr auto kReply = std::chrono::seconds(20);  // a child's answer; ends as soon as it comes
constexpr DWORD kFires = 5000;

std::filesystem::path Child() { return BuildProgram("registry_test_child"); }

// Sends one command to a serving child and returns its answer.
std::string Ask(ChildProcess& child, const std::string& command) {
    return child.Ask(command, kReply).value_or("no answer");
}

}  // namespace

TEST_F(RegistryTest, ConcurrentWritersFromTwoProcessesKeepEveryWrite) {
    constexpr int kCount = 150;
    ChildProcess first(Child(), {"burst", "HKCU\\Software\\QuillonTest\\Shared", "a", std::to_string(kCount)});
    ChildProcess second(Child(), {"burst", "HKCU\\Software\\QuillonTest\\Shared", "b", std::to_string(kCount)});
    ASSERT_TRUE(first.Running() && second.Running());
    std::map<int, int> creators;  // race\<i> -> how many processes say they made it
    for (ChildProcess* child : {&first, &second}) {
        while (true) {
            const auto line = child->ReadLine(std::chrono::seconds(60));
            ASSERT_TRUE(line.has_value()) << "a writer stopped early";
            if (*line == "done") break;
            ASSERT_EQ(line->rfind("created ", 0), 0u) << *line;
            ++creators[std::stoi(line->substr(8))];
        }
        EXPECT_EQ(child->Wait(std::chrono::seconds(30)), 0);
    }
    ScopedKey shared;
    ASSERT_EQ(OpenKey(Key(), "Shared", shared, KEY_READ), ERROR_SUCCESS);
    for (const char* prefix : {"a", "b"}) {
        for (int i = 0; i < kCount; ++i) {
            DWORD value = kCount + 1;
            DWORD size = sizeof(value);
            const std::string name = prefix + std::to_string(i);
            ASSERT_EQ(RegQueryValueEx(shared.Get(), name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value),
                                      &size),
                      ERROR_SUCCESS)
                << name;
            EXPECT_EQ(value, static_cast<DWORD>(i));
        }
    }
    const std::string last = ReadBytes(shared.Get(), "shared");
    EXPECT_TRUE(last == std::string("a:" + std::to_string(kCount - 1)) + '\0' ||
                last == std::string("b:" + std::to_string(kCount - 1)) + '\0')
        << "the last write of one writer wins, whole: " << last;
    // Each key of the race was made by exactly one process; the other opened it.
    EXPECT_EQ(creators.size(), static_cast<std::size_t>(kCount));
    for (const auto& [index, count] : creators) EXPECT_EQ(count, 1) << "race\\" << index;
}

TEST_F(RegistryTest, AnotherProcessSeesAChangePromptly) {
    ScopedKey watched;
    ASSERT_EQ(CreateKey(Key(), "Watched", watched), ERROR_SUCCESS);
    ChildProcess waiter(Child(), {"wait", "HKCU\\Software\\QuillonTest\\Watched", "10000"});
    ASSERT_EQ(waiter.ReadLine(kReply), std::optional<std::string>("armed"));
    ASSERT_EQ(SetDword(watched.Get(), "FromParent", 1), ERROR_SUCCESS);
    EXPECT_EQ(waiter.ReadLine(std::chrono::seconds(5)), std::optional<std::string>("fired"));
    EXPECT_EQ(waiter.Wait(kReply), 0);
}

TEST_F(RegistryTest, SeesAChangeMadeByAnotherProcess) {
    ScopedKey watched;
    ASSERT_EQ(CreateKey(Key(), "Watched", watched), ERROR_SUCCESS);
    ChildProcess writer(Child(), {"serve"});
    Event event;
    ASSERT_EQ(RegNotifyChangeKeyValue(watched.Get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.Get(), TRUE),
              ERROR_SUCCESS);
    ASSERT_EQ(Ask(writer, "set HKCU\\Software\\QuillonTest\\Watched FromChild 1"), "rc 0");
    EXPECT_TRUE(event.Fired(kFires));
}

TEST_F(RegistryTest, AnotherProcessesSubkeyChangeDoesNotFireAValueWatch) {
    ScopedKey watched;
    ScopedKey sub;
    ASSERT_EQ(CreateKey(Key(), "Watched", watched), ERROR_SUCCESS);
    ASSERT_EQ(CreateKey(watched.Get(), "Sub", sub), ERROR_SUCCESS);
    ChildProcess writer(Child(), {"serve"});
    Event onKey;
    Event onSub;
    ASSERT_EQ(RegNotifyChangeKeyValue(watched.Get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, onKey.Get(), TRUE),
              ERROR_SUCCESS);
    ASSERT_EQ(RegNotifyChangeKeyValue(sub.Get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, onSub.Get(), TRUE),
              ERROR_SUCCESS);
    ASSERT_EQ(Ask(writer, "set HKCU\\Software\\QuillonTest\\Watched\\Sub v 1"), "rc 0");
    ASSERT_EQ(Ask(writer, "mkkey HKCU\\Software\\QuillonTest\\Watched\\Other"), "rc 0");
    ASSERT_EQ(Ask(writer, "rmkey HKCU\\Software\\QuillonTest\\Watched\\Other"), "rc 0");
    EXPECT_TRUE(onSub.Fired(kFires));  // the change reached this process
    ASSERT_TRUE(WaitForWatcherPass(std::chrono::seconds(5)));
    EXPECT_FALSE(onKey.Fired(0));
}

TEST_F(RegistryTest, ANotificationArmedBeforeAWriteAlwaysFires) {
    ScopedKey watched;
    ASSERT_EQ(CreateKey(Key(), "Watched", watched), ERROR_SUCCESS);
    ChildProcess writer(Child(), {"serve"});
    Event event;
    constexpr int kRounds = 200;
    int missed = 0;
    for (int round = 0; round < kRounds; ++round) {
        ASSERT_EQ(RegNotifyChangeKeyValue(watched.Get(), FALSE, REG_NOTIFY_CHANGE_LAST_SET, event.Get(), TRUE),
                  ERROR_SUCCESS);
        // The same value every time: an equal write is still a write.
        ASSERT_EQ(Ask(writer, "set HKCU\\Software\\QuillonTest\\Watched Same 1"), "rc 0");
        if (!event.Fired(kFires)) ++missed;
    }
    EXPECT_EQ(missed, 0) << "of " << kRounds;
}

TEST_F(RegistryTest, OtherUsersOnlyReadTheMachineHive) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run a second process as the user nobody";
    ScopedKey machine;
    ASSERT_EQ(CreateKey(HKEY_LOCAL_MACHINE, "Software\\QuillonTest", machine), ERROR_SUCCESS);
    ASSERT_EQ(SetDword(machine.Get(), "n", 7), ERROR_SUCCESS);
    // nobody must reach the hive files: open the scratch root's folders.
    for (const auto& folder : {Root(), Root() / "registry"}) {
        std::filesystem::permissions(folder, std::filesystem::perms(0755));
    }
    ChildProcess reader(Child(), {"--user", "nobody", "serve"});
    EXPECT_EQ(Ask(reader, "get HKLM\\Software\\QuillonTest n"), "rc 0 7");
    EXPECT_EQ(Ask(reader, "set HKLM\\Software\\QuillonTest n 8"), "rc 5");
    EXPECT_EQ(Ask(reader, "mkkey HKLM\\Software\\QuillonTest\\New"), "rc 5");
    EXPECT_EQ(Ask(reader, "mkkey HKLM\\Software\\QuillonTest"), "rc 5");  // asks for KEY_ALL_ACCESS
    EXPECT_EQ(Ask(reader, "rmkey HKLM\\Software\\QuillonTest"), "rc 5");
    // Its own hive, were it planted by someone else, is refused too.
    std::filesystem::permissions(Root() / "registry/users", std::filesystem::perms(0755));
    ASSERT_TRUE(std::filesystem::copy_file(Root() / "registry/HKLM.db", Root() / "registry/users/nobody.db"));
    EXPECT_EQ(Ask(reader, "mkkey HKCU\\Software\\Planted"), "rc 5");
    DWORD value = 0;
    DWORD size = sizeof(value);
    ASSERT_EQ(RegQueryValueEx(machine.Get(), "n", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(value, 7u);
}
