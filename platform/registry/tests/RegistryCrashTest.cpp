// Writers killed with SIGKILL at random instants: every write a writer
// reported as committed is still there, no value is torn, and SQLite's
// integrity check passes on the hive afterwards.

#include <signal.h>
#include <sqlite3.h>

#include <iostream>
#include <random>
#include <set>

#include "platform/registry/Registry.h"
#include "platform/registry/tests/RegistryTestSupport.h"
#include "platform/registry/tests/TestPayload.h"
#include "platform/testing/BuildTree.h"
#include "platform/testing/ChildProcess.h"
#include "platform/win/OsInfo.h"

using namespace platform::registry::testing;
using platform::testing::ChildProcess;

namespace {

std::string IntegrityCheck(const std::filesystem::path& file) {
    sqlite3* db = nullptr;
    std::string answer = "cannot open";
    if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &statement, nullptr) == SQLITE_OK &&
            sqlite3_step(statement) == SQLITE_ROW) {
            answer = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
        }
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return answer;
}

}  // namespace

TEST_F(RegistryTest, WritersKilledAtRandomLoseNothingCommitted) {
    constexpr int kKills = 300;
    const auto program = platform::testing::BuildProgram("registry_test_child");
    std::mt19937 random(20240607u);
    std::set<unsigned long> acknowledged;
    unsigned long next = 0;
    int kills = 0;
    for (int round = 0; round < kKills; ++round) {
        ChildProcess writer(program, {"writer", "HKCU\\Software\\QuillonTest\\Crash", std::to_string(next)});
        ASSERT_TRUE(writer.Running());
        // Most kills land among the writes; some while the child still
        // starts and opens (or first makes) the hive.
        if (random() % 5 != 0) {
            const auto first = writer.ReadLine(std::chrono::seconds(20));
            ASSERT_TRUE(first.has_value());
            ASSERT_NE(first->rfind("error", 0), 0u) << *first;
            acknowledged.insert(std::stoul(*first));
        }
        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(random() % 15000);
        while (std::chrono::steady_clock::now() < until) {
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
            const auto line = writer.ReadLine(left);
            if (!line) break;
            ASSERT_NE(line->rfind("error", 0), 0u) << *line;
            acknowledged.insert(std::stoul(*line));
        }
        writer.Kill();
        ++kills;
        while (const auto line = writer.ReadLine(std::chrono::seconds(20))) {
            ASSERT_NE(line->rfind("error", 0), 0u) << *line;
            acknowledged.insert(std::stoul(*line));
        }
        EXPECT_EQ(writer.Wait(std::chrono::seconds(20)), 128 + SIGKILL);
        if (!acknowledged.empty()) next = *acknowledged.rbegin() + 1;
    }
    std::cout << "registry writers killed: " << kills << ", acknowledged writes: " << acknowledged.size() << "\n";

    ScopedKey crash;
    ASSERT_EQ(OpenKey(Key(), "Crash", crash, KEY_READ), ERROR_SUCCESS);
    for (const unsigned long i : acknowledged) {
        LONG error = 0;
        const std::string value = ReadBytes(crash.Get(), "v" + std::to_string(i), &error);
        ASSERT_EQ(error, ERROR_SUCCESS) << "acknowledged write v" << i << " lost";
        EXPECT_EQ(value, Payload(i) + '\0');
    }
    // Writes that were committed but not yet reported may be there too:
    // each one whole.
    for (const std::string& name : ValueNames(crash.Get())) {
        std::string value = ReadBytes(crash.Get(), name);
        ASSERT_FALSE(value.empty()) << name;
        value.pop_back();
        const auto index = PayloadIndex(value);
        ASSERT_TRUE(index.has_value()) << name << " is torn: " << value;
        EXPECT_EQ(name, "v" + std::to_string(*index));
    }
    crash.Reset();
    platform::ShutdownRegistry();
    const auto hive = Root() / "registry/users" / (platform::CurrentUserName() + ".db");
    EXPECT_EQ(IntegrityCheck(hive), "ok");
    EXPECT_GE(acknowledged.size(), static_cast<std::size_t>(kKills / 2)) << "too few writes got through to show much";
}
