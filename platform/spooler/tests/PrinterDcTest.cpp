// The text-page device: what the installed printer's test page draws
// arrives at the monitor as text lines of a fixed page.

#include "platform/spooler/PrinterDc.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"

namespace platform::spooler::testing {
namespace {

class SpoolerPrinterDc : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        InstallTestDriver();
        ASSERT_EQ(AddTestPrinter("Office", HandOffPort("127.0.0.1", "9100")), ERROR_SUCCESS);
    }
};

TEST_F(SpoolerPrinterDc, TheTestPageIsPrintedAsText) {
    HDC dc = CreateDC("WINSPOOL", "Office", nullptr, nullptr);
    ASSERT_NE(dc, nullptr) << GetLastError();
    const int w = GetDeviceCaps(dc, HORZRES);
    const int h = GetDeviceCaps(dc, VERTRES);
    EXPECT_EQ(w, 5100);
    EXPECT_EQ(h, 6600);
    DOCINFO info{sizeof(DOCINFO), "Test Page", nullptr, "RAW", 0};
    const int jobId = StartDoc(dc, &info);
    ASSERT_GT(jobId, 0);
    ASSERT_GT(StartPage(dc), 0);
    RECT area{w / 8, h / 10, w - w / 8, h - h / 10};
    const char text[] = "Printer: Office\r\nCaf\xC3\xA9\tdone\r\n" "0123456789012345678901234567890123456789"
                        "0123456789012345678901234567890123456789\r\f";
    EXPECT_EQ(DrawText(dc, text, -1, &area, 0), 300);
    ASSERT_GT(EndPage(dc), 0);
    ASSERT_GT(EndDoc(dc), 0);
    EXPECT_TRUE(DeleteDC(dc));
    ASSERT_TRUE(m_events.WaitForRemoved(static_cast<DWORD>(jobId)));

    // Row 6 (660/100), column 10 (637/60); the rectangle ends at column 74
    // (4463/60), so the long line is cut; the form feed is the page's.
    const std::string margin(10, ' ');
    std::string expected;
    for (int i = 0; i < 6; ++i) expected += "\r\n";
    expected += margin + "Printer: Office\r\n";
    expected += margin + "Caf\xE9    done\r\n";
    expected += margin + std::string("0123456789012345678901234567890123456789012345678901234567890123").substr(0, 64) +
                "\r\n\f";
    EXPECT_EQ(ReadFile(SinkFile(static_cast<DWORD>(jobId))), expected);
}

TEST_F(SpoolerPrinterDc, AnUnfinishedDocumentIsAbandonedWithItsDc) {
    EXPECT_EQ(CreateDC("WINSPOOL", "Nobody", nullptr, nullptr), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    EXPECT_EQ(CreateDC("DISPLAY", "Office", nullptr, nullptr), nullptr);

    HDC dc = CreateDC(nullptr, "Office", nullptr, nullptr);  // as Windows 95 callers do
    ASSERT_NE(dc, nullptr);
    EXPECT_EQ(StartPage(dc), SP_ERROR);  // no document yet
    DOCINFO info{sizeof(DOCINFO), "x", nullptr, nullptr, 0};
    const int jobId = StartDoc(dc, &info);
    ASSERT_GT(jobId, 0);
    RECT area{0, 0, 600, 100};
    EXPECT_EQ(DrawText(dc, "x", 1, &area, 0), 0);  // outside a page
    ASSERT_GT(StartPage(dc), 0);
    EXPECT_TRUE(TextOut(dc, 0, 0, "partial", 7));
    EXPECT_TRUE(DeleteDC(dc));
    ASSERT_TRUE(m_events.WaitForRemoved(static_cast<DWORD>(jobId)));
    EXPECT_EQ(GetDeviceCaps(dc, HORZRES), 0);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

}  // namespace
}  // namespace platform::spooler::testing
