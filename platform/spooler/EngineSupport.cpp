#include "platform/spooler/EngineSupport.h"

#include <unistd.h>

#include <algorithm>
#include <filesystem>

#include "platform/spooler/SpoolerService.h"
#include "platform/win/FileIo.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/NoCase.h"
#include "platform/win/Paths.h"
#include "platform/win/TextCodec.h"

namespace platform::spooler {
namespace {

bool HasControl(std::string_view text) {
    return std::any_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; });
}

std::size_t Utf16Length(std::string_view text) { return Utf8ToUtf16(text).size(); }

std::string Trim(std::string_view text) {
    const auto first = text.find_first_not_of(" \t");
    if (first == std::string_view::npos) return {};
    const auto last = text.find_last_not_of(" \t");
    return std::string(text.substr(first, last - first + 1));
}


}  // namespace

bool IsValidPrinterName(std::string_view name) {
    return !name.empty() && IsValidUtf8(name) && Utf16Length(name) <= kMaxPrinterName && !HasControl(name) &&
           name.find_first_of("\\,") == std::string_view::npos;
}

bool IsValidShareName(std::string_view name) {
    if (name.empty() || !IsValidUtf8(name) || Utf16Length(name) > kMaxShareName || HasControl(name)) return false;
    if (name.find_first_of("\"/\\[]:|<>+=;,?*") != std::string_view::npos) return false;
    return name.find_first_not_of(". ") != std::string_view::npos;
}

bool IsValidDriverName(std::string_view name) {
    return !name.empty() && IsValidUtf8(name) && Utf16Length(name) <= 255 && !HasControl(name) &&
           name.find('\\') == std::string_view::npos;
}

bool IsKnownDatatype(std::string_view datatype) {
    return EqualsNoCase(datatype, "RAW") || EqualsNoCase(datatype, "TEXT") ||
           StartsWithNoCase(datatype, "NT EMF 1.00");
}

std::vector<std::string> SplitPortList(std::string_view list) {
    std::vector<std::string> ports;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        std::string port = Trim(list.substr(start, comma - start));
        if (!port.empty()) ports.push_back(std::move(port));
        start = comma + 1;
    }
    return ports;
}

std::string JoinPortList(const std::vector<std::string>& ports) {
    std::string joined;
    for (const std::string& port : ports) {
        if (!joined.empty()) joined += ",";
        joined += port;
    }
    return joined;
}

bool IsThisMachine(std::string_view serverName) {
    if (serverName.empty()) return true;
    if (serverName.size() < 3 || serverName.substr(0, 2) != "\\\\") return false;
    const std::string_view host = serverName.substr(2);
    return EqualsNoCase(host, ThisMachineName()) || EqualsNoCase(host, "localhost");
}

bool IsThisEnvironment(std::string_view environment) {
    return environment.empty() || EqualsNoCase(environment, kSpoolerEnvironment);
}

bool LocalPrinterName(std::string_view given, std::string& name) {
    if (given.substr(0, 2) != "\\\\") {
        name = std::string(given);
        return true;
    }
    const std::size_t slash = given.find('\\', 2);
    if (slash == std::string_view::npos || !IsThisMachine(given.substr(0, slash))) return false;
    name = std::string(given.substr(slash + 1));
    return true;
}

DWORD InstallDriverFiles(DriverRecord& record) {
    const std::filesystem::path root = FolderPath(Folder::Drivers);
    const std::filesystem::path versionFolder = root / std::to_string(record.version);
    std::vector<std::string*> files = {&record.driverPath, &record.dataFile, &record.configFile, &record.helpFile};
    for (std::string& dependent : record.dependentFiles) files.push_back(&dependent);
    // Find everything first, so a missing file moves nothing.
    struct Found {
        std::string* member;
        std::filesystem::path from;
    };
    std::vector<Found> found;
    for (std::size_t i = 0; i < files.size(); ++i) {
        std::string& member = *files[i];
        const bool required = i < 3;
        const std::string name(FileNameOf(member));
        if (name.empty()) {
            if (required) return ERROR_INVALID_PARAMETER;
            member.clear();
            continue;
        }
        if (!IsPlainName(name)) return ERROR_INVALID_PARAMETER;
        std::filesystem::path from = FindNoCase(versionFolder, name);
        if (from.empty()) from = FindNoCase(root, name);
        std::error_code error;
        if (from.empty() || !std::filesystem::is_regular_file(std::filesystem::symlink_status(from, error))) {
            return ERROR_FILE_NOT_FOUND;
        }
        found.push_back({&member, from});
    }
    std::error_code error;
    std::filesystem::create_directories(versionFolder, error);
    if (error) return ERROR_PATH_NOT_FOUND;
    for (const Found& file : found) {
        const std::string name = file.from.filename().string();
        // The same file may be named twice (a data file that is also the
        // configuration file): it moves once.
        if (file.from.parent_path() != versionFolder && std::filesystem::exists(file.from, error)) {
            std::filesystem::rename(file.from, versionFolder / name, error);
            if (error) return ErrorFromErrno(error.value(), ERROR_ACCESS_DENIED);
        }
        *file.member = name;
    }
    record.dependentFiles.erase(std::remove(record.dependentFiles.begin(), record.dependentFiles.end(), std::string()),
                                record.dependentFiles.end());
    return ERROR_SUCCESS;
}

DriverRecord WithFullPaths(const DriverRecord& record) {
    const std::filesystem::path folder = FolderPath(Folder::Drivers) / std::to_string(record.version);
    const auto full = [&](const std::string& name) { return name.empty() ? name : (folder / name).string(); };
    DriverRecord result = record;
    result.driverPath = full(record.driverPath);
    result.dataFile = full(record.dataFile);
    result.configFile = full(record.configFile);
    result.helpFile = full(record.helpFile);
    for (std::string& dependent : result.dependentFiles) dependent = full(dependent);
    return result;
}

}  // namespace platform::spooler
