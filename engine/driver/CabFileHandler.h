#pragma once
// Tells whether every file of a driver lies in the cabinets (*.cab) of a
// folder, as Windows 95 and 98 media keep them, and on Windows 98 extracts
// them for the INF installation. One object serves one check or
// extraction on the caller's stack; extracted files live in a private
// folder that the object owns and removes when it goes (or when the next
// check starts), so the caller installs from the folder while the object
// lives.
//
// Cabinets come from driver disks and the network. A member is matched
// only by a plain name (a member named with a path, a drive or ".." is
// refused and logged) and is written only under the driver's own file
// name into the private folder, in process, without a shell. Each file is
// extracted from the cabinet that the check found it in, the result is
// verified, and a driver extracts at most kMaxDriverBytes in all.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "engine/driver/InfFileHandler.h"
#include "platform/setupapi/Cabinet.h"

class CabFileHandler : public InfFileHandler {
public:
    // What one driver may extract in all, as for a driver fetched by HTTP.
    static constexpr std::uint64_t kMaxDriverBytes = 256ull * 1024 * 1024;

    CabFileHandler() = default;
    CabFileHandler(CabFileHandler&&) = default;
    CabFileHandler& operator=(CabFileHandler&&) = default;
    ~CabFileHandler() override = default;

    // True when every file of the list lies in one of the folder's
    // cabinets. Empty entries of the list are not driver files and are
    // left out.
    bool CheckFiles(const std::vector<std::string>& files, const std::string& folder);
    // The same search; on Windows 98 the files are then extracted and,
    // when all of them were, `folder` becomes the folder that holds them
    // (with a final "/"). Otherwise, or on failure, `folder` is untouched.
    bool ExtractFiles(const std::vector<std::string>& files, std::string& folder);
    // The search itself over the kept list and folder; `outFolder` is set
    // only by a successful extraction.
    bool CheckCabFiles(std::string& outFolder);

    // The cabinet iteration's callback of the search: notes the cabinet as
    // the holder of the needed files that a member names (ignoring case),
    // when none holds them yet, and skips the member.
    static UINT FileInCabinetCallback(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2);

private:
    // Extracts the files that the search found in `cabinet` (an index of
    // m_cabinets) into the private folder, which it makes on first use
    // below the temporary folder; `outFolder` becomes that folder.
    bool ExtractFromCabinet(std::string& outFolder, std::size_t cabinet);
    static UINT ExtractCallback(PVOID context, UINT notification, UINT_PTR param1, UINT_PTR param2);
    void Prepare(const std::vector<std::string>& files, const std::string& folder, bool extract);

    std::vector<std::string> m_neededFiles;  // the driver's files, empty entries dropped
    std::string m_folder;                    // the folder searched, with a final separator
    bool m_extract = false;

    std::vector<std::string> m_cabinets;  // the folder's cabinets, in listing order
    std::size_t m_currentCabinet = 0;     // the one being iterated
    // Per needed file: the cabinet the search found it in first (none: still
    // missing), and whether it has been extracted.
    std::vector<std::optional<std::size_t>> m_holders;
    std::vector<bool> m_extracted;
    std::optional<std::size_t> m_pending;  // the needed file whose member is being written
    std::uint64_t m_extractedBytes = 0;
    std::optional<platform::setupapi::PrivateFolder> m_extractFolder;
};
