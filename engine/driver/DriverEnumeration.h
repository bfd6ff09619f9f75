#pragma once
// The printer drivers of this machine's INF library, through the setup
// API's class-driver list of the printer class: walks them by index with
// description, hardware id, INF file and install section; shows the
// select-device dialog; finds the install section of a named driver in an
// INF; and checks that a driver's files lie in a folder. Owns one device
// set of the printer class from its initialisation to its destruction, so
// it is made on the stack for one walk or one dialog and used by the
// thread that made it. It can be initialised once, narrow or wide.
//
// The narrow and wide twins give the same UTF-8 results; the wide one
// exists for the systems that the driver searches send through it.

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "engine/driver/InfFileHandler.h"
#include "platform/setupapi/ClassDrivers.h"

class DriverEnumeration : public InfFileHandler {
public:
    // Detail records live on the heap, zero-filled, and are freed here.
    struct FreeRecord {
        void operator()(void* record) const { std::free(record); }
    };
    using DetailRecord = std::unique_ptr<SP_DRVINFO_DETAIL_DATA_A, FreeRecord>;
    using DetailRecordW = std::unique_ptr<SP_DRVINFO_DETAIL_DATA_W, FreeRecord>;

    // The index that GetNextDriver leaves at the end of the list.
    static constexpr int kEndOfList = -1;

    DriverEnumeration();
    DriverEnumeration(const DriverEnumeration&) = delete;
    DriverEnumeration& operator=(const DriverEnumeration&) = delete;
    ~DriverEnumeration() override;

    // Build the class-driver list; false, unlogged, on an object that was
    // initialised before.
    bool InitDriverEnumeration();
    bool InitDriverEnumerationW();

    // The driver at `index`: true with its data; false with `index` set to
    // kEndOfList after the last driver; false with `index` unchanged when
    // a driver cannot be read (logged). Outputs change only on success.
    bool GetNextDriver(int& index, std::string& description, std::string& hardwareId, std::string& infFile,
                       std::string& installSection);
    bool GetNextDriverW(int& index, std::string& description, std::string& hardwareId, std::string& infFile,
                        std::string& installSection);

    // The detail record of a driver of `set`; null, logged, on failure.
    DetailRecord GetDetailedDriverData(HDEVINFO set, SP_DRVINFO_DATA_A& record);
    DetailRecordW GetDetailedDriverDataW(HDEVINFO set, SP_DRVINFO_DATA_W& record);

    // After InitDriverEnumeration: lets the person pick a driver of the
    // library or of a folder ("Have Disk"). `driverFolder` is that folder,
    // empty for a library driver. False on cancel and on any failure.
    bool SelectDevice(const std::string& title, const std::string& instructions, const std::string& listLabel,
                      std::string& description, std::string& infFile, std::string& installSection,
                      std::string& driverFolder);

    // The install section of the driver `description` in the models
    // sections that the INF's [Manufacturer] names, first hit.
    bool GetInstallSection(const std::string& infPath, const std::string& description, std::string& installSection);

    // The source path or tag file of the install section's source disk,
    // without a leading "\".
    std::string GetSourcePath(const std::string& infPath, const std::string& installSection);
    std::string GetSourceTagFile(const std::string& infPath, const std::string& installSection);

    // Whether `fileName` is in `folder` (that folder alone).
    bool FindFiles(const std::string& fileName, const std::string& folder);
    // Whether every file of the list is in `folder`, as named or
    // compressed ("x.dl_", "x.dl$"); the first missing one is logged with
    // its full path. Empty entries name no file and are passed over; a
    // name with a path counts as missing.
    bool CheckFiles(const std::vector<std::string>& files, const std::string& folder);

    // The folder a driver was taken from through "Have Disk"; false when
    // there is none, and on Windows 95.
    bool GetDriverPath(HDEVINFO set, std::string& folder);
    // Adds DI_* flags to the set's install parameters; false on Windows 95.
    bool AddInstallFlags(HDEVINFO set, DWORD flags);

private:
    bool BuildList(const char* createFailed, const char* buildFailed);
    std::string SourceInfoWithoutRoot(const std::string& infPath, const std::string& installSection, DWORD kind);

    int m_mode = 0;  // 0 not initialised, 1 narrow, 2 wide; never reset
    SP_DRVINFO_DATA_A m_driverInfo{};
    SP_DRVINFO_DATA_W m_driverInfoW{};
    HDEVINFO m_set = INVALID_HANDLE_VALUE;
};
