#include "platform/setupapi/Cabinet.h"

#include <mspack.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <system_error>
#include <vector>

#include "platform/win/FileIo.h"
#include "platform/win/LastError.h"

namespace platform::setupapi {

std::optional<PrivateFolder> PrivateFolder::Create(const std::filesystem::path& parent, std::string_view prefix) {
    std::string pattern = (parent / (std::string(prefix) + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    // mkdtemp makes the folder 0700 under a name nobody could have foreseen.
    if (::mkdtemp(buffer.data()) == nullptr) {
        ::SetLastError(ErrorFromErrno(errno, ERROR_CANTWRITE));
        return std::nullopt;
    }
    ::SetLastError(ERROR_SUCCESS);
    return PrivateFolder(std::filesystem::path(buffer.data()));
}

PrivateFolder::PrivateFolder(PrivateFolder&& other) noexcept : m_path(std::move(other.m_path)) { other.m_path.clear(); }

PrivateFolder& PrivateFolder::operator=(PrivateFolder&& other) noexcept {
    if (this != &other) {
        Remove();
        m_path = std::move(other.m_path);
        other.m_path.clear();
    }
    return *this;
}

PrivateFolder::~PrivateFolder() { Remove(); }

void PrivateFolder::Remove() noexcept {
    if (m_path.empty()) return;
    std::error_code error;
    std::filesystem::remove_all(m_path, error);
    m_path.clear();
}

}  // namespace platform::setupapi

namespace {

using platform::setupapi::kMaxCabinetExtractBytes;
using platform::setupapi::kMaxCabinetMembers;

// Owns one libmspack cabinet decompressor and the cabinet it opened.
class Decompressor {
public:
    Decompressor() : m_self(mspack_create_cab_decompressor(nullptr)) {}
    ~Decompressor() {
        if (m_self == nullptr) return;
        if (m_cabinet != nullptr) m_self->close(m_self, m_cabinet);
        mspack_destroy_cab_decompressor(m_self);
    }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    bool Valid() const { return m_self != nullptr; }
    mscabd_cabinet* Open(const char* path) {
        m_cabinet = m_self->open(m_self, path);
        return m_cabinet;
    }
    int Extract(mscabd_file* file, const char* target) { return m_self->extract(m_self, file, target); }
    int LastError() { return m_self->last_error(m_self); }

private:
    mscab_decompressor* m_self;
    mscabd_cabinet* m_cabinet = nullptr;
};

DWORD ErrorFromMspack(int error) {
    switch (error) {
        case MSPACK_ERR_OK: return ERROR_SUCCESS;
        case MSPACK_ERR_ARGS: return ERROR_INVALID_PARAMETER;
        case MSPACK_ERR_OPEN: return ERROR_FILE_NOT_FOUND;
        case MSPACK_ERR_WRITE: return ERROR_WRITE_FAULT;
        case MSPACK_ERR_NOMEMORY: return ERROR_NOT_ENOUGH_MEMORY;
        default: return ERROR_INVALID_DATA;  // read, seek, signature, format, checksum, decompression
    }
}

WORD DosDate(const mscabd_file& file) {
    const int year = file.date_y < 1980 ? 0 : file.date_y - 1980;
    return static_cast<WORD>(((year & 0x7F) << 9) | ((file.date_m & 0x0F) << 5) | (file.date_d & 0x1F));
}

WORD DosTime(const mscabd_file& file) {
    return static_cast<WORD>(((file.time_h & 0x1F) << 11) | ((file.time_m & 0x3F) << 5) | ((file.time_s / 2) & 0x1F));
}

BOOL Fail(DWORD error) {
    ::SetLastError(error);
    return FALSE;
}

}  // namespace

BOOL SetupIterateCabinetA(LPCSTR cabinetFile, DWORD reserved, PSP_FILE_CALLBACK_A msgHandler, PVOID context) {
    if (cabinetFile == nullptr || *cabinetFile == '\0' || reserved != 0 || msgHandler == nullptr) {
        return Fail(ERROR_INVALID_PARAMETER);
    }
    struct stat info {};
    if (::stat(cabinetFile, &info) != 0) return Fail(platform::ErrorFromErrno(errno, ERROR_FILE_NOT_FOUND));
    if (!S_ISREG(info.st_mode)) return Fail(ERROR_INVALID_DATA);

    Decompressor decompressor;
    if (!decompressor.Valid()) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    mscabd_cabinet* cabinet = decompressor.Open(cabinetFile);
    if (cabinet == nullptr) {
        const DWORD error = ErrorFromMspack(decompressor.LastError());
        return Fail(error == ERROR_FILE_NOT_FOUND ? ERROR_ACCESS_DENIED : error);
    }
    std::size_t members = 0;
    for (const mscabd_file* file = cabinet->files; file != nullptr; file = file->next) {
        if (++members > kMaxCabinetMembers) return Fail(ERROR_INVALID_DATA);
    }

    const std::filesystem::path path(cabinetFile);
    std::string folder = path.parent_path().string();
    if (!folder.empty() && folder.back() != '/') folder += '/';
    const std::string name = path.filename().string();
    const CABINET_INFO_A cabinetInfo{folder.c_str(), name.c_str(), "",
                                     cabinet->set_id, cabinet->set_index};
    if (const UINT answer = msgHandler(context, SPFILENOTIFY_CABINETINFO, reinterpret_cast<UINT_PTR>(&cabinetInfo), 0);
        answer != NO_ERROR) {
        return Fail(answer);
    }

    std::uint64_t extracted = 0;
    for (mscabd_file* file = cabinet->files; file != nullptr; file = file->next) {
        FILE_IN_CABINET_INFO_A member{};
        member.NameInCabinet = file->filename != nullptr ? file->filename : "";
        member.FileSize = file->length;
        member.DosDate = DosDate(*file);
        member.DosTime = DosTime(*file);
        member.DosAttribs = static_cast<WORD>(file->attribs & 0xFF);
        const UINT answer = msgHandler(context, SPFILENOTIFY_FILEINCABINET, reinterpret_cast<UINT_PTR>(&member),
                                       reinterpret_cast<UINT_PTR>(cabinetFile));
        if (answer == FILEOP_SKIP) continue;
        if (answer != FILEOP_DOIT) return Fail(member.Win32Error != ERROR_SUCCESS ? member.Win32Error : ERROR_CANCELLED);

        // The callback's buffer may lack its NUL; such a name is refused.
        const std::size_t targetLength = strnlen(member.FullTargetName, MAX_PATH);
        if (targetLength == 0 || targetLength == MAX_PATH) return Fail(ERROR_INVALID_PARAMETER);
        const std::string target(member.FullTargetName, targetLength);

        UINT result = ERROR_SUCCESS;
        if (file->length > kMaxCabinetExtractBytes - extracted) {
            result = ERROR_FILE_TOO_LARGE;
        } else {
            extracted += file->length;
            if (const int error = decompressor.Extract(file, target.c_str()); error != MSPACK_ERR_OK) {
                result = error == MSPACK_ERR_OPEN ? ERROR_PATH_NOT_FOUND : ErrorFromMspack(error);
                // Nothing half-written stays behind for a later step to pick up.
                std::error_code ignored;
                if (error != MSPACK_ERR_OPEN && std::filesystem::is_regular_file(std::filesystem::symlink_status(target, ignored))) {
                    std::filesystem::remove(target, ignored);
                }
            }
        }
        const FILEPATHS_A paths{target.c_str(), member.NameInCabinet, result, 0};
        if (const UINT next = msgHandler(context, SPFILENOTIFY_FILEEXTRACTED, reinterpret_cast<UINT_PTR>(&paths), 0);
            next != NO_ERROR) {
            return Fail(next);
        }
    }
    ::SetLastError(ERROR_SUCCESS);
    return TRUE;
}
