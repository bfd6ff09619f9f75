#include "support/MachineInfo.h"

#include <gtest/gtest.h>

#include "platform/registry/Registry.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/OsInfo.h"
#include "support/RegistryHelper.h"
#include "support/tests/SuiteFixture.h"

namespace {

using support::testing::SuiteTest;

TEST(MachineInfoClassify, VersionTable) {
    struct Case {
        const char* name;
        DWORD platformId;
        DWORD major;
        DWORD minor;
        int osType;
    };
    const Case cases[] = {
        {"Windows 95 (4.0)", MachineInfo::kPlatformWindows9x, 4, 0, 1},
        {"Windows 98 (4.10)", MachineInfo::kPlatformWindows9x, 4, 10, 2},
        {"Windows Me (4.90)", MachineInfo::kPlatformWindows9x, 4, 90, 2},
        {"9x below 4", MachineInfo::kPlatformWindows9x, 3, 95, 1},
        {"9x above 4", MachineInfo::kPlatformWindows9x, 5, 0, 2},
        {"NT 3.51", MachineInfo::kPlatformNT, 3, 51, 0},
        {"NT 4.0", MachineInfo::kPlatformNT, 4, 0, 0},
        {"Windows 2000 (5.0)", MachineInfo::kPlatformNT, 5, 0, 3},
        {"later NT (6.1)", MachineInfo::kPlatformNT, 6, 1, 3},
        {"Win32s", MachineInfo::kPlatformWin32s, 3, 11, 4},
        {"unknown platform", 7, 5, 0, 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MachineInfo::ClassifyVersion(MachineInfo::Version{c.platformId, c.major, c.minor}), c.osType);
    }
}

class MachineInfoTest : public SuiteTest {
protected:
    void SetUp() override {
        SuiteTest::SetUp();
        LoadLanguageModule();
    }
};

TEST_F(MachineInfoTest, FailedVersionQueryIsLoggedAndUnknown) {
    EXPECT_EQ(MachineInfo::ClassifyVersion(std::nullopt), 4);
    platform::SetOsTypeForTesting(9);
    EXPECT_EQ(MachineInfo::OSType(), 4);
    const std::string line = "MachineInfo::OSType - ERROR: Operating System version capture failed.\n\t0";
    EXPECT_EQ(LogEntries(), (std::vector<std::string>{line, line}));
}

TEST_F(MachineInfoTest, OSTypeFollowsThePlatform) {
    EXPECT_EQ(MachineInfo::OSType(), 3);
    for (int osType = 0; osType <= 4; ++osType) {
        platform::SetOsTypeForTesting(osType);
        EXPECT_EQ(MachineInfo::OSType(), osType);
    }
    EXPECT_FALSE(std::filesystem::exists(LogPath()));
}

TEST_F(MachineInfoTest, FoldersEndInASeparator) {
    const std::string root = Root().string();
    const std::string drivers = platform::FolderPath(platform::Folder::Drivers).string();
    EXPECT_EQ(MachineInfo::GetPrinterDriverDirectory(""), drivers + "/");
    EXPECT_EQ(MachineInfo::GetPrinterDriverDirectory("\\2"), drivers + "/2/");
    EXPECT_EQ(MachineInfo::GetPrinterDriverDirectory("/3/"), drivers + "/3/");
    EXPECT_EQ(MachineInfo::GetWindowsDirectory(), platform::FolderPath(platform::Folder::Windows).string() + "/");
    EXPECT_EQ(MachineInfo::GetSystemDirectory(), platform::FolderPath(platform::Folder::System32).string() + "/");
    EXPECT_EQ(MachineInfo::GetTempDirectory(), platform::FolderPath(platform::Folder::Temp).string() + "/");
    const std::string current = MachineInfo::GetCurrentDirectory();
    EXPECT_EQ(current, std::filesystem::current_path().string() + (current == "/" ? "" : "/"));
}

TEST_F(MachineInfoTest, ColorDirectoryOnlyWhenThereIsOne) {
    EXPECT_EQ(MachineInfo::GetColorDirectory(), "");
    const std::filesystem::path color = platform::FolderPath(platform::Folder::System32) / "spool/drivers/color";
    std::filesystem::create_directories(color);
    EXPECT_EQ(MachineInfo::GetColorDirectory(), color.string());
}

TEST_F(MachineInfoTest, InstallSourcePath) {
    const char* const key = "Software\\Microsoft\\Windows\\CurrentVersion\\Setup";
    EXPECT_EQ(MachineInfo::GetInstallSourcePath(), "");
    const std::pair<const char*, const char*> cases[] = {
        {"/media/cdrom", "/media/cdrom/"},
        {"/media/cdrom/", "/media/cdrom/"},
        {"D:\\I386\\", "D:\\I386\\"},
    };
    for (const auto& [stored, expected] : cases) {
        ASSERT_TRUE(RegistryHelper::WriteString(key, "SourcePath", stored, HKEY_LOCAL_MACHINE, UseRoot::No));
        EXPECT_EQ(MachineInfo::GetInstallSourcePath(), expected);
    }
}

TEST_F(MachineInfoTest, AdministratorCheckIsThePlatforms) {
    EXPECT_EQ(MachineInfo::IsAdministrator(), platform::IsMachineAdministrator());
    // The scratch root belongs to the user running the test.
    EXPECT_TRUE(MachineInfo::IsAdministrator());
}

TEST_F(MachineInfoTest, BrowseForFolderAsksTheUserInterface) {
    EXPECT_EQ(MachineInfo::BrowseForFolder("Pick"), "");
    std::string asked;
    MachineInfo::SetFolderBrowser([&](std::string_view title) {
        asked = title;
        return std::string("/media/cdrom");
    });
    EXPECT_EQ(MachineInfo::BrowseForFolder("Pick the driver disk"), "/media/cdrom/");
    EXPECT_EQ(asked, "Pick the driver disk");
    MachineInfo::SetFolderBrowser([](std::string_view) { return std::string(); });
    EXPECT_EQ(MachineInfo::BrowseForFolder("Cancelled"), "");
    MachineInfo::SetFolderBrowser({});
}

}  // namespace
