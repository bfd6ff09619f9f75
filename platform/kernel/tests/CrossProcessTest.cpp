// Named mutexes between this test and kernel_test_helper processes.

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/UniqueHandle.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ChildProcess.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/MachineRoot.h"

namespace {

using platform::UniqueHandle;
using platform::testing::ChildProcess;

class KernelCrossProcessTest : public platform::testing::MachineRootTest {
protected:
    std::unique_ptr<ChildProcess> Helper(std::optional<uid_t> user = std::nullopt,
                                         std::optional<gid_t> group = std::nullopt) {
        auto child = std::make_unique<ChildProcess>(platform::testing::BuildProgram("kernel_test_helper"),
                                                    std::vector<std::string>{},
                                                    platform::testing::ChildOptions{.userId = user, .groupId = group});
        EXPECT_TRUE(child->Started());
        return child;
    }
};

TEST_F(KernelCrossProcessTest, ASecondProcessSeesThatTheMutexExists) {
    const std::string longName = "/programs/Quillon/System/" + std::string(10000, 'p') + "/Scan.ini";
    for (const std::string& name : {std::string("AddPortMutex"), longName}) {
        SCOPED_TRACE(name.size());
        auto child = Helper();
        EXPECT_EQ(child->Ask("open " + name), "error 2");
        UniqueHandle mine(CreateMutex(nullptr, FALSE, name.c_str()));
        ASSERT_EQ(GetLastError(), ERROR_SUCCESS);
        EXPECT_EQ(child->Ask("create " + name), "existed");
        EXPECT_EQ(child->Ask("open " + name), "opened");
        mine.Reset();
        // The child's handles keep it in existence.
        mine.Reset(CreateMutex(nullptr, FALSE, name.c_str()));
        EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
        mine.Reset();
        EXPECT_EQ(child->Ask("close " + name), "closed");
        EXPECT_EQ(OpenMutex(SYNCHRONIZE, FALSE, name.c_str()), nullptr);
        EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    }
}

TEST_F(KernelCrossProcessTest, AProcessThatEndsNoLongerKeepsTheNameAlive) {
    auto child = Helper();
    ASSERT_EQ(child->Ask("create The Quillon instance mutex"), "created");
    UniqueHandle second(CreateMutex(nullptr, FALSE, "The Quillon instance mutex"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    second.Reset();
    child->WriteLine("exit");  // ends without closing its handle
    ASSERT_TRUE(child->Wait());
    UniqueHandle third(CreateMutex(nullptr, FALSE, "The Quillon instance mutex"));
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
}

TEST_F(KernelCrossProcessTest, ProcessesHammeringACounterLoseNoIncrement) {
    const std::string counter = (Root() / "counter").string();
    std::ofstream(counter) << "0\n";
    const std::string name = "ini/" + counter;
    constexpr int kEach = 1500;
    auto first = Helper();
    auto second = Helper();
    ASSERT_TRUE(first->Ask("create " + name));
    ASSERT_TRUE(second->Ask("create " + name));
    const std::string hammer = "hammer " + std::to_string(kEach) + " " + counter + " " + name;
    first->WriteLine(hammer);
    second->WriteLine(hammer);
    EXPECT_EQ(first->ReadLine(std::chrono::seconds(120)), "done");
    EXPECT_EQ(second->ReadLine(std::chrono::seconds(120)), "done");
    long value = 0;
    std::ifstream(counter) >> value;
    EXPECT_EQ(value, 2 * kEach);
}

TEST_F(KernelCrossProcessTest, AKilledHolderAbandonsTheMutexToItsWaiter) {
    auto child = Helper();
    ASSERT_EQ(child->Ask("create AddPortMutex"), "created");
    ASSERT_EQ(child->Ask("wait 0 AddPortMutex"), "object0");
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, "AddPortMutex"));
    ASSERT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_TIMEOUT);
    DWORD result = WAIT_FAILED;
    std::thread waiter([&] { result = WaitForSingleObject(mutex.Get(), 20000); });
    child->Kill();
    waiter.join();
    EXPECT_EQ(result, WAIT_ABANDONED);
    // The waiter's thread has ended owning it: abandoned once more.
    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

TEST_F(KernelCrossProcessTest, AProcessThatExitsOwningAbandonsAndAReleaseDoesNot) {
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, "ScanFunctionMutex"));
    {
        auto child = Helper();
        ASSERT_EQ(child->Ask("create ScanFunctionMutex"), "existed");
        ASSERT_EQ(child->Ask("wait 0 ScanFunctionMutex"), "object0");
        ASSERT_EQ(child->Ask("release ScanFunctionMutex"), "released");
        EXPECT_EQ(WaitForSingleObject(mutex.Get(), 10000), WAIT_OBJECT_0) << "released, not abandoned";
        EXPECT_TRUE(ReleaseMutex(mutex.Get()));
        ASSERT_EQ(child->Ask("wait 0 ScanFunctionMutex"), "object0");
        child->WriteLine("exit");
        ASSERT_TRUE(child->Wait());
    }
    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 10000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

TEST_F(KernelCrossProcessTest, WaitsOnAMutexHeldByAnotherProcessTimeOut) {
    auto child = Helper();
    ASSERT_EQ(child->Ask("create DriverInstallMutex"), "created");
    ASSERT_EQ(child->Ask("wait 0 DriverInstallMutex"), "object0");
    ASSERT_EQ(child->Ask("wait 0 DriverInstallMutex"), "object0") << "recursion in the child";
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, "DriverInstallMutex"));
    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_TIMEOUT);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 100), WAIT_TIMEOUT);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
    ASSERT_EQ(child->Ask("release DriverInstallMutex"), "released");
    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_TIMEOUT) << "still held once";
    ASSERT_EQ(child->Ask("release DriverInstallMutex"), "released");
    ASSERT_EQ(WaitForSingleObject(mutex.Get(), 10000), WAIT_OBJECT_0);
    // And the other way round.
    EXPECT_EQ(child->Ask("wait 50 DriverInstallMutex"), "timeout");
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
    EXPECT_EQ(child->Ask("wait 10000 DriverInstallMutex"), "object0");
}

TEST_F(KernelCrossProcessTest, InitialOwnershipOfANewMutexIsSeenAtOnce) {
    auto child = Helper();
    ASSERT_EQ(child->Ask("own Starter"), "created");
    UniqueHandle mutex(CreateMutex(nullptr, TRUE, "Starter"));
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_TIMEOUT);
    SetLastError(0);
    EXPECT_FALSE(ReleaseMutex(mutex.Get())) << "initialOwner of an existing mutex is ignored";
    EXPECT_EQ(GetLastError(), ERROR_NOT_OWNER);
}

TEST_F(KernelCrossProcessTest, WaitAllTakesNothingWhileAnotherProcessHoldsTheMutex) {
    auto child = Helper();
    ASSERT_EQ(child->Ask("create all"), "created");
    ASSERT_EQ(child->Ask("wait 0 all"), "object0");
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, "all"));
    UniqueHandle event(CreateEvent(nullptr, FALSE, TRUE, nullptr));
    const HANDLE both[] = {event.Get(), mutex.Get()};
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 30), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForMultipleObjects(2, both, FALSE, 0), WAIT_OBJECT_0) << "the event was left set";
    SetEvent(event.Get());
    ASSERT_EQ(child->Ask("release all"), "released");
    EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(mutex.Get()));
}

TEST_F(KernelCrossProcessTest, LockFilesAndTheRunFolderAreOpenToEveryUser) {
    const auto run = platform::FolderPath(platform::Folder::Run);
    std::filesystem::remove_all(run);
    const mode_t old = ::umask(077);
    UniqueHandle mutex(CreateMutex(nullptr, FALSE, "AddPortMutex"));
    ::umask(old);
    ASSERT_TRUE(mutex);
    struct stat info {};
    ASSERT_EQ(::stat(run.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 01777u);
    int files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(run)) {
        ASSERT_EQ(::stat(entry.path().c_str(), &info), 0);
        EXPECT_EQ(info.st_mode & 07777, 0666u) << entry.path();
        ++files;
    }
    EXPECT_EQ(files, 1);
}

TEST_F(KernelCrossProcessTest, APlantedLinkIsNotFollowed) {
    // Someone else made the lock file's name a link to a file of theirs.
    const auto target = Root() / "victim";
    std::ofstream(target) << "keep me\n";
    HANDLE probe = CreateMutex(nullptr, FALSE, "planted");
    ASSERT_NE(probe, nullptr);
    ASSERT_TRUE(CloseHandle(probe));
    for (const auto& entry : std::filesystem::directory_iterator(platform::FolderPath(platform::Folder::Run))) {
        std::filesystem::remove(entry.path());
        std::filesystem::create_symlink(target, entry.path());
    }
    SetLastError(0);
    EXPECT_EQ(CreateMutex(nullptr, FALSE, "planted"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
    std::string text;
    std::getline(std::ifstream(target), text);
    EXPECT_EQ(text, "keep me");
}

// The spooler daemon runs as root, the programs as desktop users.
TEST_F(KernelCrossProcessTest, RootAndAnotherUserShareAMutex) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the helper as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" on this machine";
    std::filesystem::permissions(Root(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    std::filesystem::remove_all(platform::FolderPath(platform::Folder::Run));

    UniqueHandle rootMade(CreateMutex(nullptr, TRUE, "AddPortMutex"));
    ASSERT_TRUE(rootMade);
    auto child = Helper(nobody->pw_uid, nobody->pw_gid);
    EXPECT_EQ(child->Ask("create AddPortMutex"), "existed");
    EXPECT_EQ(child->Ask("wait 0 AddPortMutex"), "timeout");
    EXPECT_TRUE(ReleaseMutex(rootMade.Get()));
    EXPECT_EQ(child->Ask("wait 10000 AddPortMutex"), "object0");
    EXPECT_EQ(WaitForSingleObject(rootMade.Get(), 0), WAIT_TIMEOUT);
    EXPECT_EQ(child->Ask("release AddPortMutex"), "released");
    EXPECT_EQ(WaitForSingleObject(rootMade.Get(), 10000), WAIT_OBJECT_0);
    EXPECT_TRUE(ReleaseMutex(rootMade.Get()));

    // A lock file the user made is one root can use too.
    EXPECT_EQ(child->Ask("create made by a user"), "created");
    EXPECT_EQ(child->Ask("wait 0 made by a user"), "object0");
    UniqueHandle userMade(CreateMutex(nullptr, FALSE, "made by a user"));
    ASSERT_TRUE(userMade) << GetLastError();
    EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
    EXPECT_EQ(WaitForSingleObject(userMade.Get(), 0), WAIT_TIMEOUT);
    child->Kill();
    EXPECT_EQ(WaitForSingleObject(userMade.Get(), 10000), WAIT_ABANDONED);
    EXPECT_TRUE(ReleaseMutex(userMade.Get()));
}

TEST_F(KernelCrossProcessTest, AUserWhoCannotWriteTheRunFolderCanStillUseExistingNames) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to run the helper as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr) GTEST_SKIP() << "no user \"nobody\" on this machine";
    std::filesystem::permissions(Root(), std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                             std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                             std::filesystem::perms::others_exec);
    // A run folder made by root without this layer: 0755.
    std::filesystem::permissions(platform::FolderPath(platform::Folder::Run),
                                 std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                                     std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                                     std::filesystem::perms::others_exec);
    UniqueHandle rootMade(CreateMutex(nullptr, FALSE, "AddPortMutex"));
    auto child = Helper(nobody->pw_uid, nobody->pw_gid);
    EXPECT_EQ(child->Ask("create AddPortMutex"), "existed");
    EXPECT_EQ(child->Ask("create a new name"), "error 5");
}

}  // namespace
