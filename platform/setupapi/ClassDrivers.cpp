/*
 * Answers the class-driver calls of the setup API from INF files on disk. A handle is a number
 * looked up in `g_sets`, and it stands for a `DeviceSet` holding the class, the driver list, the
 * install parameters and the current selection. The list must be built before it can be
 * enumerated, while the select-device call builds it on demand. Enumerated and selected records
 * carry a node reference in `Reserved`, which the detail call turns back into a `DriverNode`. The
 * global locks and a set's own lock are taken one after another, not nested, and none is held
 * while the hook runs.
 */
#include "platform/setupapi/ClassDrivers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <new>
#include <unordered_map>

#include "platform/win/LastError.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/NoCase.h"
#include "platform/win/OsInfo.h"
#include "platform/win/TextCodec.h"

namespace {

using platform::setupapi::DriverNode;

// A library of many thousands of drivers is normal; far beyond is a
// folder filled by mistake or on purpose.
constexpr std::size_t kMaxDriverNodes = 1u << 18;
// Counts only files that pass the type and extension tests of ReadDriverNodes, so other files in
// the folder do not use it up.
constexpr std::size_t kMaxInfFiles = 1u << 16;

// Reserved value of a driver record that names the selected driver rather
// than a node of the list.
constexpr ULONG_PTR kSelectedNode = ~ULONG_PTR{0};

// State behind one HDEVINFO. It is shared by pointer, so a call still running keeps it alive after
// the handle has been destroyed.
struct DeviceSet {
    std::mutex lock;  // guards everything below, for every thread using the set
    // Written before the set enters `g_sets` and not changed afterwards, which is why the
    // select-device call may read it without the lock.
    GUID classGuid{};
    bool built = false;
    // Filled once by BuildList and then left alone. Records refer to nodes by position, so
    // reordering or shrinking this list would make records already handed out name other drivers.
    std::vector<DriverNode> nodes;
    DWORD flags = 0;
    // Either what the caller stored through the install parameters, or the folder of the last
    // selection. Choosing from the set's own list empties it.
    std::string driverPath;
    bool hasSelectParams = false;
    SP_SELECTDEVICE_PARAMS_A selectParams{};
    // A full copy rather than an index, because the driver may come from a disk folder whose list
    // is dropped when the call ends.
    std::optional<DriverNode> selected;
};

// The open sets, so that a stale or made-up handle is an error. Guards
// `g_sets` and `g_nextSet` for all threads.
std::mutex g_setsLock;
std::unordered_map<std::uintptr_t, std::shared_ptr<DeviceSet>> g_sets;
// Handles are numbers, not addresses, and step by 0x10 (0x2000, 0x2010, ...). A destroyed handle's
// number is not given out again, so using it later fails the lookup instead of reaching another
// set.
std::uintptr_t g_nextSet = 0x2000;

// Guards `g_hook` for all threads.
std::mutex g_hookLock;
platform::setupapi::SelectDeviceHook g_hook;

// Holds `g_setsLock` for the lookup only. The returned shared_ptr keeps the set valid when another
// thread destroys the handle meanwhile. Callers lock the set itself afterwards. Null means an
// unknown handle.
std::shared_ptr<DeviceSet> LookupSet(HDEVINFO set) {
    std::lock_guard lock(g_setsLock);
    const auto found = g_sets.find(reinterpret_cast<std::uintptr_t>(set));
    return found == g_sets.end() ? nullptr : found->second;
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// Resets the last error as well, since the INF calls made along the way may have left one behind.
BOOL Succeed() {
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

// Runs an API body; nothing escapes to the caller.
template <typename Body>
BOOL Guarded(Body&& body) {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    } catch (...) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
}

bool SameGuid(const GUID& a, const GUID& b) {
    return a.Data1 == b.Data1 && a.Data2 == b.Data2 && a.Data3 == b.Data3 &&
           std::memcmp(a.Data4, b.Data4, sizeof a.Data4) == 0;
}

// Gives the braced form that INF files use for ClassGUID. The text has 38 characters, so it fits
// in 40 with its terminator.
std::string GuidText(const GUID& guid) {
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", guid.Data1, guid.Data2,
                  guid.Data3, guid.Data4[0], guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5],
                  guid.Data4[6], guid.Data4[7]);
    return text;
}

// Keeps a field that cannot be read (nullopt) apart from one that is empty. ReadInfNodes drops a
// driver for the first but accepts an empty hardware id.
std::optional<std::string> Field(const INFCONTEXT& context, DWORD index) {
    std::string text;
    if (!platform::setupapi::ReadStringField(context, index, text)) return std::nullopt;
    return text;
}

// A missing key, a key without a value and an unreadable value all come back as an empty string.
std::string VersionValue(HINF inf, const char* key) {
    INFCONTEXT context{};
    if (!SetupFindFirstLineA(inf, "Version", key, &context) || SetupGetFieldCount(&context) < 1) return {};
    return Field(context, 1).value_or(std::string());
}

// The models section that this system reads for a [Manufacturer] line:
// the first listed decoration that applies and exists, else the plain name.
std::string ModelsSection(HINF inf, const INFCONTEXT& line, const std::string& plain) {
    const int osType = platform::QueryOsType();
    // On other system types the loop below does not run and the plain section name is used.
    const bool ntFamily = osType == 0 || osType == 3;
    const DWORD count = SetupGetFieldCount(&line);
    // Field 1 is the section name itself, so decorations start at field 2. For `Acme = Models,
    // NTamd64, NTx86.5`, NTamd64 is passed over and `Models.NTx86.5` is tried; if the INF lacks
    // that section, the result is `Models`.
    for (DWORD i = 2; ntFamily && i <= count; ++i) {
        const auto decoration = Field(line, i);
        if (!decoration) continue;
        // "NT" must match in full, while "NTx86" may carry a suffix. A plain prefix test on "NT"
        // would also let in decorations of other processors.
        if (!platform::EqualsNoCase(*decoration, "NT") && !platform::StartsWithNoCase(*decoration, "NTx86")) continue;
        const std::string decorated = plain + "." + *decoration;
        // A count of zero is accepted too: a decorated section that is present but empty still
        // wins over the plain one, and the maker then adds no drivers.
        if (SetupGetLineCountA(inf, decorated.c_str()) >= 0) return decorated;
    }
    return plain;
}

// Texts that do not fit the fixed records cannot be handed out whole.
bool FitsRecords(const DriverNode& node) {
    return node.description.size() < LINE_LEN && node.manufacturer.size() < LINE_LEN &&
           node.provider.size() < LINE_LEN && node.installSection.size() < LINE_LEN &&
           node.infPath.native().size() < MAX_PATH;
}

// Appends the drivers of one INF to `nodes`. An INF that cannot be opened or belongs to another
// class adds nothing and reports nothing, so one bad file does not stop the library from being
// read.
void ReadInfNodes(const std::filesystem::path& path, const GUID& classGuid, std::string_view className,
                  std::vector<DriverNode>& nodes) {
    const HINF inf = SetupOpenInfFileA(path.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (inf == INVALID_HANDLE_VALUE) return;
    // Made only after the handle check: INVALID_HANDLE_VALUE is not null, so the deleter would
    // otherwise run on it. From here on, each early return closes the file.
    const std::unique_ptr<void, void (*)(void*)> closer(inf, [](void* handle) { SetupCloseInfFile(handle); });

    const std::string infClass = VersionValue(inf, "Class");
    const std::string infGuid = VersionValue(inf, "ClassGUID");
    // Either key is enough. An empty `className` is not compared, because an INF without Class
    // yields an empty value that would equal it.
    const bool classMatches = (!className.empty() && platform::EqualsNoCase(infClass, className)) ||
                              platform::EqualsNoCase(infGuid, GuidText(classGuid));
    if (!classMatches) return;
    const std::string provider = VersionValue(inf, "Provider");

    const LONG makers = SetupGetLineCountA(inf, "Manufacturer");
    // The node limit is tested in both loops, so a single huge INF cannot push the list past it.
    for (LONG m = 0; m < makers && nodes.size() < kMaxDriverNodes; ++m) {
        INFCONTEXT makerLine{};
        if (!SetupGetLineByIndexA(inf, "Manufacturer", static_cast<DWORD>(m), &makerLine)) continue;
        const auto makerName = Field(makerLine, 0);
        // "Maker" alone names a models section of that name.
        const auto plain = SetupGetFieldCount(&makerLine) >= 1 ? Field(makerLine, 1) : makerName;
        if (!makerName || !plain || plain->empty()) continue;
        const std::string models = ModelsSection(inf, makerLine, *plain);
        const LONG count = SetupGetLineCountA(inf, models.c_str());
        for (LONG i = 0; i < count && nodes.size() < kMaxDriverNodes; ++i) {
            INFCONTEXT line{};
            if (!SetupGetLineByIndexA(inf, models.c_str(), static_cast<DWORD>(i), &line)) continue;
            const DWORD fields = SetupGetFieldCount(&line);
            DriverNode node;
            auto description = Field(line, 0);
            auto section = fields >= 1 ? Field(line, 1) : std::nullopt;
            // A line without a description or install section is no driver.
            if (!description || description->empty() || !section || section->empty()) continue;
            node.description = std::move(*description);
            node.installSection = std::move(*section);
            bool readable = true;
            // For `"Model X" = InstX, HW1, C1`, field 1 is the install section and the ids become
            // {HW1, C1}. The hardware id keeps position 0 even when empty, and DriverInfoDetail
            // relies on that to treat position 1 onwards as compatible ids.
            for (DWORD f = 2; f <= fields; ++f) {
                auto id = Field(line, f);
                // One unreadable id drops the whole driver rather than listing it with part of its
                // ids.
                if (!id) {
                    readable = false;
                    break;
                }
                // The hardware id may be empty; an empty compatible id
                // would end the multi-string early.
                if (f == 2 || !id->empty()) node.hardwareIds.push_back(std::move(*id));
            }
            node.manufacturer = *makerName;
            node.provider = provider;
            node.infPath = path;
            if (readable && FitsRecords(node)) nodes.push_back(std::move(node));
        }
    }
}

// Copies `text` into a fixed field; the caller checked that it fits.
void CopyText(CHAR* target, std::size_t capacity, const std::string& text) {
    const std::size_t n = std::min(text.size(), capacity - 1);
    std::memcpy(target, text.data(), n);
    target[n] = '\0';
}

// Capacity and length count UTF-16 units here, not bytes, so the text is converted before it is
// measured.
void CopyText(WCHAR* target, std::size_t capacity, const std::string& text) {
    const std::u16string wide = platform::Utf8ToUtf16(text);
    const std::size_t n = std::min(wide.size(), capacity - 1);
    std::copy_n(wide.begin(), n, target);
    target[n] = u'\0';
}

template <typename Record>
void FillDriverInfo(Record& record, const DriverNode& node, ULONG_PTR reserved) {
    record.DriverType = SPDIT_CLASSDRIVER;
    record.Reserved = reserved;
    CopyText(record.Description, LINE_LEN, node.description);
    CopyText(record.MfgName, LINE_LEN, node.manufacturer);
    CopyText(record.ProviderName, LINE_LEN, node.provider);
    record.DriverDate = {};
    record.DriverVersion = 0;
}

// The caller must hold the set's lock. A list that is already built is kept, so INF files added
// later do not show up in this set.
bool BuildList(DeviceSet& set) {
    if (set.built) return true;
    // Read into a local first: if reading throws, the set stays unbuilt and a later call can try
    // again.
    std::vector<DriverNode> nodes = platform::setupapi::ReadDriverNodes(
        platform::FolderPath(platform::Folder::Inf), set.classGuid,
        SameGuid(set.classGuid, GUID_DEVCLASS_PRINTER) ? "Printer" : "");
    set.nodes = std::move(nodes);
    set.built = true;
    return true;
}

template <typename Record>
BOOL EnumDriverInfo(HDEVINFO handle, SP_DEVINFO_DATA* deviceInfo, DWORD driverType, DWORD index, Record* record) {
    return Guarded([&]() -> BOOL {
        const auto set = LookupSet(handle);
        if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
        if (deviceInfo != nullptr || driverType != SPDIT_CLASSDRIVER || record == nullptr) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        if (record->cbSize != sizeof(Record)) return Fail(ERROR_INVALID_USER_BUFFER);
        std::lock_guard lock(set->lock);
        // A set whose list was not built looks like an empty one here; enumeration does not build
        // it.
        if (!set->built || index >= set->nodes.size()) return Fail(ERROR_NO_MORE_ITEMS);
        // Stored as index + 1, so a zeroed record names no node. With at most 1 << 18 nodes, the
        // value cannot reach kSelectedNode.
        FillDriverInfo(*record, set->nodes[index], static_cast<ULONG_PTR>(index) + 1);
        return Succeed();
    });
}

template <typename Char>
std::basic_string<Char> Convert(const std::string& text) {
    if constexpr (sizeof(Char) == 1) {
        return text;
    } else {
        return platform::Utf8ToUtf16(text);
    }
}

template <typename Record, typename Detail>
BOOL DriverInfoDetail(HDEVINFO handle, SP_DEVINFO_DATA* deviceInfo, Record* record, Detail* detail, DWORD detailSize,
                      DWORD* requiredSize) {
    using Char = std::remove_extent_t<decltype(Detail::HardwareID)>;
    return Guarded([&]() -> BOOL {
        const auto set = LookupSet(handle);
        if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
        if (deviceInfo != nullptr || record == nullptr || record->cbSize != sizeof(Record)) {
            return Fail(ERROR_INVALID_PARAMETER);
        }
        std::lock_guard lock(set->lock);
        const DriverNode* node = nullptr;
        // Refers to the set's selection at the time of this call, so a record from an earlier
        // selection gives the detail of the latest one.
        if (record->Reserved == kSelectedNode) {
            if (set->selected) node = &*set->selected;
        } else if (record->Reserved >= 1 && record->Reserved <= set->nodes.size()) {
            node = &set->nodes[record->Reserved - 1];
        }
        if (node == nullptr) return Fail(ERROR_INVALID_PARAMETER);

        std::vector<std::basic_string<Char>> ids;
        std::size_t idChars = 1;  // the final empty string
        for (const auto& id : node->hardwareIds) {
            // Converted before sizing, because the wide form can have a different length from the
            // stored UTF-8 text.
            ids.push_back(Convert<Char>(id));
            idChars += ids.back().size() + 1;
        }
        if (ids.empty()) idChars = 2;  // an empty hardware id, then the end
        // Counted from the start of HardwareID, since the one-element array in the record is only
        // where the ids begin. Ids "AB" and "C" take 1 + 3 + 2 = 6 characters, which is 12 bytes
        // in the wide form.
        const std::size_t needed = offsetof(Detail, HardwareID) + idChars * sizeof(Char);
        if (needed > 0xFFFFFFFFu) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        // Stored ahead of the buffer checks, so the caller learns the size even when the call then
        // fails. A null buffer counts as a size query only with a size of 0.
        if (requiredSize != nullptr) *requiredSize = static_cast<DWORD>(needed);
        if (detail == nullptr) return detailSize == 0 ? Fail(ERROR_INSUFFICIENT_BUFFER) : Fail(ERROR_INVALID_PARAMETER);
        if (detail->cbSize != sizeof(Detail)) return Fail(ERROR_INVALID_USER_BUFFER);
        if (detailSize < needed) return Fail(ERROR_INSUFFICIENT_BUFFER);

        detail->InfDate = {};
        detail->Reserved = record->Reserved;
        CopyText(detail->SectionName, LINE_LEN, node->installSection);
        CopyText(detail->InfFileName, MAX_PATH, node->infPath.string());
        CopyText(detail->DrvDescription, LINE_LEN, node->description);
        Char* out = detail->HardwareID;
        std::size_t written = 0;
        DWORD compatOffset = 0;
        if (ids.empty()) out[written++] = Char{};
        for (std::size_t i = 0; i < ids.size(); ++i) {
            // Offset and length are in characters. For "AB" and "C" the buffer holds AB, NUL, C,
            // NUL, NUL: the offset is 3 and the length 6 - 3 = 3, final NUL included. Even an
            // empty hardware id takes one character, so 0 can stand for no compatible ids.
            if (i == 1) compatOffset = static_cast<DWORD>(written);
            std::copy(ids[i].begin(), ids[i].end(), out + written);
            written += ids[i].size();
            out[written++] = Char{};
        }
        out[written++] = Char{};
        detail->CompatIDsOffset = compatOffset;
        detail->CompatIDsLength = compatOffset == 0 ? 0 : static_cast<DWORD>(written - compatOffset);
        return Succeed();
    });
}

}  // namespace

namespace platform::setupapi {

// Collects the INF paths, sorts them, then parses them in that order. A folder that cannot be
// opened gives an empty list, and an error midway ends the scan with the files found so far.
std::vector<DriverNode> ReadDriverNodes(const std::filesystem::path& folder, const GUID& classGuid,
                                        std::string_view className) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (; !error && it != std::filesystem::directory_iterator() && files.size() < kMaxInfFiles; it.increment(error)) {
        const auto& path = it->path();
        std::error_code typeError;
        if (!it->is_regular_file(typeError)) continue;
        if (!platform::EqualsNoCase(path.extension().string(), ".inf")) continue;
        files.push_back(path);
    }
    // Directory order is not defined, so sorting gives the list, and thereby the indexes into it,
    // a repeatable order.
    std::sort(files.begin(), files.end(), [](const auto& a, const auto& b) {
        return platform::CompareNoCase(a.filename().string(), b.filename().string()) < 0;
    });
    std::vector<DriverNode> nodes;
    for (const auto& file : files) {
        if (nodes.size() >= kMaxDriverNodes) break;
        ReadInfNodes(file, classGuid, className, nodes);
    }
    return nodes;
}

void SetSelectDeviceHook(SelectDeviceHook hook) {
    std::lock_guard lock(g_hookLock);
    g_hook = std::move(hook);
}

}  // namespace platform::setupapi

HDEVINFO SetupDiCreateDeviceInfoList(const GUID* classGuid, void* /*hwndParent*/) {
    try {
        // Allocated before the lock is taken, so other threads do not wait on it.
        auto set = std::make_shared<DeviceSet>();
        if (classGuid != nullptr) set->classGuid = *classGuid;
        std::lock_guard lock(g_setsLock);
        const std::uintptr_t id = g_nextSet;
        g_nextSet += 0x10;
        g_sets.emplace(id, std::move(set));
        SetLastError(ERROR_SUCCESS);
        return reinterpret_cast<HDEVINFO>(id);
    } catch (...) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        // Failure is INVALID_HANDLE_VALUE, not null, so callers must compare against that.
        return INVALID_HANDLE_VALUE;
    }
}

BOOL SetupDiDestroyDeviceInfoList(HDEVINFO set) {
    // Declared outside the inner block so that a last reference is released after `g_setsLock`;
    // freeing a long driver list does not hold up other sets.
    std::shared_ptr<DeviceSet> removed;
    {
        std::lock_guard lock(g_setsLock);
        const auto found = g_sets.find(reinterpret_cast<std::uintptr_t>(set));
        if (found == g_sets.end()) return Fail(ERROR_INVALID_HANDLE);
        removed = std::move(found->second);
        g_sets.erase(found);
    }
    return Succeed();
}

BOOL SetupDiBuildDriverInfoList(HDEVINFO handle, SP_DEVINFO_DATA* deviceInfo, DWORD driverType) {
    return Guarded([&]() -> BOOL {
        const auto set = LookupSet(handle);
        if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
        if (deviceInfo != nullptr || driverType != SPDIT_CLASSDRIVER) return Fail(ERROR_INVALID_PARAMETER);
        // Held while the INF files are read, so other calls that need this set's lock wait until
        // the list is complete.
        std::lock_guard lock(set->lock);
        BuildList(*set);
        return Succeed();
    });
}

BOOL SetupDiEnumDriverInfoA(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, DWORD driverType, DWORD index,
                            SP_DRVINFO_DATA_A* driverInfo) {
    return EnumDriverInfo(set, deviceInfo, driverType, index, driverInfo);
}

BOOL SetupDiEnumDriverInfoW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, DWORD driverType, DWORD index,
                            SP_DRVINFO_DATA_W* driverInfo) {
    return EnumDriverInfo(set, deviceInfo, driverType, index, driverInfo);
}

BOOL SetupDiGetDriverInfoDetailA(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, SP_DRVINFO_DATA_A* driverInfo,
                                 SP_DRVINFO_DETAIL_DATA_A* detail, DWORD detailSize, DWORD* requiredSize) {
    return DriverInfoDetail(set, deviceInfo, driverInfo, detail, detailSize, requiredSize);
}

BOOL SetupDiGetDriverInfoDetailW(HDEVINFO set, SP_DEVINFO_DATA* deviceInfo, SP_DRVINFO_DATA_W* driverInfo,
                                 SP_DRVINFO_DETAIL_DATA_W* detail, DWORD detailSize, DWORD* requiredSize) {
    return DriverInfoDetail(set, deviceInfo, driverInfo, detail, detailSize, requiredSize);
}

// Only the flags and the driver path are kept in the set; the remaining fields read back as zero,
// whatever was passed to the setter.
BOOL SetupDiGetDeviceInstallParamsA(HDEVINFO handle, SP_DEVINFO_DATA* deviceInfo, SP_DEVINSTALL_PARAMS_A* params) {
    const auto set = LookupSet(handle);
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (deviceInfo != nullptr || params == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A)) return Fail(ERROR_INVALID_USER_BUFFER);
    std::lock_guard lock(set->lock);
    *params = SP_DEVINSTALL_PARAMS_A{};
    params->cbSize = sizeof(SP_DEVINSTALL_PARAMS_A);
    params->Flags = set->flags;
    CopyText(params->DriverPath, MAX_PATH, set->driverPath);
    return Succeed();
}

BOOL SetupDiSetDeviceInstallParamsA(HDEVINFO handle, SP_DEVINFO_DATA* deviceInfo,
                                    const SP_DEVINSTALL_PARAMS_A* params) {
    return Guarded([&]() -> BOOL {
        const auto set = LookupSet(handle);
        if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
        if (deviceInfo != nullptr || params == nullptr) return Fail(ERROR_INVALID_PARAMETER);
        if (params->cbSize != sizeof(SP_DEVINSTALL_PARAMS_A)) return Fail(ERROR_INVALID_USER_BUFFER);
        const std::size_t pathLength = strnlen(params->DriverPath, MAX_PATH);
        // No terminator was found within the field, so the path is refused instead of being cut
        // short.
        if (pathLength == MAX_PATH) return Fail(ERROR_INVALID_PARAMETER);
        std::lock_guard lock(set->lock);
        set->flags = params->Flags;
        set->driverPath.assign(params->DriverPath, pathLength);
        return Succeed();
    });
}

// Stores the dialog texts for a later select-device call, which uses them only if
// DI_USECI_SELECTSTRINGS is set in the set's flags.
BOOL SetupDiSetClassInstallParamsA(HDEVINFO handle, SP_DEVINFO_DATA* deviceInfo, const SP_CLASSINSTALL_HEADER* header,
                                   DWORD size) {
    const auto set = LookupSet(handle);
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (deviceInfo != nullptr) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(set->lock);
    if (header == nullptr) {
        set->hasSelectParams = false;
        set->selectParams = {};
        return Succeed();
    }
    // `size` may run from the start of SubTitle to the full record, which is 354 to 612 bytes with
    // this layout (8 + 60 + 256 + 30, then 256 + 2). The upper bound keeps the copy below inside
    // `selectParams`.
    if (header->cbSize != sizeof(SP_CLASSINSTALL_HEADER) || header->InstallFunction != DIF_SELECTDEVICE ||
        size < offsetof(SP_SELECTDEVICE_PARAMS_A, SubTitle) || size > sizeof(SP_SELECTDEVICE_PARAMS_A)) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    // Cleared first, so a record without SubTitle does not inherit one from an earlier call.
    set->selectParams = {};
    std::memcpy(&set->selectParams, header, size);
    set->hasSelectParams = true;
    return Succeed();
}

// Works in three steps: snapshot the set under its lock, run the hook unlocked, then lock again to
// store the result. A cancelled or refused choice returns before the last step and leaves the
// earlier selection as it was.
BOOL SetupDiCallClassInstaller(DWORD installFunction, HDEVINFO handle, SP_DEVINFO_DATA* deviceInfo) {
    return Guarded([&]() -> BOOL {
        const auto set = LookupSet(handle);
        if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
        if (deviceInfo != nullptr || installFunction != DIF_SELECTDEVICE) return Fail(ERROR_DI_DO_DEFAULT);
        platform::setupapi::SelectDeviceHook hook;
        {
            std::lock_guard lock(g_hookLock);
            // Copied so that the hook can be replaced or removed while this dialog is still open.
            hook = g_hook;
        }
        if (!hook) return Fail(ERROR_DI_DO_DEFAULT);

        platform::setupapi::SelectDeviceRequest request;
        std::vector<DriverNode> nodes;
        {
            std::lock_guard lock(set->lock);
            BuildList(*set);
            nodes = set->nodes;
            request.flags = set->flags;
            if (set->hasSelectParams && (set->flags & DI_USECI_SELECTSTRINGS) != 0) {
                const auto& p = set->selectParams;
                // The texts may fill their fields without a terminator, so the field size bounds
                // the read.
                request.title.assign(p.Title, strnlen(p.Title, MAX_TITLE_LEN));
                request.instructions.assign(p.Instructions, strnlen(p.Instructions, MAX_INSTRUCTION_LEN));
                request.listLabel.assign(p.ListLabel, strnlen(p.ListLabel, MAX_LABEL_LEN));
            }
        }
        // Points at the local copy, so the pointer is valid only until this call returns; a hook
        // must not keep it.
        request.drivers = &nodes;
        // The dialog runs without the set's lock: it waits for a person.
        const auto choice = hook(request);
        if (!choice) return Fail(ERROR_CANCELLED);

        DriverNode chosen;
        std::string folder;
        if (choice->diskFolder.empty()) {
            if (choice->index >= nodes.size()) return Fail(ERROR_INVALID_PARAMETER);
            chosen = nodes[choice->index];
        } else {
            // Judged by the flags the hook was given, not by the set's current ones, which another
            // thread may have changed while the dialog was open.
            if ((request.flags & DI_SHOWOEM) == 0) return Fail(ERROR_INVALID_PARAMETER);
            folder = choice->diskFolder.string();
            // The path must fit DriverPath with its terminator, since the install parameters later
            // hand it out.
            if (folder.size() >= MAX_PATH) return Fail(ERROR_INVALID_PARAMETER);
            // The hook returns just a folder and an index, so the folder is read again here. The
            // index fits only if the hook listed the folder through ReadDriverNodes with the same
            // class.
            auto diskNodes = platform::setupapi::ReadDriverNodes(choice->diskFolder, set->classGuid,
                                                                 SameGuid(set->classGuid, GUID_DEVCLASS_PRINTER)
                                                                     ? "Printer"
                                                                     : "");
            if (choice->index >= diskNodes.size()) return Fail(ERROR_INVALID_PARAMETER);
            chosen = std::move(diskNodes[choice->index]);
        }
        // Both fields change under one lock, so no other call sees a new driver with the old
        // folder.
        std::lock_guard lock(set->lock);
        set->selected = std::move(chosen);
        set->driverPath = std::move(folder);
        return Succeed();
    });
}

BOOL SetupDiGetSelectedDriverA(HDEVINFO handle, SP_DEVINFO_DATA* deviceInfo, SP_DRVINFO_DATA_A* driverInfo) {
    const auto set = LookupSet(handle);
    if (set == nullptr) return Fail(ERROR_INVALID_HANDLE);
    if (deviceInfo != nullptr || driverInfo == nullptr) return Fail(ERROR_INVALID_PARAMETER);
    if (driverInfo->cbSize != sizeof(SP_DRVINFO_DATA_A)) return Fail(ERROR_INVALID_USER_BUFFER);
    std::lock_guard lock(set->lock);
    if (!set->selected) return Fail(ERROR_NO_DRIVER_SELECTED);
    // Marked with kSelectedNode because a driver from a disk folder has no position in the set's
    // list.
    FillDriverInfo(*driverInfo, *set->selected, kSelectedNode);
    return Succeed();
}
