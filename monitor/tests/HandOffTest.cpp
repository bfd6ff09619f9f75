#include <gtest/gtest.h>

#include "monitor/LanguageHelp.h"
#include "monitor/PortHandOff.h"
#include "monitor/PortMonitor.h"
#include "monitor/RAWPortInterface.h"
#include "monitor/tests/MonitorTestSupport.h"

namespace velkmon {
namespace {

using testing::GetRegString;
using testing::kHandOffKey;
using testing::kMonitorRootNarrow;
using testing::RegKeyExists;
using testing::SetRegString;

const std::string kRoot = kMonitorRootNarrow;

struct HandOff {
    std::optional<std::string> ipNumber, portName, portType, serialNumber;
};

// Writes the values as the main program does.
void WriteHandOff(const HandOff& values) {
    const std::pair<const char*, const std::optional<std::string>*> fields[] = {
        {"IP Number", &values.ipNumber},
        {"Port Name", &values.portName},
        {"Port Type", &values.portType},
        {"Serial Number", &values.serialNumber},
    };
    for (const auto& [name, value] : fields) {
        if (value->has_value()) SetRegString(kHandOffKey, name, **value);
    }
}

bool HandOffValuesGone() {
    for (const char* name : {"IP Number", "Port Name", "Port Type", "Serial Number"}) {
        if (GetRegString(kHandOffKey, name).has_value()) return false;
    }
    return true;
}

class HandOffTest : public testing::MonitorTest {};

TEST_F(HandOffTest, TurnsTheMainProgramsValuesIntoAPort) {
    struct Case {
        const char* name;
        HandOff values;
        std::string completeName;  // empty: no port
    };
    const std::string longHost(300, 'h');
    const Case cases[] = {
        {"RAW port", {"10.0.0.5", "9100", "2", "0000AA112233"}, "10.0.0.5_9100"},
        {"the same again", {"10.0.0.5", "9100", "2", "0000AA112233"}, "10.0.0.5_9100"},
        {"the same in other case", {"PrintHost", "9100", "2", ""}, "PrintHost_9100"},
        {"answers the existing spelling", {"printhost", "9100", "2", ""}, "PrintHost_9100"},
        {"no serial number", {"10.0.0.6", "9101", "2", std::nullopt}, "10.0.0.6_9101"},
        {"no port type: NetBIOS, not registered here", {"10.0.0.5", "9100", std::nullopt, "S"}, ""},
        {"LPR, not registered here", {"host", "lp1", "1", "S"}, ""},
        {"unknown type", {"10.0.0.5", "9100", "7", "S"}, ""},
        {"type that is no number", {"10.0.0.5", "9100", "2x", "S"}, ""},
        {"empty host", {"", "9100", "2", "S"}, ""},
        {"no host", {std::nullopt, "9100", "2", "S"}, ""},
        {"TCP port 0", {"10.0.0.5", "0", "2", "S"}, ""},
        {"TCP port past 16 bits", {"10.0.0.5", "70000", "2", "S"}, ""},
        {"TCP port with letters", {"10.0.0.5", "91a0", "2", "S"}, ""},
        {"host with a backslash", {"a\\b", "9100", "2", "S"}, ""},
        {"host with a comma", {"a,b", "9100", "2", "S"}, ""},
        {"host longer than a name can be", {longHost, "9100", "2", "S"}, ""},
    };
    auto monitor = MakeMonitor();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WriteHandOff(c.values);
        EXPECT_TRUE(monitor->PAddPort(nullptr, nullptr));
        EXPECT_EQ(GetRegString(kHandOffKey, "Complete Portname"), c.completeName);
        EXPECT_TRUE(HandOffValuesGone());
        if (!c.completeName.empty()) {
            EXPECT_EQ(GetRegString(kRoot + "\\" + c.completeName, "Interface"), "RAW (TCP/IP)");
        }
        testing::DeleteRegValue(kHandOffKey, "Complete Portname");
    }
    const auto names = monitor->PortNames();
    ASSERT_EQ(names.size(), 3u);
    EXPECT_EQ(GetRegString(kRoot + "\\10.0.0.5_9100", "IP Number"), "10.0.0.5");
    EXPECT_EQ(GetRegString(kRoot + "\\10.0.0.5_9100", "Port Name"), "9100");
    EXPECT_EQ(GetRegString(kRoot + "\\10.0.0.5_9100", "Serial Number"), "0000AA112233");
    EXPECT_EQ(GetRegString(kRoot + "\\10.0.0.6_9101", "Serial Number"), "");
}

TEST_F(HandOffTest, WithoutAHandOffTheDialogIsAskedAndRefused) {
    SetRegString(kHandOffKey, "IP Number", "10.0.0.5");  // no "Port Name": no hand-off
    auto monitor = MakeMonitor();
    EXPECT_TRUE(monitor->PAddPort(nullptr, nullptr));
    EXPECT_EQ(m_desktop.Dialogs(), std::vector<UINT>{kAddPortDialog});
    EXPECT_EQ(GetRegString(kHandOffKey, "IP Number"), "10.0.0.5");
    EXPECT_FALSE(GetRegString(kHandOffKey, "Complete Portname").has_value());
    EXPECT_TRUE(monitor->PortNames().empty());
}

TEST_F(HandOffTest, TheKeyComesFromTheBundleOrTheInstallation) {
    // Without a bundle the installation's path is used, never the hive's root.
    EXPECT_EQ(PortMonitor::HandOffKeyPath().Narrow(), kHandOffKey);
    testing::InstallMonitorLanguage();
    ASSERT_TRUE(LanguageHelp::LoadLanguageAtStartup());
    EXPECT_EQ(PortMonitor::HandOffKeyPath().Narrow(), kHandOffKey);
}

TEST_F(HandOffTest, NoNameIsAnsweredForAPortThatWasNotRecorded) {
    auto monitor = std::make_unique<PortMonitor>();
    monitor->RegisterInterface(std::make_unique<RAWPortInterface>(), false);
    monitor->Initialize(std::u16string(300, u'k'));
    WriteHandOff({"10.0.0.5", "9100", "2", "S"});
    EXPECT_TRUE(monitor->PAddPort(nullptr, nullptr));
    EXPECT_EQ(GetRegString(kHandOffKey, "Complete Portname"), "");
    EXPECT_TRUE(monitor->PortNames().empty());
}

TEST(PortHandOff, ReadsThePortTypeAsADecimalNumber) {
    EXPECT_EQ(PortHandOff::ParsePortType(u""), 0);
    EXPECT_EQ(PortHandOff::ParsePortType(u"2"), 2);
    EXPECT_EQ(PortHandOff::ParsePortType(u"02"), 2);
    EXPECT_EQ(PortHandOff::ParsePortType(u"2x"), std::nullopt);
    EXPECT_EQ(PortHandOff::ParsePortType(u" 2"), std::nullopt);
    EXPECT_EQ(PortHandOff::ParsePortType(u"-1"), std::nullopt);
    EXPECT_EQ(PortHandOff::ParsePortType(u"99999999999"), std::nullopt);
}

}  // namespace
}  // namespace velkmon
