/*
 * Works on one setup API device set: initialisation creates the set and builds the printer
 * class-driver list in it, the walk and the dialog read from it, and the destructor gives it back.
 * A walk first enumerates a driver's short record, then uses that record to fetch the
 * variable-length detail record with the INF file, section and hardware ids. The dialog takes the
 * same second step, starting from the driver the person selected. The INF lookups and file checks
 * towards the end use no device set and work on an object that was never initialised.
 */
#include "engine/driver/DriverEnumeration.h"

#include <cstring>

#include "platform/setupapi/SourceFiles.h"
#include "platform/win/LastError.h"
#include "platform/win/Paths.h"
#include "platform/win/TextCodec.h"
#include "support/DebugLog.h"
#include "support/MachineInfo.h"

namespace {

// Copies at most `limit` bytes of `text` into a field of `capacity`,
// never ending inside a UTF-8 sequence.
void CopyCut(CHAR* target, std::size_t capacity, const std::string& text, std::size_t limit) {
    // The smallest bound wins, with one byte of the field kept for the final NUL.
    std::size_t n = std::min({text.size(), limit, capacity - 1});
    // text[n] is the first byte left out; if it is a continuation byte, the cut would split a
    // character, so n moves back to that character's lead byte. With a limit of 58 and a two-byte
    // character at 57 and 58, n becomes 57 and the whole character is dropped.
    if (n < text.size()) {
        while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0u) == 0x80u) --n;
    }
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// Reads no further than the field, so a text that fills it without a NUL gives `capacity`
// characters instead of running on into the next field.
std::string FromField(const CHAR* text, std::size_t capacity) { return std::string(text, strnlen(text, capacity)); }

// The wide counterpart, bounded in the same way; `capacity` counts UTF-16 units, not bytes, and
// the result may hold more bytes than that.
std::string FromField(const WCHAR* text, std::size_t capacity) {
    std::size_t n = 0;
    while (n < capacity && text[n] != u'\0') ++n;
    return platform::Utf16ToUtf8(std::u16string_view(text, n));
}

// Allocates, asks, and on ERROR_INSUFFICIENT_BUFFER asks again with the
// size the set asked for.
template <typename Detail, typename Record, typename Call>
std::unique_ptr<Detail, DriverEnumeration::FreeRecord> ReadDetail(HDEVINFO set, Record& record, Call call,
                                                                  const char* allocationFailed,
                                                                  const char* callFailed) {
    // Heap memory because the record ends in a multi-string of varying length; the fixed structure
    // has room only for its beginning.
    std::unique_ptr<Detail, DriverEnumeration::FreeRecord> detail(static_cast<Detail*>(std::calloc(1, sizeof(Detail))));
    if (detail == nullptr) {
        DebugLog::Write(allocationFailed, 0);
        return nullptr;
    }
    // The size of the fixed structure, not of the allocation: the setup API checks it to recognise
    // the record's layout, while the real buffer size goes in as a separate argument. That is why
    // it is the same value again after the larger allocation.
    detail->cbSize = sizeof(Detail);
    DWORD required = 0;
    BOOL ok = call(set, nullptr, &record, detail.get(), static_cast<DWORD>(sizeof(Detail)), &required);
    // The last error is read directly after the call, before anything else can change it. The size
    // test lets the retry happen only with a buffer larger than the first; otherwise the first
    // failure stands and is logged below.
    if (!ok && GetLastError() == ERROR_INSUFFICIENT_BUFFER && required > sizeof(Detail)) {
        detail.reset(static_cast<Detail*>(std::calloc(1, required)));
        if (detail == nullptr) {
            DebugLog::Write(allocationFailed, 0);
            return nullptr;
        }
        // The first block is gone with its contents, and the new one is zero-filled, so the size
        // has to be set again before the second call.
        detail->cbSize = sizeof(Detail);
        ok = call(set, nullptr, &record, detail.get(), required, &required);
    }
    if (!ok) {
        DebugLog::Write(callFailed, static_cast<std::int64_t>(GetLastError()));
        return nullptr;
    }
    return detail;
}

}  // namespace

DriverEnumeration::DriverEnumeration() = default;

// Destroying the set also frees the driver list built in it. The handle is invalid when
// initialisation never ran or failed, and then there is nothing to free.
DriverEnumeration::~DriverEnumeration() {
    if (m_set != INVALID_HANDLE_VALUE) {
        (void)SetupDiDestroyDeviceInfoList(m_set);
        m_set = INVALID_HANDLE_VALUE;
    }
}

// Shared by both initialisations, which pass their own log texts. On every failure after creation
// begins, m_set ends up invalid, so the destructor does not destroy a set twice.
bool DriverEnumeration::BuildList(const char* createFailed, const char* buildFailed) {
    if (m_set != INVALID_HANDLE_VALUE) {
        DebugLog::Write("DriverEnumeration::InitDriverEnumeration - not INVALID_HANDLE_VALUE", 0);
        return false;
    }
    m_set = SetupDiCreateDeviceInfoList(&GUID_DEVCLASS_PRINTER, nullptr);
    if (m_set == INVALID_HANDLE_VALUE) {
        DebugLog::Write(createFailed, static_cast<std::int64_t>(GetLastError()));
        return false;
    }
    // A null device element asks for the class drivers of the set as a whole rather than of one
    // device; the later calls on this set pass null for the same reason.
    if (!SetupDiBuildDriverInfoList(m_set, nullptr, SPDIT_CLASSDRIVER)) {
        // Logged before the set is destroyed, since that call may replace the last error.
        DebugLog::Write(buildFailed, static_cast<std::int64_t>(GetLastError()));
        (void)SetupDiDestroyDeviceInfoList(m_set);
        m_set = INVALID_HANDLE_VALUE;
        return false;
    }
    return true;
}

// The mode is taken before the list is built, so a failed attempt uses the object up as well and a
// retry needs a new one. The mode also decides which of the two walk methods will answer.
bool DriverEnumeration::InitDriverEnumeration() {
    if (m_mode != 0) return false;
    m_mode = 1;
    m_driverInfo = {};
    // The setup API recognises the record's version by this size and refuses a record without it,
    // so it must be set before the first enumeration.
    m_driverInfo.cbSize = sizeof(SP_DRVINFO_DATA_A);
    m_driverInfo.DriverType = SPDIT_CLASSDRIVER;
    return BuildList("DriverEnumeration::InitDriverEnumeration - SetupDiCreateDeviceInfoList failed",
                     "DriverEnumeration::InitDriverEnumeration - SetupDiBuildDriverInfoList failed");
}

// Builds the same kind of list as the narrow twin; only the record that the walk fills differs.
bool DriverEnumeration::InitDriverEnumerationW() {
    if (m_mode != 0) return false;
    m_mode = 2;
    m_driverInfoW = {};
    m_driverInfoW.cbSize = sizeof(SP_DRVINFO_DATA_W);
    m_driverInfoW.DriverType = SPDIT_CLASSDRIVER;
    return BuildList("DriverEnumeration::InitDriverEnumeration - SetupDiCreateDeviceInfoList failed",
                     "DriverEnumeration::InitDriverEnumeration - SetupDiBuildDriverInfoList failed");
}

// The caller advances the index itself, after a success and also to get past a driver that could
// not be read. With three drivers, indexes 0 to 2 can give data and 3 turns into kEndOfList; a
// further call with that value is refused by the first test.
bool DriverEnumeration::GetNextDriver(int& index, std::string& description, std::string& hardwareId,
                                      std::string& infFile, std::string& installSection) {
    if (m_mode != 1 || index < 0) return false;
    if (!SetupDiEnumDriverInfoA(m_set, nullptr, SPDIT_CLASSDRIVER, static_cast<DWORD>(index), &m_driverInfo)) {
        // Kept in a variable because it is both compared and logged.
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_ITEMS) {
            index = kEndOfList;
        } else {
            DebugLog::Write("DriverEnumeration::GetNextDriver - SetupDiEnumDriverInfo failed",
                            static_cast<std::int64_t>(error));
        }
        return false;
    }
    const DetailRecord detail = GetDetailedDriverData(m_set, m_driverInfo);
    // Until here only m_driverInfo has changed, so a failed detail read leaves the caller's
    // strings as they were.
    if (detail == nullptr) return false;
    description = FromField(m_driverInfo.Description, LINE_LEN);
    // The first string of the multi-string, NUL-ended by the record.
    hardwareId = std::string(detail->HardwareID);
    infFile = FromField(detail->InfFileName, MAX_PATH);
    installSection = FromField(detail->SectionName, LINE_LEN);
    return true;
}

bool DriverEnumeration::GetNextDriverW(int& index, std::string& description, std::string& hardwareId,
                                       std::string& infFile, std::string& installSection) {
    if (m_mode != 2 || index < 0) return false;
    if (!SetupDiEnumDriverInfoW(m_set, nullptr, SPDIT_CLASSDRIVER, static_cast<DWORD>(index), &m_driverInfoW)) {
        const DWORD error = GetLastError();
        if (error == ERROR_NO_MORE_ITEMS) {
            index = kEndOfList;
        } else {
            DebugLog::Write("DriverEnumeration::GetNextDriverW - SetupDiEnumDriverInfo failed",
                            static_cast<std::int64_t>(error));
        }
        return false;
    }
    const DetailRecordW detail = GetDetailedDriverDataW(m_set, m_driverInfoW);
    if (detail == nullptr) return false;
    description = FromField(m_driverInfoW.Description, LINE_LEN);
    // The view ends at the first NUL, so only the first id of the multi-string is taken.
    hardwareId = platform::Utf16ToUtf8(std::u16string_view(detail->HardwareID));
    infFile = FromField(detail->InfFileName, MAX_PATH);
    installSection = FromField(detail->SectionName, LINE_LEN);
    return true;
}

// `record` must have been filled by an enumeration or selection on the same `set`, because the
// setup API finds the driver through it.
DriverEnumeration::DetailRecord DriverEnumeration::GetDetailedDriverData(HDEVINFO set, SP_DRVINFO_DATA_A& record) {
    return ReadDetail<SP_DRVINFO_DETAIL_DATA_A>(
        set, record, SetupDiGetDriverInfoDetailA,
        "DriverEnumeration::GetDetailedDriverData - SP_DRVINFO_DETAIL_DATA allocation failed",
        "DriverEnumeration::GetDetailedDriverData - SetupDiGetDriverInfoDetail failed");
}

DriverEnumeration::DetailRecordW DriverEnumeration::GetDetailedDriverDataW(HDEVINFO set, SP_DRVINFO_DATA_W& record) {
    return ReadDetail<SP_DRVINFO_DETAIL_DATA_W>(
        set, record, SetupDiGetDriverInfoDetailW,
        "DriverEnumeration::GetDetailedDriverDataW - SP_DRVINFO_DETAIL_DATA_W allocation failed",
        "DriverEnumeration::GetDetailedDriverDataW - SetupDiGetDriverInfoDetailW failed");
}

// Prepares the dialog texts and flags, runs the dialog through the class installer, then reads
// back what was selected. The outputs are assigned together at the end, so a cancel or failure at
// any step leaves them untouched.
bool DriverEnumeration::SelectDevice(const std::string& title, const std::string& instructions,
                                     const std::string& listLabel, std::string& description, std::string& infFile,
                                     std::string& installSection, std::string& driverFolder) {
    if (m_set == INVALID_HANDLE_VALUE) return false;
    SP_SELECTDEVICE_PARAMS_A params{};
    params.ClassInstallHeader.cbSize = sizeof(SP_CLASSINSTALL_HEADER);
    params.ClassInstallHeader.InstallFunction = DIF_SELECTDEVICE;
    // The limits 58, 254 and 28 each lie below what the field could hold, so they decide where a
    // long text is cut.
    CopyCut(params.Title, MAX_TITLE_LEN, title, 58);
    CopyCut(params.Instructions, MAX_INSTRUCTION_LEN, instructions, 254);
    CopyCut(params.ListLabel, MAX_LABEL_LEN, listLabel, 28);
    // Windows 2000 and later take their strings from the class installer.
    const BOOL set =
        MachineInfo::OSType() == MachineInfo::kWindows2000
            ? SetupDiSetClassInstallParamsA(m_set, nullptr, nullptr, 0)
            : SetupDiSetClassInstallParamsA(m_set, nullptr, &params.ClassInstallHeader,
                                            static_cast<DWORD>(offsetof(SP_SELECTDEVICE_PARAMS_A, SubTitle)));
    if (!set) return false;
    // The flags must be in place before the class installer runs: one offers "Have Disk", the
    // other makes the dialog use the strings set above. As this fails on Windows 95, no dialog
    // appears there.
    if (!AddInstallFlags(m_set, DI_SHOWOEM | DI_USECI_SELECTSTRINGS)) return false;
    if (!SetupDiCallClassInstaller(DIF_SELECTDEVICE, m_set, nullptr)) return false;

    SP_DRVINFO_DATA_A selected{};
    selected.cbSize = sizeof(SP_DRVINFO_DATA_A);
    if (!SetupDiGetSelectedDriverA(m_set, nullptr, &selected)) return false;
    std::string folder;
    (void)GetDriverPath(m_set, folder);  // empty for a driver of the library
    const DetailRecord detail = GetDetailedDriverData(m_set, selected);
    if (detail == nullptr) return false;
    description = FromField(selected.Description, LINE_LEN);
    infFile = FromField(detail->InfFileName, MAX_PATH);
    installSection = FromField(detail->SectionName, LINE_LEN);
    driverFolder = std::move(folder);
    return true;
}

// Clears `folder` first, so every false answer comes with an empty string. The path is part of the
// set's install parameters, where the dialog leaves it.
bool DriverEnumeration::GetDriverPath(HDEVINFO set, std::string& folder) {
    folder.clear();
    if (MachineInfo::OSType() == MachineInfo::kWindows95) return false;
    SP_DEVINSTALL_PARAMS_A params{};
    params.cbSize = sizeof(SP_DEVINSTALL_PARAMS_A);
    if (!SetupDiGetDeviceInstallParamsA(set, nullptr, &params)) return false;
    folder = FromField(params.DriverPath, MAX_PATH);
    return !folder.empty();
}

bool DriverEnumeration::AddInstallFlags(HDEVINFO set, DWORD flags) {
    if (MachineInfo::OSType() == MachineInfo::kWindows95) return false;
    SP_DEVINSTALL_PARAMS_A params{};
    params.cbSize = sizeof(SP_DEVINSTALL_PARAMS_A);
    if (!SetupDiGetDeviceInstallParamsA(set, nullptr, &params)) return false;
    // The current parameters are read first and written back whole, so flags and settings already
    // present survive.
    params.Flags |= flags;
    return SetupDiSetDeviceInstallParamsA(set, nullptr, &params) != FALSE;
}

// Follows the INF from [Manufacturer] to each models section and looks there for a key equal to
// the description. Unlike the walk, it clears its output at once, so a failure leaves it empty.
bool DriverEnumeration::GetInstallSection(const std::string& infPath, const std::string& description,
                                          std::string& installSection) {
    installSection.clear();
    HINF inf = INVALID_HANDLE_VALUE;
    HINF layout = INVALID_HANDLE_VALUE;
    if (!OpenInfFiles(infPath, inf, layout)) {
        DebugLog::Write("DriverEnumeration::GetInstallSection - No inf file handles", 0);
        DebugLog::Write(infPath, 0);
        return false;
    }
    // Declared right after the successful open so that it covers every return below.
    const ScopedInfFiles pair(*this, inf, layout);
    std::vector<std::string> modelsSections;
    if (!GetSectionEntries(inf, "Manufacturer", modelsSections, Decorate::No)) {
        DebugLog::Write("DriverEnumeration::GetInstallSection - no MFG list", 0);
        return false;
    }
    for (const auto& models : modelsSections) {
        std::vector<std::string> values;
        if (models.empty() || !GetKeyValues(inf, models, description, values, Decorate::No)) continue;
        // The install section is the part before the first comma: "ABW40,LPTENUM" gives "ABW40".
        // Without a comma, find returns npos and the whole value is taken. The first models
        // section with the key ends the search, even when this part is empty, and the answer is
        // then false.
        installSection = values[0].substr(0, values[0].find(','));
        break;
    }
    return !installSection.empty();
}

// `kind` chooses between path and tag file for the two getters below. "\disk1" becomes "disk1"; an
// empty text or one without a leading separator comes back unchanged.
std::string DriverEnumeration::SourceInfoWithoutRoot(const std::string& infPath, const std::string& installSection,
                                                     DWORD kind) {
    std::string text = GetSourceInfo(infPath, installSection, kind);
    // The root of the source, written either way; left on, it would make
    // the text an absolute path when joined to a folder here.
    if (!text.empty() && (text.front() == '\\' || text.front() == '/')) text.erase(0, 1);
    return text;
}

std::string DriverEnumeration::GetSourcePath(const std::string& infPath, const std::string& installSection) {
    return SourceInfoWithoutRoot(infPath, installSection, kSourcePath);
}

std::string DriverEnumeration::GetSourceTagFile(const std::string& infPath, const std::string& installSection) {
    return SourceInfoWithoutRoot(infPath, installSection, kSourceTagFile);
}

// No default extension is passed, so `fileName` must carry its own. Compressed names are not tried
// here, as they are in CheckFiles.
bool DriverEnumeration::FindFiles(const std::string& fileName, const std::string& folder) {
    // Only whether the search finds the file matters, not the path: without
    // a buffer it answers the size a path would need, 0 when not found.
    return SearchPathA(folder.c_str(), fileName.c_str(), nullptr, 0, nullptr, nullptr) != 0;
}

bool DriverEnumeration::CheckFiles(const std::vector<std::string>& files, const std::string& folder) {
    // Tells a list that names at least one file from an empty one or one of empty entries only,
    // which would otherwise pass as complete.
    bool any = false;
    for (const auto& file : files) {
        if (file.empty()) continue;
        any = true;
        const std::string path = folder + "/" + file;
        // The sizes and compression type are required outputs of the call and are not used; only
        // its success counts.
        DWORD sourceSize = 0;
        DWORD targetSize = 0;
        UINT compression = 0;
        // A name from a driver's INF is a plain name; anything else would
        // look outside the folder.
        if (!platform::IsPlainName(file) || !SetupGetFileCompressionInfoExA(path.c_str(), nullptr, 0, nullptr,
                                                                            &sourceSize, &targetSize, &compression)) {
            DebugLog::Write("DriverEnumeration::CheckFiles - file " + path + " not found", 0);
            return false;
        }
    }
    if (!any) {
        DebugLog::Write("DriverEnumeration::CheckFiles - no driver files", 0);
        return false;
    }
    return true;
}
