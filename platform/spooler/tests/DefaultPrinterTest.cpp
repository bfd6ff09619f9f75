// The user's default printer and the "windows" profile section, kept where
// NT keeps them, with the change announced on the bus.

#include "platform/bus/BusWindow.h"
#include "platform/registry/Registry.h"
#include "platform/spooler/DefaultPrinter.h"
#include "platform/spooler/tests/SpoolerTestSupport.h"

namespace platform::spooler::testing {
namespace {

class SpoolerDefaultPrinter : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        InstallTestDriver();
        m_port = HandOffPort("127.0.0.1", "9100");
        ASSERT_EQ(AddTestPrinter("Office", m_port), ERROR_SUCCESS);
        ASSERT_EQ(AddTestPrinter("Lab", m_port), ERROR_SUCCESS);
    }
    std::optional<std::string> Device() {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, kWindowsProfileKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return std::nullopt;
        char value[512] = {};
        DWORD size = sizeof(value);
        const LONG error = RegQueryValueEx(key, "Device", nullptr, nullptr, reinterpret_cast<BYTE*>(value), &size);
        RegCloseKey(key);
        if (error != ERROR_SUCCESS) return std::nullopt;
        return std::string(value);
    }
    std::string m_port;
};

TEST_F(SpoolerDefaultPrinter, SetAndReadBackThroughEveryView) {
    char name[64];
    DWORD size = sizeof(name);
    EXPECT_FALSE(GetDefaultPrinter(name, &size));
    EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
    char profile[64];
    EXPECT_EQ(GetProfileString("windows", "device", ",,,", profile, sizeof(profile)), 3u);
    EXPECT_STREQ(profile, ",,,");

    auto window = platform::BusWindow::Create("test", "default printer watcher", nullptr);
    ASSERT_TRUE(window.has_value());
    const UINT changed = RegisterWindowMessage(kDefaultPrinterChangedMessage);
    ASSERT_NE(changed, 0u);

    ASSERT_TRUE(SetDefaultPrinter("lab")) << GetLastError();
    EXPECT_EQ(Device(), "Lab,Test Driver," + m_port);
    size = sizeof(name);
    ASSERT_TRUE(GetDefaultPrinter(name, &size));
    EXPECT_STREQ(name, "Lab");
    EXPECT_EQ(size, 4u);
    DWORD small = 3;
    EXPECT_FALSE(GetDefaultPrinter(name, &small));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(small, 4u);
    EXPECT_EQ(GetProfileString("Windows", "Device", ",,,", profile, 4), 3u);
    EXPECT_STREQ(profile, "Lab");  // cut to the buffer

    MSG message;
    bool announced = false;
    for (int i = 0; i < 50 && !announced; ++i) {
        if (window->WaitForMessage(std::chrono::milliseconds(100))) {
            while (window->TakeMessage(message)) announced = announced || message.message == changed;
        }
    }
    EXPECT_TRUE(announced);

    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_FALSE(EnumPrinters(PRINTER_ENUM_DEFAULT, nullptr, 4, nullptr, 0, &needed, &returned));
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumPrinters(PRINTER_ENUM_DEFAULT, nullptr, 4, buffer.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 1u);
    EXPECT_STREQ(reinterpret_cast<PRINTER_INFO_4*>(buffer.data())->pPrinterName, "Lab");

    // What the main program writes itself is read the same way.
    ASSERT_TRUE(WriteProfileString("windows", "device", "Office,Some Model,port 1"));
    size = sizeof(name);
    ASSERT_TRUE(GetDefaultPrinter(name, &size));
    EXPECT_STREQ(name, "Office");

    EXPECT_FALSE(SetDefaultPrinter("Nobody"));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PRINTER_NAME);
    EXPECT_FALSE(WriteProfileString("devices", "x", "y"));
    EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
    // No name picks the first printer.
    ASSERT_TRUE(SetDefaultPrinter(nullptr));
    size = sizeof(name);
    ASSERT_TRUE(GetDefaultPrinter(name, &size));
    EXPECT_STREQ(name, "Lab");
}

}  // namespace
}  // namespace platform::spooler::testing
