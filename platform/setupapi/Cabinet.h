#pragma once
// The setup API's cabinet iteration over libmspack: SetupIterateCabinet
// reads a cabinet's directory and tells the caller's callback about each
// member; the callback answers whether a member is skipped or extracted to
// the target path that the callback itself names. Narrow texts are UTF-8.
// Every call sets the last error, ERROR_SUCCESS included.
//
// Cabinets come from driver disks and the network, so a member's name is
// only ever reported, never used as a path: a member is written only to
// the callback's own FullTargetName. Reading is bounded (members per
// cabinet, bytes extracted per iteration), and a target left half-written
// by a failed extraction is removed. Each call uses its own decompressor;
// any thread may call.
//
// The members are those whose directory entry lies in the cabinet; a file
// continued into another cabinet of a set fails to extract (the set's other
// cabinets are not opened).

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "platform/setupapi/SetupApi.h"  // ERROR_FILE_TOO_LARGE
#include "platform/win/Errors.h"
#include "platform/win/Types.h"

using UINT_PTR = std::uintptr_t;
using PVOID = void*;
using USHORT = std::uint16_t;

// Notifications of the cabinet iteration.
inline constexpr UINT SPFILENOTIFY_CABINETINFO = 0x00000010;  // Param1: const CABINET_INFO_A*
inline constexpr UINT SPFILENOTIFY_FILEINCABINET = 0x00000011;  // Param1: FILE_IN_CABINET_INFO_A*, Param2: cabinet path
inline constexpr UINT SPFILENOTIFY_NEEDNEWCABINET = 0x00000012;  // never sent: sets are not followed
inline constexpr UINT SPFILENOTIFY_FILEEXTRACTED = 0x00000013;  // Param1: const FILEPATHS_A*

// Answers to SPFILENOTIFY_FILEINCABINET.
inline constexpr UINT FILEOP_ABORT = 0;
inline constexpr UINT FILEOP_DOIT = 1;
inline constexpr UINT FILEOP_SKIP = 2;

struct CABINET_INFO_A {
    LPCSTR CabinetPath;  // the folder, with a final separator
    LPCSTR CabinetFile;  // the file name
    LPCSTR DiskName;     // "" when the cabinet names none
    USHORT SetId;
    USHORT CabinetNumber;
};

struct FILE_IN_CABINET_INFO_A {
    LPCSTR NameInCabinet;  // as the cabinet gives it: may hold "\", "..", anything
    DWORD FileSize;
    DWORD Win32Error;  // set by a callback that answers FILEOP_ABORT
    WORD DosDate;
    WORD DosTime;
    WORD DosAttribs;
    CHAR FullTargetName[MAX_PATH];  // filled by a callback that answers FILEOP_DOIT
};

struct FILEPATHS_A {
    LPCSTR Target;
    LPCSTR Source;  // the member's name in the cabinet
    UINT Win32Error;  // ERROR_SUCCESS when the member was written completely
    DWORD Flags;
};

using PSP_FILE_CALLBACK_A = UINT (*)(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2);

namespace platform::setupapi {

// A cabinet with more members than this does not open.
inline constexpr std::size_t kMaxCabinetMembers = 16384;
// Bytes that one iteration extracts at most (members together); a member
// beyond it is not written and is reported with ERROR_FILE_TOO_LARGE.
inline constexpr std::uint64_t kMaxCabinetExtractBytes = 256ull * 1024 * 1024;

// A folder of this process's own (mode 0700, a fresh name) below a parent,
// for what is extracted from outside material; removed with everything in
// it when the owner goes. Move-only.
class PrivateFolder {
public:
    // Empty, with errno-based last error, when the folder cannot be made.
    static std::optional<PrivateFolder> Create(const std::filesystem::path& parent, std::string_view prefix);
    PrivateFolder(PrivateFolder&& other) noexcept;
    PrivateFolder& operator=(PrivateFolder&& other) noexcept;
    PrivateFolder(const PrivateFolder&) = delete;
    PrivateFolder& operator=(const PrivateFolder&) = delete;
    ~PrivateFolder();

    const std::filesystem::path& Path() const { return m_path; }

private:
    explicit PrivateFolder(std::filesystem::path path) : m_path(std::move(path)) {}
    void Remove() noexcept;
    std::filesystem::path m_path;
};

}  // namespace platform::setupapi

// Sends SPFILENOTIFY_CABINETINFO once, then SPFILENOTIFY_FILEINCABINET for
// each member in directory order. FILEOP_SKIP goes on; FILEOP_DOIT writes
// the member to FullTargetName (which must not be empty) and sends
// SPFILENOTIFY_FILEEXTRACTED, whose answer other than NO_ERROR stops the
// iteration with that error; FILEOP_ABORT stops it with the callback's
// Win32Error (ERROR_CANCELLED when it left none). A CABINETINFO answer other
// than NO_ERROR stops it too. Failure: FALSE with ERROR_FILE_NOT_FOUND (no
// such file), ERROR_INVALID_DATA (not a cabinet, damaged, too many members)
// or the stopping error.
BOOL SetupIterateCabinetA(LPCSTR cabinetFile, DWORD reserved, PSP_FILE_CALLBACK_A msgHandler, PVOID context);
