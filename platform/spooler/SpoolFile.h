#pragma once
// One job's spooled document: a file in the spool folder that the client's
// thread appends to while a port thread may already read it. Readers wait
// for more bytes, for the end of the document, or for a wake-up (the job
// was cancelled, restarted or resumed). The engine deletes the file.

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <stop_token>

#include "platform/win/FileIo.h"
#include "platform/win/Types.h"

namespace platform::spooler {

class SpoolFile {
public:
    // A new, empty document; nullptr with the error when it cannot be made.
    static std::shared_ptr<SpoolFile> Create(const std::filesystem::path& path, DWORD& error);
    // A document spooled before (after a restart of the spooler): complete.
    static std::shared_ptr<SpoolFile> OpenComplete(const std::filesystem::path& path, DWORD& error);

    SpoolFile(UniqueFd fd, std::uint64_t size, bool complete);

    // Appends; one writer at a time (the job's spooling handle).
    [[nodiscard]] DWORD Append(const BYTE* data, std::size_t size);
    void MarkComplete();
    // Wakes readers so they look at the job again.
    void Wake();

    struct Extent {
        std::uint64_t size = 0;
        bool complete = false;
    };
    Extent Current() const;
    // Waits until the document is longer than `offset`, complete, woken
    // (after `wakeSeen`, which is updated) or `stop` is asked.
    Extent WaitBeyond(std::uint64_t offset, std::uint64_t& wakeSeen, std::stop_token stop);
    // Reads up to `size` bytes at `offset`; -1 on an error.
    long long Read(std::uint64_t offset, BYTE* data, std::size_t size) const;

private:
    UniqueFd m_fd;
    std::mutex m_writeMutex;  // serialises Append, for the spooling threads
    mutable std::mutex m_mutex;  // guards m_size, m_complete, m_wakes, for writers and readers
    std::condition_variable_any m_changed;
    std::uint64_t m_size = 0;
    bool m_complete = false;
    std::uint64_t m_wakes = 0;
};

}  // namespace platform::spooler
