#include "platform/spooler/SpoolFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace platform::spooler {

std::shared_ptr<SpoolFile> SpoolFile::Create(const std::filesystem::path& path, DWORD& error) {
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.Valid()) {
        error = ErrorFromErrno(errno, ERROR_CANTWRITE);
        return nullptr;
    }
    return std::make_shared<SpoolFile>(std::move(fd), 0, false);
}

std::shared_ptr<SpoolFile> SpoolFile::OpenComplete(const std::filesystem::path& path, DWORD& error) {
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    struct stat info {};
    if (!fd.Valid() || ::fstat(fd.Get(), &info) != 0 || !S_ISREG(info.st_mode)) {
        error = fd.Valid() ? ERROR_SPOOL_FILE_NOT_FOUND : ErrorFromErrno(errno, ERROR_SPOOL_FILE_NOT_FOUND);
        return nullptr;
    }
    return std::make_shared<SpoolFile>(std::move(fd), static_cast<std::uint64_t>(info.st_size), true);
}

SpoolFile::SpoolFile(UniqueFd fd, std::uint64_t size, bool complete)
    : m_fd(std::move(fd)), m_size(size), m_complete(complete) {}

DWORD SpoolFile::Append(const BYTE* data, std::size_t size) {
    std::lock_guard writing(m_writeMutex);
    std::uint64_t offset = Current().size;
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = ::pwrite(m_fd.Get(), data + done, size - done, static_cast<off_t>(offset + done));
        if (wrote < 0) {
            if (errno == EINTR) continue;
            return ErrorFromErrno(errno, ERROR_WRITE_FAULT);
        }
        done += static_cast<std::size_t>(wrote);
    }
    {
        std::lock_guard lock(m_mutex);
        m_size = offset + size;
    }
    m_changed.notify_all();
    return ERROR_SUCCESS;
}

void SpoolFile::MarkComplete() {
    {
        std::lock_guard lock(m_mutex);
        m_complete = true;
    }
    m_changed.notify_all();
}

void SpoolFile::Wake() {
    {
        std::lock_guard lock(m_mutex);
        ++m_wakes;
    }
    m_changed.notify_all();
}

SpoolFile::Extent SpoolFile::Current() const {
    std::lock_guard lock(m_mutex);
    return Extent{m_size, m_complete};
}

SpoolFile::Extent SpoolFile::WaitBeyond(std::uint64_t offset, std::uint64_t& wakeSeen, std::stop_token stop) {
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, stop, [&] { return m_size > offset || m_complete || m_wakes != wakeSeen; });
    wakeSeen = m_wakes;
    return Extent{m_size, m_complete};
}

long long SpoolFile::Read(std::uint64_t offset, BYTE* data, std::size_t size) const {
    for (;;) {
        const ssize_t got = ::pread(m_fd.Get(), data, size, static_cast<off_t>(offset));
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

}  // namespace platform::spooler
