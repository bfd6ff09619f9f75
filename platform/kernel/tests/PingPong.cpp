#include "platform/kernel/tests/PingPong.h"

#include <fcntl.h>
#include <sched.h>
#include <sys/mman.h>
#include <unistd.h>

#include <chrono>

namespace platform::testing {

static_assert(std::atomic<std::uint64_t>::is_always_lock_free, "the board is shared between processes");

PingPongBoard* MapBoard(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return nullptr;
    if (::ftruncate(fd, sizeof(PingPongBoard)) != 0) {
        ::close(fd);
        return nullptr;
    }
    void* memory = ::mmap(nullptr, sizeof(PingPongBoard), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    ::close(fd);
    // A fresh file reads as zeros, which is a valid board.
    return memory == MAP_FAILED ? nullptr : static_cast<PingPongBoard*>(memory);
}

void UnmapBoard(PingPongBoard* board) {
    if (board != nullptr) ::munmap(board, sizeof(PingPongBoard));
}

bool TakeTurn(PingPongBoard& board, HANDLE mutex, PingPongSide side) {
    const auto self = static_cast<std::uint32_t>(side);
    // Until the other side has had the mutex since our last turn, waiting
    // would only take it back from ourselves.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (board.holder.load() == self) {
        if (board.stop.load() != 0 || std::chrono::steady_clock::now() > deadline) return false;
        ::sched_yield();
    }
    const DWORD result = WaitForSingleObject(mutex, 30000);
    if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return false;
    const bool stop = board.stop.load() != 0;
    if (!stop) {
        board.holder.store(self);
        board.handoffs.fetch_add(1);
    }
    ReleaseMutex(mutex);
    return !stop;
}

bool PlayPingPong(const std::string& file, HANDLE mutex, PingPongSide side) {
    PingPongBoard* board = MapBoard(file);
    if (board == nullptr || mutex == nullptr) return false;
    while (TakeTurn(*board, mutex, side)) {
    }
    const bool stopped = board->stop.load() != 0;
    UnmapBoard(board);
    return stopped;
}

}  // namespace platform::testing
