// Drivers: files taken from the driver folder into their version's folder,
// the record kept, and the answers with full paths.

#include <cstring>
#include <fstream>

#include "platform/spooler/tests/SpoolerTestSupport.h"
#include "platform/win/MachineRoot.h"

namespace platform::spooler::testing {
namespace {

class SpoolerDrivers : public EngineTest {
protected:
    std::filesystem::path Folder() const { return FolderPath(platform::Folder::Drivers); }
    void Make(const std::filesystem::path& path) {
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "driver file";
    }
    DWORD Add(DWORD level, DWORD version, const char* name, const char* driver, const char* data, const char* config,
              const char* dependents = nullptr) {
        DRIVER_INFO_3 info{};
        info.cVersion = version;
        info.pName = const_cast<char*>(name);
        info.pDriverPath = const_cast<char*>(driver);
        info.pDataFile = const_cast<char*>(data);
        info.pConfigFile = const_cast<char*>(config);
        info.pDependentFiles = const_cast<char*>(dependents);
        return AddPrinterDriver(nullptr, level, reinterpret_cast<BYTE*>(&info)) ? ERROR_SUCCESS : GetLastError();
    }
};

TEST_F(SpoolerDrivers, FilesMoveIntoTheVersionFolderAndTheDriverIsListed) {
    Make(Folder() / "pscript.so");
    Make(Folder() / "Model.PPD");
    Make(Folder() / "3" / "psui.so");  // already in the version folder
    Make(Folder() / "common.hlp");
    // Names are looked up without regard to case, and only by name: a
    // folder in front of one is ignored.
    ASSERT_EQ(Add(3, 3, "Laser 40", "C:\\drivers\\PSCRIPT.SO", "model.ppd", "psui.so", "common.hlp\0\0"),
              ERROR_SUCCESS);
    for (const char* name : {"pscript.so", "Model.PPD", "psui.so", "common.hlp"}) {
        EXPECT_TRUE(std::filesystem::exists(Folder() / "3" / name)) << name;
    }
    EXPECT_FALSE(std::filesystem::exists(Folder() / "pscript.so"));
    const std::string key = std::string(kPrintKey) + "\\Environments\\Windows NT x86\\Drivers\\Version-3\\Laser 40";
    EXPECT_EQ(GetString(key, "Data File"), "Model.PPD");

    EXPECT_EQ(Add(2, 3, "LASER 40", "pscript.so", "model.ppd", "psui.so"), ERROR_PRINTER_DRIVER_ALREADY_INSTALLED);

    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_FALSE(EnumPrinterDrivers(nullptr, nullptr, 3, nullptr, 0, &needed, &returned));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(EnumPrinterDrivers(nullptr, nullptr, 3, buffer.data(), needed, &needed, &returned));
    ASSERT_EQ(returned, 1u);
    const auto* info = reinterpret_cast<const DRIVER_INFO_3*>(buffer.data());
    EXPECT_EQ(info->cVersion, 3u);
    EXPECT_STREQ(info->pEnvironment, kSpoolerEnvironment);
    EXPECT_EQ(std::string(info->pDataFile), (Folder() / "3" / "Model.PPD").string());
    ASSERT_NE(info->pDependentFiles, nullptr);
    EXPECT_EQ(std::string(info->pDependentFiles), (Folder() / "3" / "common.hlp").string());
    EXPECT_EQ(info->pDependentFiles[std::strlen(info->pDependentFiles) + 1], '\0');

    // The same driver for version 2, from its own folder.
    Make(Folder() / "2" / "pscript.so");
    Make(Folder() / "2" / "model.ppd");
    Make(Folder() / "2" / "psui.so");
    EXPECT_EQ(Add(2, 2, "Laser 40", "pscript.so", "model.ppd", "psui.so"), ERROR_SUCCESS);

    // A printer's driver is its newest version.
    const std::string port = HandOffPort("127.0.0.1", "9100");
    PRINTER_INFO_2 printerInfo{};
    printerInfo.pPrinterName = const_cast<char*>("P1");
    printerInfo.pPortName = const_cast<char*>(port.c_str());
    printerInfo.pDriverName = const_cast<char*>("laser 40");
    printerInfo.pPrintProcessor = const_cast<char*>("winprint");
    HANDLE printer = AddPrinter(nullptr, 2, reinterpret_cast<BYTE*>(&printerInfo));
    ASSERT_NE(printer, nullptr) << GetLastError();
    EXPECT_FALSE(GetPrinterDriver(printer, nullptr, 2, nullptr, 0, &needed));
    buffer.assign(needed, 0);
    ASSERT_TRUE(GetPrinterDriver(printer, nullptr, 2, buffer.data(), needed, &needed));
    const auto* two = reinterpret_cast<const DRIVER_INFO_2*>(buffer.data());
    EXPECT_EQ(two->cVersion, 3u);
    EXPECT_EQ(std::string(two->pConfigFile), (Folder() / "3" / "psui.so").string());
    ClosePrinter(printer);
}

TEST_F(SpoolerDrivers, MissingOrUnsafeFilesAreRefusedAndNothingMoves) {
    Make(Folder() / "drv.so");
    Make(Folder() / "ui.so");
    struct Case {
        const char* name;
        DWORD level;
        DWORD version;
        const char* data;
        const char* environment;
        DWORD error;
    };
    const Case cases[] = {
        {"data file missing", 3, 3, "absent.ppd", nullptr, ERROR_FILE_NOT_FOUND},
        {"only a path's name counts", 3, 3, "../../registry/HKLM.db", nullptr, ERROR_FILE_NOT_FOUND},
        {"no data file", 2, 3, "", nullptr, ERROR_INVALID_PARAMETER},
        {"not a plain name", 2, 3, "..", nullptr, ERROR_INVALID_PARAMETER},
        {"version out of range", 2, 4, "ui.so", nullptr, ERROR_INVALID_PARAMETER},
        {"another environment", 2, 3, "ui.so", "Windows x64", ERROR_INVALID_ENVIRONMENT},
        {"level 1", 1, 3, "ui.so", nullptr, ERROR_INVALID_LEVEL},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DRIVER_INFO_3 info{};
        info.cVersion = c.version;
        info.pName = const_cast<char*>("Bad");
        info.pEnvironment = const_cast<char*>(c.environment);
        info.pDriverPath = const_cast<char*>("drv.so");
        info.pDataFile = const_cast<char*>(c.data);
        info.pConfigFile = const_cast<char*>("ui.so");
        EXPECT_FALSE(AddPrinterDriver(nullptr, c.level, reinterpret_cast<BYTE*>(&info)));
        EXPECT_EQ(GetLastError(), c.error);
        EXPECT_TRUE(std::filesystem::exists(Folder() / "drv.so"));
    }
    DWORD needed = 0;
    DWORD returned = 0;
    EXPECT_TRUE(EnumPrinterDrivers(nullptr, nullptr, 3, nullptr, 0, &needed, &returned));
    EXPECT_EQ(returned, 0u);
}

TEST_F(SpoolerDrivers, TheDriverFolderIsTheMachineRootsOne) {
    DWORD needed = 0;
    EXPECT_FALSE(GetPrinterDriverDirectory(nullptr, nullptr, 1, nullptr, 0, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
    std::vector<BYTE> buffer(needed);
    ASSERT_TRUE(GetPrinterDriverDirectory(nullptr, nullptr, 1, buffer.data(), needed, &needed));
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(buffer.data())), Folder().string());
    EXPECT_FALSE(GetPrinterDriverDirectory(nullptr, nullptr, 2, buffer.data(), needed, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_LEVEL);
    EXPECT_FALSE(GetPrinterDriverDirectory(nullptr, "Windows 4.0", 1, buffer.data(), needed, &needed));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ENVIRONMENT);
}

}  // namespace
}  // namespace platform::spooler::testing
