#pragma once
// The class-driver part of the setup API: device-information sets of a
// setup class, the class-driver list built from the machine's INF library
// (every INF of the INF folder whose [Version] names the class), driver
// nodes enumerated by index with their detail records, the device install
// parameters, and the select-device call that lets a person pick a driver.
//
// The library is data from outside as much as any driver disk: each INF is
// read with the bounds of SetupOpenInfFile, and a file or a models line
// that cannot be read, or whose texts do not fit the records, is left out
// of the list rather than failing it. Records follow the setup API's
// rules: the caller sets cbSize to the record's size; a detail record is
// variable-sized (two-call protocol with ERROR_INSUFFICIENT_BUFFER and the
// size needed). Every call sets the last error. Sets may be used from any
// thread; each set serialises its own calls.
//
// There is no system driver dialog here: the user interface installs a
// select-device hook that shows the list, and may let the person name a
// folder ("Have Disk"), whose INFs are read the same way.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/setupapi/SetupApi.h"
#include "platform/win/Types.h"

struct GUID {
    DWORD Data1;
    WORD Data2;
    WORD Data3;
    BYTE Data4[8];
};

// The printer setup class.
inline constexpr GUID GUID_DEVCLASS_PRINTER = {0x4D36E979u, 0xE325u, 0x11CEu,
                                               {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

using HDEVINFO = void*;

struct SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
};

struct FILETIME {
    DWORD dwLowDateTime;
    DWORD dwHighDateTime;
};

inline constexpr DWORD SPDIT_NODRIVER = 0;
inline constexpr DWORD SPDIT_CLASSDRIVER = 1;
inline constexpr DWORD SPDIT_COMPATDRIVER = 2;

inline constexpr std::size_t LINE_LEN = 256;

struct SP_DRVINFO_DATA_A {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;  // which node of the set; set by the enumeration
    CHAR Description[LINE_LEN];
    CHAR MfgName[LINE_LEN];
    CHAR ProviderName[LINE_LEN];
    FILETIME DriverDate;
    std::uint64_t DriverVersion;
};
struct SP_DRVINFO_DATA_W {
    DWORD cbSize;
    DWORD DriverType;
    ULONG_PTR Reserved;
    WCHAR Description[LINE_LEN];
    WCHAR MfgName[LINE_LEN];
    WCHAR ProviderName[LINE_LEN];
    FILETIME DriverDate;
    std::uint64_t DriverVersion;
};

// The fixed part; HardwareID runs on as a multi-string (the hardware id,
// then the compatible ids, then an empty string).
struct SP_DRVINFO_DETAIL_DATA_A {
    DWORD cbSize;
    FILETIME InfDate;
    DWORD CompatIDsOffset;
    DWORD CompatIDsLength;
    ULONG_PTR Reserved;
    CHAR SectionName[LINE_LEN];
    CHAR InfFileName[MAX_PATH];
    CHAR DrvDescription[LINE_LEN];
    CHAR HardwareID[1];
};
struct SP_DRVINFO_DETAIL_DATA_W {
    DWORD cbSize;
    FILETIME InfDate;
    DWORD CompatIDsOffset;
    DWORD CompatIDsLength;
    ULONG_PTR Reserved;
    WCHAR SectionName[LINE_LEN];
    WCHAR InfFileName[MAX_PATH];
    WCHAR DrvDescription[LINE_LEN];
    WCHAR HardwareID[1];
};

inline constexpr DWORD DI_SHOWOEM = 0x00000001u;
inline constexpr DWORD DI_USECI_SELECTSTRINGS = 0x08000000u;

struct SP_DEVINSTALL_PARAMS_A {
    DWORD cbSize;
    DWORD Flags;
    DWORD FlagsEx;
    void* hwndParent;
    void* InstallMsgHandler;
    void* InstallMsgHandlerContext;
    void* FileQueue;
    ULONG_PTR ClassInstallReserved;
    DWORD Reserved;
    CHAR DriverPath[MAX_PATH];  // the folder a "Have Disk" driver came from
};

inline constexpr DWORD DIF_SELECTDEVICE = 1;

struct SP_CLASSINSTALL_HEADER {
    DWORD cbSize;
    DWORD InstallFunction;
};

inline constexpr std::size_t MAX_TITLE_LEN = 60;
inline constexpr std::size_t MAX_INSTRUCTION_LEN = 256;
inline constexpr std::size_t MAX_LABEL_LEN = 30;
inline constexpr std::size_t MAX_SUBTITLE_LEN = 256;

struct SP_SELECTDEVICE_PARAMS_A {
    SP_CLASSINSTALL_HEADER ClassInstallHeader;
    CHAR Title[MAX_TITLE_LEN];
    CHAR Instructions[MAX_INSTRUCTION_LEN];
    CHAR ListLabel[MAX_LABEL_LEN];
    CHAR SubTitle[MAX_SUBTITLE_LEN];  // newer systems only: callers may pass the record without it
    BYTE Reserved[2];
};

// The setup API's errors of this part.
inline constexpr DWORD ERROR_NO_DRIVER_SELECTED = 0xE0000203u;
inline constexpr DWORD ERROR_INVALID_CLASS_INSTALLER = 0xE000020Du;
inline constexpr DWORD ERROR_DI_DO_DEFAULT = 0xE000020Eu;

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, void* hwndParent);
BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set);

// Builds the class-driver list of the set's class (`deviceInfo` must be
// null, `driverType` SPDIT_CLASSDRIVER). An empty library gives an empty
// list, not an error.
BOOL SetupDiBuildDriverInfoList(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, DWORD driverType);
// Node `index` of the list; ERROR_NO_MORE_ITEMS beyond its end.
BOOL SetupDiEnumDriverInfoA(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, DWORD driverType, DWORD index,
                            SP_DRVINFO_DATA_A* driverInfo);
BOOL SetupDiEnumDriverInfoW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, DWORD driverType, DWORD index,
                            SP_DRVINFO_DATA_W* driverInfo);
// The detail of a node that the enumeration or the selection gave.
BOOL SetupDiGetDriverInfoDetailA(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, SP_DRVINFO_DATA_A* driverInfo,
                                 SP_DRVINFO_DETAIL_DATA_A* detail, DWORD detailSize, DWORD* requiredSize);
BOOL SetupDiGetDriverInfoDetailW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, SP_DRVINFO_DATA_W* driverInfo,
                                 SP_DRVINFO_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize);

BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, SP_DEVINSTALL_PARAMS_A* params);
BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, const SP_DEVINSTALL_PARAMS_A* params);
// Sets (or with a null header clears) the class-install parameters; for
// DIF_SELECTDEVICE the record may end before SubTitle.
BOOL SetupDiSetClassInstallParamsA(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, const SP_CLASSINSTALL_HEADER* header,
                                   DWORD size);
// DIF_SELECTDEVICE only: asks the select-device hook for a driver of the
// set's list (building it when needed) or of a folder the person named.
// ERROR_CANCELLED when the person cancels, ERROR_DI_DO_DEFAULT when no
// hook is installed (nothing can show a dialog).
BOOL SetupDiCallClassInstaller(DWORD installFunction, HDEVINFO set, SP_DEVINFO_DATA* deviceInfo);
// The driver the select-device call chose; ERROR_NO_DRIVER_SELECTED before.
BOOL SetupDiGetSelectedDriverA(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, SP_DRVINFO_DATA_A* driverInfo);

namespace platform::setupapi {

// One driver of an INF: a line of a models section.
struct DriverNode {
    std::string description;
    std::string manufacturer;
    std::string provider;
    std::string installSection;
    std::filesystem::path infPath;
    std::vector<std::string> hardwareIds;  // the hardware id, then the compatible ids
};

// The drivers of every INF of `folder` whose [Version] names the class
// (Class, or ClassGUID in braces), in file-name order, then in the order
// of [Manufacturer] and of each models section.
std::vector<DriverNode> ReadDriverNodes(const std::filesystem::path& folder, const GUID& classGuid,
                                        std::string_view className);

struct SelectDeviceRequest {
    std::string title;
    std::string instructions;
    std::string listLabel;
    DWORD flags = 0;  // DI_SHOWOEM: offer "Have Disk"
    const std::vector<DriverNode>* drivers = nullptr;
};

// What the person chose: a driver of the request's list (`diskFolder`
// empty), or of ReadDriverNodes(`diskFolder`), by index.
struct SelectDeviceChoice {
    std::filesystem::path diskFolder;
    std::size_t index = 0;
};

// Shows the list on the user-interface thread and waits for the choice;
// nullopt when the person cancels. An empty hook removes it.
using SelectDeviceHook = std::function<std::optional<SelectDeviceChoice>(const SelectDeviceRequest&)>;
void SetSelectDeviceHook(SelectDeviceHook hook);

}  // namespace platform::setupapi
