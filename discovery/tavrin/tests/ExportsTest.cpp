// The twelve entry points, on a scripted network installed for the test.

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <set>
#include <sstream>
#include <string>

#include "discovery/tavrin/ExportSettings.h"
#include "discovery/tavrin/Tavrin.h"
#include "discovery/tavrin/tests/FakeNetwork.h"
#include "discovery/tavrin/tests/SearchRecorder.h"
#include "discovery/tavrin/tests/TestPeers.h"
#include "platform/testing/ScratchRoot.h"
#include "platform/win/MachineRoot.h"
#include "tools/netns/ChildProcess.h"

namespace tavrin {
namespace {

using testing::FakeNetwork;
using testing::MakePeer;
using testing::SearchRecorder;
using testing::SteppingClock;

class ExportsTest : public platform::testing::MachineRootTest {
protected:
    ExportsTest() : network(clock) {
        network.AddPeer(MakePeer("00408C000001", "PS", "Office", "10.0.0.5"));
        ExportSettings settings;
        settings.environment = &network.Environment();
        SetExportSettingsForTesting(settings);
        SearchRecorder::Instance().Reset();
    }
    ~ExportsTest() override {
        UnInitDLL();
        SetExportSettingsForTesting({});
        EnableLogging(0, nullptr);
    }

    std::string ReadLog(const std::filesystem::path& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    SteppingClock clock;
    FakeNetwork network;
};

TEST_F(ExportsTest, EverythingNeedsInitDllFirst) {
    SrvAttr record{};
    std::strcpy(record.serialNumber, "00408C000001");
    EXPECT_EQ(StartSearch(4, &SearchRecorder::Callback), TAVRIN_NOT_INITIALISED);
    EXPECT_EQ(SearchesRunning(), TAVRIN_NOT_INITIALISED);
    EXPECT_EQ(StopSearch(0), TAVRIN_NOT_INITIALISED);
    EXPECT_EQ(GetServerAttributes(&record), TAVRIN_NOT_INITIALISED);
    EXPECT_EQ(SetServerAttributes(u"secret", "00408C000001", "10.0.0.9", nullptr, nullptr, 1), TAVRIN_NOT_INITIALISED);
    UnInitDLL();  // nothing to do
    EXPECT_EQ(InitDLL(0), 0);
    EXPECT_EQ(InitDLL(0), 0);  // already initialised
    EXPECT_EQ(SearchesRunning(), 0);
    UnInitDLL();
    EXPECT_EQ(SearchesRunning(), TAVRIN_NOT_INITIALISED);
}

TEST_F(ExportsTest, InitDllReportsACoreThatCannotOpen) {
    network.FailOpen(true);
    EXPECT_EQ(InitDLL(0), TAVRIN_CORE_OPEN_FAILED);
    EXPECT_EQ(SearchesRunning(), TAVRIN_NOT_INITIALISED);
    network.FailOpen(false);
    EXPECT_EQ(InitDLL(0), 0);
}

TEST_F(ExportsTest, SearchFindsAndEndsWithTheEmptyRecord) {
    ASSERT_EQ(InitDLL(1), 0);
    ASSERT_EQ(StartSearch(4, &SearchRecorder::Callback), 0);
    ASSERT_TRUE(SearchRecorder::Instance().WaitForEnd(std::chrono::seconds(20)));
    const auto records = SearchRecorder::Instance().Records();
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].serial, "00408C000001");
    EXPECT_EQ(records[0].type, "PS");
}

TEST_F(ExportsTest, FlagsTwoStartNoSearch) {
    ASSERT_EQ(InitDLL(2), 0);
    EXPECT_EQ(StartSearch(4, &SearchRecorder::Callback), 0);
    EXPECT_EQ(SearchesRunning(), 0);
    EXPECT_TRUE(network.Sent().empty());
}

TEST_F(ExportsTest, UnInitDllDuringASearchStopsIt) {
    platform::FakeClock still;  // the search waits in its first slot until stopped
    FakeNetwork quiet(still);
    ExportSettings settings;
    settings.environment = &quiet.Environment();
    SetExportSettingsForTesting(settings);
    ASSERT_EQ(InitDLL(0), 0);
    ASSERT_EQ(StartSearch(4, &SearchRecorder::Callback), 0);
    ASSERT_TRUE(quiet.WaitForSends(1, std::chrono::seconds(20)));
    UnInitDLL();
    EXPECT_EQ(SearchesRunning(), TAVRIN_NOT_INITIALISED);
    EXPECT_TRUE(SearchRecorder::Instance().Records().empty());
}

TEST_F(ExportsTest, SetChecksItsTextsBeforeSending) {
    ASSERT_EQ(InitDLL(0), 0);
    const struct {
        const char* name;
        const char* serial;
        const char* ip;
        const char* mask;
        const char* gateway;
        int result;
    } cases[] = {
        {"address 256", "00408C000001", "10.0.0.256", nullptr, nullptr, TAVRIN_BAD_ADDRESS},
        {"mask with a blank", "00408C000001", "10.0.0.9", "255.255.255.0 ", nullptr, TAVRIN_BAD_ADDRESS},
        {"gateway of three parts", "00408C000001", "", "", "10.0.1", TAVRIN_BAD_ADDRESS},
        {"serial too short", "00408C00001", "10.0.0.9", nullptr, nullptr, TAVRIN_BAD_SERIAL},
        {"no serial", nullptr, "10.0.0.9", nullptr, nullptr, TAVRIN_BAD_SERIAL},
        {"bad serial wins over a bad address", "zz", "10.0.0.256", nullptr, nullptr, TAVRIN_BAD_SERIAL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SetServerAttributes(u"secret", c.serial, c.ip, c.mask, c.gateway, 1), c.result);
    }
    EXPECT_TRUE(network.Sent().empty());
    EXPECT_EQ(SetServerAttributes(u"secret", "00408c000001", "10.0.0.9", nullptr, nullptr, 1), 0);
    EXPECT_EQ(SetServerAttributes(u"wrong", "00408C000001", "10.0.0.10", nullptr, nullptr, 1), TAVRIN_REFUSED);
    EXPECT_EQ(simulator::vendor::Ipv4Text(*network.PeerState(0).ipAddress), "10.0.0.9");
}

TEST_F(ExportsTest, GetFillsTheCallersRecord) {
    ASSERT_EQ(InitDLL(0), 0);
    SrvAttr record{};
    std::strcpy(record.serialNumber, "00408c000001");
    AllocSrvAttrStrings(&record, 64);
    EXPECT_EQ(record.typeSize, 64);
    EXPECT_EQ(GetServerAttributes(&record), 0);
    EXPECT_STREQ(record.ipAddress, "10.0.0.5");
    EXPECT_EQ(std::u16string(record.name, static_cast<std::size_t>(record.nameSize)), u"Office");
    FreeSrvAttrStrings(&record);
    EXPECT_EQ(record.name, nullptr);
    EXPECT_EQ(record.nameSize, 0);
    FreeSrvAttrStrings(&record);  // twice is harmless
    FreeSrvAttrStrings(nullptr);
    AllocSrvAttrStrings(nullptr, 5);
    std::strcpy(record.serialNumber, "00408C00000X");
    EXPECT_EQ(GetServerAttributes(&record), TAVRIN_BAD_SERIAL);
    EXPECT_EQ(GetServerAttributes(nullptr), TAVRIN_BAD_SERIAL);
}

TEST_F(ExportsTest, LoggingWritesLinesOnlyWhenLevelAndPathAreSet) {
    const auto path = Root() / "tavrin.log";
    EXPECT_EQ(EnableLogging(0, path.c_str()), 0);
    ASSERT_EQ(InitDLL(0), 0);
    EXPECT_FALSE(std::filesystem::exists(path));
    EXPECT_EQ(EnableLogging(1, nullptr), 1);
    UnInitDLL();
    ASSERT_EQ(InitDLL(0), 0);
    EXPECT_FALSE(std::filesystem::exists(path));

    EXPECT_EQ(EnableLogging(0x20, path.c_str()), 0);
    EXPECT_EQ(SetServerAttributes(u"TopSecretPassword", "00408C000001", "10.0.0.9", nullptr, nullptr, 1),
              TAVRIN_REFUSED);
    const std::string log = ReadLog(path);
    EXPECT_NE(log.find(" >> OpenSLP() - performing initialization...\n"), std::string::npos) << log;
    EXPECT_NE(log.find(" >> CloseSLP()\n"), std::string::npos);
    EXPECT_NE(log.find(" >> DEBUG: trace: no time left\n"), std::string::npos);
    EXPECT_EQ(log.rfind("Thread ID=0x", 0), 0u);
    EXPECT_EQ(log.find("TopSecret"), std::string::npos) << "the password reached the log";
    EXPECT_EQ(log.find("\n\n"), std::string::npos);

    // A relative name is a file in the System folder.
    EXPECT_EQ(EnableLogging(1, "discovery.log"), 0);
    EXPECT_EQ(SetServerAttributes(u"secret", "00408C000002", "10.0.0.9", nullptr, nullptr, 1), TAVRIN_NO_ANSWER);
    EXPECT_TRUE(std::filesystem::exists(platform::FolderPath(platform::Folder::System) / "discovery.log"));
}

TEST(TavrinLibrary, ExportsOnlyTheTwelveEntryPoints) {
    std::string output;
    const auto exit = netns::RunProgram({"/usr/bin/nm", "-D", "--defined-only", TAVRIN_LIBRARY_PATH},
                                        std::chrono::seconds(30), &output);
    ASSERT_TRUE(exit.has_value());
    ASSERT_EQ(*exit, 0) << output;
    std::set<std::string> exported;
    std::istringstream lines(output);
    std::string address, kind, name;
    while (lines >> address >> kind >> name) {
        if (kind == "T" || kind == "D" || kind == "B" || kind == "W" || kind == "V" || kind == "R") exported.insert(name);
    }
    const std::set<std::string> expected{"InitDLL", "UnInitDLL", "StartSearch", "SearchesRunning",
                                         "StopSearch", "GetServerAttributes", "SetServerAttributes",
                                         "AllocSrvAttrStrings", "FreeSrvAttrStrings", "EnableLogging",
                                         "IsIPFormatValid", "IsSerialNumberFormatValid"};
    EXPECT_EQ(exported, expected) << output;
}

}  // namespace
}  // namespace tavrin
