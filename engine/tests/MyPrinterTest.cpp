// The installed printer: set up from a found entry and from the spooler's
// values, its port values, the test page printed through the spooler and
// the real port monitor to a RAW listener, and publishing.

#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "engine/AvailablePrinter.h"
#include "engine/MyPrinter.h"
#include "engine/tests/InstallFixture.h"
#include "tools/simulator-raw/RawSink.h"

namespace installtest {
namespace {

class MyPrinterTest : public InstallTest {
protected:
    void SetUp() override {
        InstallTest::SetUp();
        std::string error;
        ASSERT_TRUE(m_sink.Start(error)) << error;
        m_sink.SetKeepBytes(true);
    }
    void TearDown() override {
        m_sink.Stop();
        InstallTest::TearDown();
    }
    // A found entry for the sink, installed as `name`.
    AvailablePrinter InstallForSink(const std::string& name) {
        AvailablePrinter found("localhost_raw", "Velk", "Velk Model 7", "Room 12 /driver/", "Level 3", "Jo",
                               "printsrv", "SN-1", "", "", "Letter", "127.0.0.1", "localhost",
                               std::to_string(m_sink.Port()), 1, 2, 1, 0, 0);
        found.SetTextAttribute(Printer::kName, name);
        found.SetTextAttribute(Printer::kDriverName, kDriverName);
        EXPECT_EQ(found.InstallPrinter(false, ""), '.');
        return found;
    }
    // The first job the sink has whole.
    std::string WaitForJob() {
        if (!m_sink.WaitForJobsEnded(1, std::chrono::seconds(20))) return {};
        const auto jobs = m_sink.Jobs();
        if (jobs.empty() || !jobs.front().complete) return {};
        return std::string(jobs.front().bytes.begin(), jobs.front().bytes.end());
    }

    rawsink::RawSink m_sink;
};

std::string HostName() {
    char buffer[256] = {};
    ::gethostname(buffer, sizeof buffer - 1);
    std::string name(buffer);
    return name.substr(0, name.find('.'));
}

TEST_F(MyPrinterTest, FromAFoundEntryTakesItsValues) {
    AvailablePrinter found = InstallForSink("Office");
    found.SetTextAttribute(Printer::kStatusText, "Ready");
    MyPrinter mine(found);
    EXPECT_EQ(mine.GetAttributeText(Printer::kName), "Office");
    EXPECT_EQ(mine.GetAttributeText(Printer::kIdentifier), "localhost_raw");
    EXPECT_EQ(mine.GetAttributeText(Printer::kManufacturer), "");
    EXPECT_EQ(mine.GetAttributeText(Printer::kServicePerson), "");
    EXPECT_EQ(mine.GetAttributeText(Printer::kModel), "Velk Model 7");
    EXPECT_EQ(mine.GetAttributeText(Printer::kDriverName), kDriverName);
    EXPECT_EQ(mine.GetAttributeText(Printer::kStatusText), "");
    EXPECT_EQ(mine.GetAttributeText(Printer::kSearchNumber2), "2");
    // Its port values are looked up under the identifier, which is no port.
    EXPECT_EQ(mine.GetAttributeText(Printer::kInterface), "Unknown");
    EXPECT_FALSE(mine.IsConnection());
    mine.SetConnection(true);
    EXPECT_TRUE(mine.IsConnection());
    mine.SetAddress("", "host.local");
    EXPECT_EQ(mine.GetAttributeText(Printer::kDnsName), "host.local");
    EXPECT_EQ(mine.GetAttributeText(Printer::kIpAddress), "");
}

TEST_F(MyPrinterTest, ReadsThePortValuesOfItsSpoolerPort) {
    InstallForSink("Office");
    const std::string port = ReadPrinter("Office")->port;
    MyPrinter mine(port, "Velk", "Office", "", "Velk Model 7", "", "", "", "printsrv", "SN-1", kDriverName, "", "",
                   0, 0, -1, 0, -1);
    EXPECT_EQ(mine.GetAttributeText(Printer::kDnsName), "localhost");
    EXPECT_EQ(mine.GetAttributeText(Printer::kTcpPort), std::to_string(m_sink.Port()));
    EXPECT_EQ(mine.GetAttributeText(Printer::kInterface), "RAW (TCP/IP)");
}

TEST_F(MyPrinterTest, TestPageArrivesWholeWithEveryPlaceholderFilled) {
    AvailablePrinter found = InstallForSink("Office");
    const std::string port = ReadPrinter("Office")->port;
    MyPrinter mine(found);
    ASSERT_TRUE(mine.PrintTestPage());
    const std::string page = WaitForJob();
    ASSERT_FALSE(page.empty());
    for (const char* placeholder : {"/time/", "/machine/", "/printer/", "/printserver/", "/location/", "/comment/",
                                    "/port/", "/datafile/", "/configfile/", "/Program Name/"}) {
        EXPECT_EQ(page.find(placeholder), std::string::npos) << placeholder << "\n" << page;
    }
    for (const std::string& line : std::initializer_list<std::string>{"TEST PAGE----", "Printed by Quillon Test----", "Printer test----", "Computer: " + HostName(), "Printer: Office",
          "Print server: printsrv", "Location: Level 3", "Driver: " + std::string(kDriverName), "Port: " + port,
          "Data file: velkdrv.dat", "Configuration file: velkui.so", "END OF TEST PAGE"}) {
        EXPECT_NE(page.find(line + "\r\n"), std::string::npos) << line << "\n" << page;
    }
    // A comment holding a placeholder is printed as it is.
    EXPECT_NE(page.find("Comment: Room 12 /driver/\r\n"), std::string::npos);
    EXPECT_EQ(page.find("Driver: /driver/"), std::string::npos);
    EXPECT_EQ(page.back(), '\f');
}

TEST_F(MyPrinterTest, DocumentNameIsCutToNineCharacters) {
    AvailablePrinter found = InstallForSink("Office");
    HANDLE printer = nullptr;
    PRINTER_DEFAULTS admin{nullptr, nullptr, PRINTER_ALL_ACCESS};
    ASSERT_TRUE(OpenPrinter("Office", &printer, &admin));
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_PAUSE)) << GetLastError();
    MyPrinter mine(found);
    ASSERT_TRUE(mine.PrintTestPage());
    DWORD needed = 0;
    DWORD count = 0;
    (void)EnumJobs(printer, 0, 10, 1, nullptr, 0, &needed, &count);
    std::vector<BYTE> buffer(needed + 1);
    ASSERT_TRUE(EnumJobs(printer, 0, 10, 1, buffer.data(), needed, &needed, &count)) << GetLastError();
    ASSERT_EQ(count, 1u);
    EXPECT_STREQ(reinterpret_cast<JOB_INFO_1*>(buffer.data())->pDocument, "Test page");
    ASSERT_TRUE(SetPrinter(printer, 0, nullptr, PRINTER_CONTROL_RESUME));
    ClosePrinter(printer);
    EXPECT_FALSE(WaitForJob().empty());
}

TEST_F(MyPrinterTest, WithoutSpoolerRecordsThePortPlaceholdersStay) {
    MyPrinter mine("nowhere", "", "Not Installed", "", "", "", "", "", "srv", "", "drv", "", "", 0, 0, -1, 0, -1);
    ASSERT_TRUE(mine.BuildTestPageText());
    const std::string text = mine.TestPageText();
    EXPECT_NE(text.find("Port: /port/"), std::string::npos);
    EXPECT_NE(text.find("Data file: /datafile/"), std::string::npos);
    EXPECT_NE(text.find("Configuration file: /configfile/"), std::string::npos);
    EXPECT_NE(text.find("Printer: Not Installed"), std::string::npos);
    EXPECT_EQ(text.find("/time/"), std::string::npos);
    EXPECT_FALSE(mine.PrintTestPage());
}

TEST_F(MyPrinterTest, PublishingFailsWhereTheSpoolerHasNoDirectory) {
    InstallForSink("Office");
    MyPrinter mine("p", "", "Office", "", "", "", "", "", "", "", "", "", "", 0, 0, -1, 0, -1);
    EXPECT_FALSE(mine.AddToAD());
    MyPrinter unnamed("p", "", "", "", "", "", "", "", "", "", "", "", "", 0, 0, -1, 0, -1);
    EXPECT_FALSE(unnamed.AddToAD());
}

}  // namespace
}  // namespace installtest
