#pragma once
// Reads the INF files that describe printer drivers: opens an INF with the
// layout file that names its source disks, reads sections and keys under
// the section decorations of the running system, and answers the two
// questions of every driver installation: which files an install section
// copies, and from which source disk they come. Holds no state; each
// operation that opens an INF pair closes it before it returns. Any thread
// may use its own object. Base of the driver enumeration, the INF
// installation and the cabinet handling, which use its helpers directly.
//
// INF files come from driver disks and the network, so the names they give
// are used as plain file names only: a layout file or a driver file named
// with a path is refused.

#include <string>
#include <vector>

#include "platform/setupapi/SetupApi.h"
#include "platform/win/Types.h"

class InfFileHandler {
public:
    // Whether section names are tried with this system's decorations
    // (".NTx86", ".NT" or ".Win") before the plain name.
    enum class Decorate { No, Yes };

    // What GetSourceInfo reports (the setup API's source-information kinds).
    static constexpr DWORD kSourcePath = SRCINFO_PATH;
    static constexpr DWORD kSourceTagFile = SRCINFO_TAGFILE;

    InfFileHandler() = default;
    InfFileHandler(const InfFileHandler&) = default;
    InfFileHandler& operator=(const InfFileHandler&) = default;
    virtual ~InfFileHandler() = default;

    // Opens the INF and its layout: the INF itself when it keeps its own
    // source disks ([SourceDisksNames.x86] without [SourceDisksNames]), names
    // no "LayoutFile" in [Version], or names itself; else the named file
    // from the INF folder. Both handles are INVALID_HANDLE_VALUE after a
    // failure; the INF is closed again when its layout cannot be opened.
    bool OpenInfFiles(const std::string& infPath, HINF& inf, HINF& layout);
    // Closes the layout when it is not the INF, then the INF; invalid
    // handles are skipped.
    void CloseInfFiles(HINF inf, HINF layout);

    // Closes an opened INF pair when the operation that opened it ends, on
    // every path.
    class ScopedInfFiles {
    public:
        ScopedInfFiles(InfFileHandler& handler, HINF inf, HINF layout)
            : m_handler(handler), m_inf(inf), m_layout(layout) {}
        ~ScopedInfFiles() { m_handler.CloseInfFiles(m_inf, m_layout); }
        ScopedInfFiles(const ScopedInfFiles&) = delete;
        ScopedInfFiles& operator=(const ScopedInfFiles&) = delete;

    private:
        InfFileHandler& m_handler;
        HINF m_inf;
        HINF m_layout;
    };

    bool GetLineByIndex(INFCONTEXT& context, HINF inf, const std::string& section, DWORD index);

    // The names to try for `section`, in order. `systemType` is a
    // MachineInfo::OSType class; 4 (what callers pass) means this system.
    // Without decoration the list holds the plain name alone.
    void GetDecoratedSectionNames(const std::string& section, std::vector<std::string>& names, Decorate decorate,
                                  int systemType);

    // The first field of every line of the first variant of `section` that
    // exists (an empty one included), in order. False when no variant
    // exists or a line cannot be read; `entries` is then untouched.
    bool GetSectionEntries(HINF inf, const std::string& section, std::vector<std::string>& entries, Decorate decorate);

    // The values of `key` in the first variant of `section` that has it,
    // at least two entries (a single value is followed by an empty one).
    // False when no variant has the key; `values` is then untouched.
    bool GetKeyValues(HINF inf, const std::string& section, const std::string& key, std::vector<std::string>& values,
                      Decorate decorate);

    // The files that `installSection` copies (the "@file" values of its
    // "CopyFiles", then the first field of each line of the file-list
    // sections it names), without empty entries, and its driver,
    // configuration and data files with their defaults. False, logged, when
    // the INF cannot be opened, the section has no "CopyFiles", brings a
    // vendor set-up program, or names a file with a path.
    virtual bool GetFileList(std::vector<std::string>& files, std::string& driverFile, std::string& configFile,
                             std::string& dataFile, const std::string& infPath, const std::string& installSection);

    // The source path (kSourcePath) or tag file (kSourceTagFile) of the
    // source disk that holds the section's files: that of the first file
    // of its first file-list section, or, when it copies single "@" files
    // only, that of the last of them. Empty, logged where it matters, when
    // any step fails.
    std::string GetSourceInfo(const std::string& infPath, const std::string& installSection, DWORD kind);

private:
    // The first value of `key` in the install section (decorated), else in
    // the data section (plain), when not empty; else `fallback`.
    std::string FirstNonEmptyValue(HINF inf, const std::string& installSection, const std::string& dataSection,
                                   const std::string& key, const std::string& fallback);
};
