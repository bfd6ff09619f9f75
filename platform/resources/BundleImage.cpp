#include "platform/resources/BundleImage.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/resources/ElfSection.h"
#include "platform/resources/ResourceBlob.h"
#include "platform/win/Errors.h"
#include "platform/win/Paths.h"

namespace platform::resources {

namespace {

DWORD ErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
        case EISDIR:
            return ERROR_ACCESS_DENIED;
        case ENAMETOOLONG:
            return ERROR_FILENAME_EXCED_RANGE;
        case EMFILE:
        case ENFILE:
            return ERROR_TOO_MANY_OPEN_FILES;
        default:
            return ERROR_READ_FAULT;
    }
}

// Owns one descriptor.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : m_fd(fd) {}
    ~FileDescriptor() {
        if (m_fd >= 0) ::close(m_fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return m_fd; }

private:
    int m_fd;
};

int OpenForReading(const std::filesystem::path& path) {
    // O_NONBLOCK: a FIFO put where a bundle belongs must not hang the caller.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd >= 0 || errno != ENOENT || !path.has_filename()) return fd;
    const std::filesystem::path folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    const std::filesystem::path other = FindNoCase(folder, path.filename().string());
    if (other.empty()) {
        errno = ENOENT;
        return -1;
    }
    return ::open(other.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
}

}  // namespace

Result<std::vector<std::uint8_t>, DWORD> ReadBundleBytes(const std::filesystem::path& path) {
    using Error = Unexpected<DWORD>;
    if (path.empty()) return Error(ERROR_FILE_NOT_FOUND);
    FileDescriptor file(OpenForReading(path));
    if (file.Get() < 0) return Error(ErrorFromErrno(errno));
    struct stat status {};
    if (::fstat(file.Get(), &status) != 0) return Error(ErrorFromErrno(errno));
    if (!S_ISREG(status.st_mode)) return Error(ERROR_ACCESS_DENIED);
    if (static_cast<std::uintmax_t>(status.st_size) > kMaxBundleFileSize) return Error(ERROR_BAD_EXE_FORMAT);

    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(status.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t got = ::read(file.Get(), bytes.data() + done, bytes.size() - done);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return Error(ERROR_READ_FAULT);
        if (got == 0) break;  // shrank while we read: what is there is judged below
        done += static_cast<std::size_t>(got);
    }
    bytes.resize(done);
    return bytes;
}

Result<ResourceSet, std::string> ReadBundleImage(std::span<const std::uint8_t> image) {
    auto section = FindElfSection(image, kBundleSectionName);
    if (!section) return Unexpected(section.error());
    return DecodeResourceBlob(*section);
}

}  // namespace platform::resources
