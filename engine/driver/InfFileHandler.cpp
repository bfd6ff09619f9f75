/*
 * Reads printer INF files through the setup API and turns an install section into a list of files
 * or into facts about its source disk. GetFileList and GetSourceInfo both open the INF and layout
 * pair, put it under a ScopedInfFiles guard, and then look up keys through GetKeyValues. That
 * look-up and GetSectionEntries try the section names from GetDecoratedSectionNames in order and
 * stop at the first that serves. Inside this class the outputs are mostly filled from local copies
 * at the end, so a failure half-way does not leave a partial result.
 */
#include "engine/driver/InfFileHandler.h"

#include "platform/win/NoCase.h"
#include "platform/win/Paths.h"
#include "support/DebugLog.h"
#include "support/MachineInfo.h"

bool InfFileHandler::OpenInfFiles(const std::string& infPath, HINF& inf, HINF& layout) {
    // Both outputs are made invalid before the first check, so each early return below leaves them
    // that way.
    inf = INVALID_HANDLE_VALUE;
    layout = INVALID_HANDLE_VALUE;
    if (infPath.empty()) return false;
    const HINF opened = SetupOpenInfFileA(infPath.c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (opened == INVALID_HANDLE_VALUE) return false;

    // An INF with only the x86 list of source disks keeps its own.
    if (SetupGetLineCountA(opened, "SourceDisksNames") < 0 && SetupGetLineCountA(opened, "SourceDisksNames.x86") >= 0) {
        // One handle stands for both roles here. CloseInfFiles compares the two and closes a
        // shared handle once.
        inf = layout = opened;
        return true;
    }
    std::vector<std::string> values;
    // values[0] can be read without a size check, because GetKeyValues gives at least two entries
    // on success. Only the file name of the path is compared, ignoring case: "PRINTER.INF" as the
    // layout of a path ending in "printer.inf" means the INF itself.
    if (!GetKeyValues(opened, "Version", "LayoutFile", values, Decorate::No) || values[0].empty() ||
        platform::EqualsNoCase(values[0], platform::FileNameOf(infPath))) {
        inf = layout = opened;
        return true;
    }
    // The name comes from the INF: a plain name, taken from the INF folder.
    if (!platform::IsPlainName(values[0])) {
        DebugLog::Write("InfFileHandler::OpenInfFiles - layout file name refused", 0);
        // The caller gets invalid handles on failure and could not close this one, so it has to be
        // closed here.
        SetupCloseInfFile(opened);
        return false;
    }
    const HINF openedLayout = SetupOpenInfFileA(values[0].c_str(), nullptr, INF_STYLE_WIN4, nullptr);
    if (openedLayout == INVALID_HANDLE_VALUE) {
        SetupCloseInfFile(opened);
        return false;
    }
    inf = opened;
    layout = openedLayout;
    return true;
}

void InfFileHandler::CloseInfFiles(HINF inf, HINF layout) {
    // Without the comparison with inf, a pair that shares one handle would be closed twice.
    if (layout != inf && layout != INVALID_HANDLE_VALUE && layout != nullptr) SetupCloseInfFile(layout);
    if (inf != INVALID_HANDLE_VALUE && inf != nullptr) SetupCloseInfFile(inf);
}

bool InfFileHandler::GetLineByIndex(INFCONTEXT& context, HINF inf, const std::string& section, DWORD index) {
    return SetupGetLineByIndexA(inf, section.c_str(), index, &context) != FALSE;
}

void InfFileHandler::GetDecoratedSectionNames(const std::string& section, std::vector<std::string>& names,
                                              Decorate decorate, int systemType) {
    names.clear();
    if (decorate == Decorate::Yes) {
        // Callers that pass kUnknown get the type of the running system; another value picks the
        // decorations of that system instead.
        const int type = systemType == MachineInfo::kUnknown ? MachineInfo::OSType() : systemType;
        if (type == MachineInfo::kWindowsNT4 || type == MachineInfo::kWindows2000) {
            // The order is the priority, most specific first. For a section "PRN", Windows 2000
            // gives "PRN.NTx86", "PRN.NT", "PRN"; Windows 98 gives "PRN.Win", "PRN"; an unlisted
            // type gives "PRN" alone.
            names.push_back(section + ".NTx86");
            names.push_back(section + ".NT");
        } else if (type == MachineInfo::kWindows95 || type == MachineInfo::kWindows98) {
            names.push_back(section + ".Win");
        }
    }
    names.push_back(section);
}

bool InfFileHandler::GetSectionEntries(HINF inf, const std::string& section, std::vector<std::string>& entries,
                                       Decorate decorate) {
    std::vector<std::string> names;
    GetDecoratedSectionNames(section, names, decorate, MachineInfo::kUnknown);
    for (const auto& name : names) {
        const LONG count = SetupGetLineCountA(inf, name.c_str());
        // A negative count means that the section does not exist, so the next variant is tried. A
        // count of 0 is an existing empty section: it ends the search with success and no entries.
        if (count < 0) continue;
        // Sized in advance, so that a line without fields keeps its place as an empty string.
        std::vector<std::string> read(static_cast<std::size_t>(count));
        for (LONG j = 0; j < count; ++j) {
            INFCONTEXT context{};
            if (!GetLineByIndex(context, inf, name, static_cast<DWORD>(j))) return false;
            // A line without fields ("key=") gives an empty entry.
            if (SetupGetFieldCount(&context) > 0 &&
                !platform::setupapi::ReadStringField(context, 1, read[static_cast<std::size_t>(j)])) {
                return false;
            }
        }
        entries = std::move(read);
        return true;
    }
    return false;
}

bool InfFileHandler::GetKeyValues(HINF inf, const std::string& section, const std::string& key,
                                  std::vector<std::string>& values, Decorate decorate) {
    std::vector<std::string> names;
    GetDecoratedSectionNames(section, names, decorate, MachineInfo::kUnknown);
    for (const auto& name : names) {
        INFCONTEXT context{};
        // The search goes on until a variant has the key, not merely until a variant exists: if
        // "PRN.NTx86" is there without the key, "PRN.NT" and then "PRN" are still asked.
        if (!SetupFindFirstLineA(inf, name.c_str(), key.c_str(), &context)) continue;
        const DWORD count = SetupGetFieldCount(&context);
        // At least two entries, so callers may read values[0] even when the key has no fields.
        std::vector<std::string> read(std::max<std::size_t>(2, count));
        for (DWORD i = 0; i < count; ++i) {
            // Value fields count from 1, as field 0 is the key. A field that cannot be read ends
            // the look-up without trying the remaining variants.
            if (!platform::setupapi::ReadStringField(context, i + 1, read[i])) return false;
        }
        values = std::move(read);
        return true;
    }
    return false;
}

std::string InfFileHandler::FirstNonEmptyValue(HINF inf, const std::string& installSection,
                                               const std::string& dataSection, const std::string& key,
                                               const std::string& fallback) {
    std::vector<std::string> values;
    // An empty value counts as absent, so "DriverFile=" in the install section still lets the data
    // section answer.
    if (GetKeyValues(inf, installSection, key, values, Decorate::Yes) && !values[0].empty()) return values[0];
    if (!dataSection.empty() && GetKeyValues(inf, dataSection, key, values, Decorate::No) && !values[0].empty()) {
        return values[0];
    }
    return fallback;
}

bool InfFileHandler::GetFileList(std::vector<std::string>& files, std::string& driverFile, std::string& configFile,
                                 std::string& dataFile, const std::string& infPath, const std::string& installSection) {
    files.clear();
    HINF inf = INVALID_HANDLE_VALUE;
    HINF layout = INVALID_HANDLE_VALUE;
    if (!OpenInfFiles(infPath, inf, layout)) {
        DebugLog::Write("DriverEnumeration::GetFileList - no inf handles", 0);
        return false;
    }
    const ScopedInfFiles pair(*this, inf, layout);

    std::vector<std::string> values;
    std::string dataSection;
    if (GetKeyValues(inf, installSection, "DataSection", values, Decorate::Yes)) {
        // The data section is optional. Without it dataSection stays empty, and FirstNonEmptyValue
        // skips its second look-up.
        dataSection = values[0];
    } else {
        DebugLog::Write("DriverEnumeration::GetFileList - no data section", 0);
    }
    std::vector<std::string> copyFiles;
    if (!GetKeyValues(inf, installSection, "CopyFiles", copyFiles, Decorate::Yes)) {
        DebugLog::Write("DriverEnumeration::GetFileList - no 'copy files'", 0);
        return false;
    }
    // The presence of either key is enough to refuse the section, even if its value is empty.
    if (GetKeyValues(inf, installSection, "VendorSetup", values, Decorate::Yes) ||
        GetKeyValues(inf, installSection, "VendorInstaller", values, Decorate::Yes)) {
        DebugLog::Write("DriverEnumeration::GetFileList - do not support vendor setup", 0);
        return false;
    }

    // Every entry is a file name to its users (file checks, extraction,
    // clean-up), so the list holds no empty entries.
    std::vector<std::string> list;
    std::vector<std::string> fileSections;
    for (const auto& value : copyFiles) {
        if (value.empty()) continue;
        if (value.front() == '@') {
            // "@a.dll" names the single file "a.dll"; a lone "@" names nothing and is dropped.
            if (value.size() > 1) list.push_back(value.substr(1));
        } else {
            fileSections.push_back(value);
        }
    }
    for (const auto& fileSection : fileSections) {
        std::vector<std::string> entries;
        // A file-list section that is missing or cannot be read adds nothing and does not fail the
        // whole list.
        if (!GetSectionEntries(inf, fileSection, entries, Decorate::No)) continue;
        for (auto& entry : entries) {
            if (!entry.empty()) list.push_back(std::move(entry));
        }
    }

    // The driver has to be settled first, since it is the default for the configuration file. With
    // none of the three keys present, all three names are the install section's own name.
    std::string driver = FirstNonEmptyValue(inf, installSection, dataSection, "DriverFile", installSection);
    std::string data = FirstNonEmptyValue(inf, installSection, dataSection, "DataFile", installSection);
    std::string config = FirstNonEmptyValue(inf, installSection, dataSection, "ConfigFile", driver);

    // Each name is joined to a folder by the callers.
    for (const auto* name : {&driver, &data, &config}) list.push_back(*name);
    for (const auto& name : list) {
        if (!platform::IsPlainName(name)) {
            DebugLog::Write("DriverEnumeration::GetFileList - file name refused", 0);
            return false;
        }
    }
    // The three names were appended only to pass through the same check as the copied files. They
    // were added last, so dropping 3 entries restores the list.
    list.resize(list.size() - 3);

    files = std::move(list);
    driverFile = std::move(driver);
    configFile = std::move(config);
    dataFile = std::move(data);
    return true;
}

std::string InfFileHandler::GetSourceInfo(const std::string& infPath, const std::string& installSection, DWORD kind) {
    HINF inf = INVALID_HANDLE_VALUE;
    HINF layout = INVALID_HANDLE_VALUE;
    if (!OpenInfFiles(infPath, inf, layout)) {
        DebugLog::Write("DriverEnumeration::GetSourceInfo - no handles", 0);
        return {};
    }
    const ScopedInfFiles pair(*this, inf, layout);

    // The same decorated look-up as the file list, so both describe the
    // same install section.
    std::vector<std::string> copyFiles;
    if (!GetKeyValues(inf, installSection, "CopyFiles", copyFiles, Decorate::Yes)) {
        DebugLog::Write("DriverEnumeration::GetSourceInfo - no 'copy files'", 0);
        return {};
    }
    // The first file-list section; with single files only, the last of
    // them stands as the name, which names no section. Empty values are
    // the padding of the value list, not names.
    std::string fileSection;
    // "@a.dll, LIST1, LIST2" gives "LIST1": the loop passes over "@" values and stops at the first
    // section name.
    for (const auto& value : copyFiles) {
        if (value.empty()) continue;
        fileSection = value;
        if (value.front() != '@') break;
    }

    INFCONTEXT context{};
    if (fileSection.empty() || !GetLineByIndex(context, inf, fileSection, 0)) {
        DebugLog::Write("DriverEnumeration::GetSourceInfo - no context", 0);
        return {};
    }
    UINT sourceId = 0;
    DWORD size = 0;
    // The context points at a file's line in the INF, while the layout handle supplies the disk
    // that holds it. The file name is passed as null because the context already identifies the
    // file.
    if (!SetupGetSourceFileLocationA(layout, &context, nullptr, &sourceId, nullptr, 0, &size)) return {};

    // The first call asks only for the size, which counts the terminating null. A text of 9
    // characters reports 10; the second call fills all 10 bytes, and the resize then drops the
    // null.
    if (!SetupGetSourceInfoA(layout, sourceId, kind, nullptr, 0, &size) || size == 0) return {};
    std::string text(size, '\0');
    if (!SetupGetSourceInfoA(layout, sourceId, kind, text.data(), size, nullptr)) return {};
    text.resize(size - 1);
    return text;
}
