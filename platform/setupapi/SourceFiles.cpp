/*
 * Finds driver files in one folder without regard to case and reports their path, size and
 * compression. Both entry points go through FindFile, which yields an empty path for a refused
 * name, a missing file or anything that is not a regular file. The compression query then passes
 * the hit to ReadFacts, which judges the type by the file's leading bytes and not by its name.
 * Calls share nothing but the last error, which is set on every return path.
 */
#include "platform/setupapi/SourceFiles.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "platform/win/Errors.h"
#include "platform/win/FileIo.h"
#include "platform/win/LastError.h"
#include "platform/win/Paths.h"

namespace {

// The regular file `name` in `folder`, found without case; empty when
// there is none.
std::filesystem::path FindFile(const std::filesystem::path& folder, std::string_view name) {
    if (!platform::IsPlainName(name)) return {};
    const auto found = platform::FindNoCase(folder, name);
    if (found.empty()) return {};
    std::error_code error;
    // The error_code overload does not throw; a failed status query counts as not regular, so it
    // ends as "not found" too.
    return std::filesystem::is_regular_file(found, error) ? found : std::filesystem::path();
}

struct FileFacts {
    DWORD size = 0;
    DWORD expanded = 0;
    UINT compression = FILE_COMPRESSION_NONE;
};

bool ReadFacts(const std::filesystem::path& path, FileFacts& facts) {
    // O_NONBLOCK keeps the open from hanging should the name have become a FIFO since FindFile
    // looked at it; the fstat below then checks the very object that was opened.
    platform::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!fd.Valid()) return false;
    struct stat info {};
    if (::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
    const auto size = static_cast<std::uintmax_t>(info.st_size);
    // Sizes above 32 bits are clamped, not wrapped: a 5 GiB file reports 0xFFFFFFFF, where a plain
    // cast would give 0x40000000.
    facts.size = size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<DWORD>(size);
    facts.expanded = facts.size;
    unsigned char header[14] = {};
    ssize_t got = 0;
    do {
        got = ::read(fd.Get(), header, sizeof header);
    } while (got < 0 && errno == EINTR);
    if (got >= 14 && std::memcmp(header, "SZDD\x88\xF0\x27\x33", 8) == 0) {
        facts.compression = FILE_COMPRESSION_WINLZA;
        // The expanded size is little-endian in bytes 10 to 13, so 00 10 00 00 gives 4096. The
        // casts come before the shifts because a byte promoted to int could overflow when shifted
        // by 24.
        facts.expanded = static_cast<DWORD>(header[10]) | static_cast<DWORD>(header[11]) << 8 |
                         static_cast<DWORD>(header[12]) << 16 | static_cast<DWORD>(header[13]) << 24;
    } else if (got >= 4 && std::memcmp(header, "MSCF", 4) == 0) {
        facts.compression = FILE_COMPRESSION_MSZIP;
    }
    return true;
}

}  // namespace

DWORD SearchPathA(LPCSTR path, LPCSTR fileName, LPCSTR extension, DWORD bufferLength, LPSTR buffer,
                  LPSTR* filePart) {
    if (path == nullptr || fileName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::string name = fileName;
    // A dot anywhere in the name suppresses the extension: "pscript" with ".dll" becomes
    // "pscript.dll", while "a.b" stays as it is.
    if (extension != nullptr && name.find('.') == std::string::npos) name += extension;
    const auto found = FindFile(path, name);
    if (found.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    const std::string text = found.string();
    // The caller tells the outcomes apart by comparing the result with its buffer length: a
    // 20-character path returns 21 when it does not fit and 20 once copied.
    if (buffer == nullptr || bufferLength < text.size() + 1) {
        SetLastError(ERROR_SUCCESS);
        return static_cast<DWORD>(text.size() + 1);
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    // For "/inf/a.dll" the length is 10 and the file name's is 5, so the pointer lands at buffer +
    // 5.
    if (filePart != nullptr) *filePart = buffer + (text.size() - found.filename().string().size());
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(text.size());
}

BOOL SetupGetFileCompressionInfoExA(LPCSTR sourceFileName, LPSTR actualSourceFileNameBuffer, DWORD bufferLength,
                                    DWORD* requiredBufferLength, DWORD* sourceFileSize, DWORD* targetFileSize,
                                    UINT* compressionType) {
    if (sourceFileName == nullptr || *sourceFileName == '\0') {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::filesystem::path source(sourceFileName);
    const std::filesystem::path folder = source.parent_path();
    std::string name = source.filename().string();
    std::filesystem::path found;
    if (!name.empty()) {
        found = FindFile(folder, name);
        // Each round overwrites the same last character, so PSCRIPT.DLL is followed by PSCRIPT.DL_
        // and then PSCRIPT.DL$. The first hit wins, and the exact name comes before both.
        for (const char last : {'_', '$'}) {
            if (!found.empty()) break;
            name.back() = last;
            found = FindFile(folder, name);
        }
    }
    FileFacts facts;
    if (found.empty() || !ReadFacts(found, facts)) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    const std::string text = found.string();
    // Stored before the buffer is checked, so a caller whose buffer is too short still learns the
    // size to allocate.
    if (requiredBufferLength != nullptr) *requiredBufferLength = static_cast<DWORD>(text.size() + 1);
    if (actualSourceFileNameBuffer != nullptr) {
        if (bufferLength < text.size() + 1) {
            SetLastError(ERROR_INSUFFICIENT_BUFFER);
            return FALSE;
        }
        std::memcpy(actualSourceFileNameBuffer, text.c_str(), text.size() + 1);
    }
    if (sourceFileSize != nullptr) *sourceFileSize = facts.size;
    if (targetFileSize != nullptr) *targetFileSize = facts.expanded;
    if (compressionType != nullptr) *compressionType = facts.compression;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}
