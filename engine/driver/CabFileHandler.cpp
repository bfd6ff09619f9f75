#include "engine/driver/CabFileHandler.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "platform/win/LastError.h"
#include "platform/win/NoCase.h"
#include "platform/win/Paths.h"
#include "support/DebugLog.h"
#include "support/MachineInfo.h"

namespace {

bool EndsWithSeparator(const std::string& text) { return !text.empty() && (text.back() == '\\' || text.back() == '/'); }

// The folder's *.cab files (the extension in any case), sorted without
// regard to case so that the order does not depend on the file system.
std::vector<std::string> ListCabinets(const std::string& folder) {
    std::vector<std::string> names;
    std::error_code error;
    std::filesystem::directory_iterator it(folder, error);
    for (const std::filesystem::directory_iterator end; !error && it != end; it.increment(error)) {
        const std::string name = it->path().filename().string();
        if (name.size() <= 4 || !platform::EqualsNoCase(std::string_view(name).substr(name.size() - 4), ".cab")) {
            continue;
        }
        std::error_code typeError;
        if (it->is_regular_file(typeError)) names.push_back(name);
    }
    std::sort(names.begin(), names.end(), platform::LessNoCase{});
    return names;
}

}  // namespace

void CabFileHandler::Prepare(const std::vector<std::string>& files, const std::string& folder, bool extract) {
    // The list starts with empty entries where the INF named no driver,
    // configuration or data file; they name nothing to look for.
    m_neededFiles.clear();
    std::copy_if(files.begin(), files.end(), std::back_inserter(m_neededFiles),
                 [](const std::string& file) { return !file.empty(); });
    m_folder = folder;
    if (!EndsWithSeparator(m_folder)) m_folder += '/';
    m_extract = extract;
}

bool CabFileHandler::CheckFiles(const std::vector<std::string>& files, const std::string& folder) {
    Prepare(files, folder, false);
    std::string outFolder;
    return CheckCabFiles(outFolder);
}

bool CabFileHandler::ExtractFiles(const std::vector<std::string>& files, std::string& folder) {
    Prepare(files, folder, true);
    std::string outFolder;
    if (!CheckCabFiles(outFolder)) return false;
    if (!outFolder.empty()) folder = outFolder;
    return true;
}

bool CabFileHandler::CheckCabFiles(std::string& outFolder) {
    m_extractFolder.reset();
    if (m_neededFiles.empty()) {
        DebugLog::Write("CabFileHandler::CheckCabFiles - no known copy files", 0);
        return false;
    }
    m_holders.assign(m_neededFiles.size(), std::nullopt);
    m_extracted.assign(m_neededFiles.size(), false);
    m_pending.reset();
    m_extractedBytes = 0;

    m_cabinets = ListCabinets(m_folder);
    if (m_cabinets.empty()) return false;

    // Every cabinet is searched, also before an extraction: each file is
    // then taken from the cabinet that holds it, not from the first one.
    for (m_currentCabinet = 0; m_currentCabinet < m_cabinets.size(); ++m_currentCabinet) {
        const std::string path = m_folder + m_cabinets[m_currentCabinet];
        if (!SetupIterateCabinetA(path.c_str(), 0, &CabFileHandler::FileInCabinetCallback, this)) {
            DebugLog::Write("CabFileHandler::CheckCabFiles - cabinet unreadable: " + m_cabinets[m_currentCabinet],
                            static_cast<std::int64_t>(GetLastError()));
            return false;
        }
    }
    const auto missing = std::find(m_holders.begin(), m_holders.end(), std::nullopt);
    if (missing != m_holders.end()) {
        DebugLog::Write("CabFileHandler::CheckCabFiles - At least one missing driver file: " +
                            m_neededFiles[static_cast<std::size_t>(missing - m_holders.begin())],
                        0);
        return false;
    }
    if (!m_extract || MachineInfo::OSType() != MachineInfo::kWindows98) return true;

    std::string extractedTo;
    for (std::size_t cabinet = 0; cabinet < m_cabinets.size(); ++cabinet) {
        if (std::find(m_holders.begin(), m_holders.end(), cabinet) == m_holders.end()) continue;
        if (!ExtractFromCabinet(extractedTo, cabinet)) {
            m_extractFolder.reset();
            return false;
        }
    }
    for (std::size_t i = 0; i < m_neededFiles.size(); ++i) {
        if (!m_extracted[i] || platform::FindNoCase(m_extractFolder->Path(), m_neededFiles[i]).empty()) {
            DebugLog::Write("CabFileHandler::CheckCabFiles - At least one missing driver file: " + m_neededFiles[i], 0);
            m_extractFolder.reset();
            return false;
        }
    }
    outFolder = extractedTo;
    return true;
}

UINT CabFileHandler::FileInCabinetCallback(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR) {
    if (notification != SPFILENOTIFY_FILEINCABINET) return NO_ERROR;
    auto& self = *static_cast<CabFileHandler*>(context);
    const auto& member = *reinterpret_cast<const FILE_IN_CABINET_INFO_A*>(param1);
    const std::string_view name = member.NameInCabinet;
    if (!platform::IsPlainName(name)) {
        // The name itself is not logged: it is outside text, and may hold
        // anything.
        DebugLog::Write(
            "CabFileHandler::FileInCabinetCallback - member name refused: " + self.m_cabinets[self.m_currentCabinet],
            0);
        return FILEOP_SKIP;
    }
    for (std::size_t i = 0; i < self.m_neededFiles.size(); ++i) {
        if (!self.m_holders[i] && platform::EqualsNoCase(self.m_neededFiles[i], name)) {
            self.m_holders[i] = self.m_currentCabinet;
        }
    }
    return FILEOP_SKIP;
}

bool CabFileHandler::ExtractFromCabinet(std::string& outFolder, std::size_t cabinet) {
    if (!m_extractFolder) {
        const std::string temp = MachineInfo::GetTempDirectory();
        if (temp.empty()) {
            DebugLog::Write("CabFileHandler::ExtractFromCabinet - no temporary folder", 0);
            return false;
        }
        // A folder of our own, so that nothing of the same name in the
        // shared temporary folder is overwritten or later deleted.
        m_extractFolder = platform::setupapi::PrivateFolder::Create(temp, "cab-");
        if (!m_extractFolder) {
            DebugLog::Write("CabFileHandler::ExtractFromCabinet - no private folder in " + temp,
                            static_cast<std::int64_t>(GetLastError()));
            return false;
        }
    }
    outFolder = m_extractFolder->Path().string() + "/";

    m_currentCabinet = cabinet;
    const std::string path = m_folder + m_cabinets[cabinet];
    if (!SetupIterateCabinetA(path.c_str(), 0, &CabFileHandler::ExtractCallback, this)) {
        DebugLog::Write("CabFileHandler::ExtractFromCabinet - extraction failed: " + m_cabinets[cabinet],
                        static_cast<std::int64_t>(GetLastError()));
        return false;
    }
    return true;
}

UINT CabFileHandler::ExtractCallback(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR) {
    auto& self = *static_cast<CabFileHandler*>(context);
    if (notification == SPFILENOTIFY_FILEEXTRACTED) {
        const auto& paths = *reinterpret_cast<const FILEPATHS_A*>(param1);
        if (!self.m_pending) return NO_ERROR;
        const std::size_t index = *self.m_pending;
        self.m_pending.reset();
        if (paths.Win32Error != ERROR_SUCCESS) return paths.Win32Error;
        self.m_extracted[index] = true;
        return NO_ERROR;
    }
    if (notification != SPFILENOTIFY_FILEINCABINET) return NO_ERROR;

    auto& member = *reinterpret_cast<FILE_IN_CABINET_INFO_A*>(param1);
    const std::string_view name = member.NameInCabinet;
    if (!platform::IsPlainName(name)) return FILEOP_SKIP;  // refused and logged by the search
    // The first member of a name is the one the search counted; a repeated
    // one is not written over it.
    std::optional<std::size_t> wanted;
    for (std::size_t i = 0; i < self.m_neededFiles.size(); ++i) {
        if (!self.m_extracted[i] && self.m_holders[i] == self.m_currentCabinet &&
            platform::EqualsNoCase(self.m_neededFiles[i], name)) {
            if (!wanted) wanted = i;
            // Names equal but for case are one file, as on Windows.
            if (*wanted != i) self.m_extracted[i] = true;
        }
    }
    if (!wanted) return FILEOP_SKIP;

    if (member.FileSize > kMaxDriverBytes - self.m_extractedBytes) {
        DebugLog::Write("CabFileHandler::ExtractFromCabinet - driver files too large: " + self.m_neededFiles[*wanted],
                        static_cast<std::int64_t>(member.FileSize));
        member.Win32Error = ERROR_FILE_TOO_LARGE;
        return FILEOP_ABORT;
    }
    // Written under the driver's own name, never under the cabinet's.
    const std::string target = (self.m_extractFolder->Path() / self.m_neededFiles[*wanted]).string();
    if (!platform::IsPlainName(self.m_neededFiles[*wanted]) || target.size() >= MAX_PATH) {
        DebugLog::Write("CabFileHandler::ExtractFromCabinet - target name refused: " + self.m_neededFiles[*wanted], 0);
        member.Win32Error = ERROR_FILENAME_EXCED_RANGE;
        return FILEOP_ABORT;
    }
    std::memcpy(member.FullTargetName, target.c_str(), target.size() + 1);
    self.m_extractedBytes += member.FileSize;
    self.m_pending = *wanted;
    return FILEOP_DOIT;
}
