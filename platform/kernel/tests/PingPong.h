#pragma once
// Two processes passing a named mutex back and forth. After each
// acquisition a side records itself on a board in a shared file and
// releases; before waiting again it lets the other side take the mutex
// (it watches the board, without the mutex), so every acquisition is one
// hand-off from a process that released to a process that was waiting.
// The benchmark plays one side, kernel_test_helper the other, until the
// board says stop.

#include <atomic>
#include <cstdint>
#include <string>

#include "platform/kernel/Kernel.h"

namespace platform::testing {

enum class PingPongSide : std::uint32_t { First = 1, Second = 2 };

struct PingPongBoard {
    std::atomic<std::uint32_t> holder;  // the side that took the mutex last; 0 at first
    std::atomic<std::uint32_t> stop;    // set by the benchmark when it is done
    std::atomic<std::uint64_t> handoffs;
};

// Maps the board in `file` (made and zero-filled when new); nullptr on failure.
PingPongBoard* MapBoard(const std::string& file);
void UnmapBoard(PingPongBoard* board);

// One acquisition by `side` after the other side's. False when a wait
// failed or timed out (30 s), or the board says stop.
bool TakeTurn(PingPongBoard& board, HANDLE mutex, PingPongSide side);

// Plays `side` until the board says stop; false when a wait failed.
bool PlayPingPong(const std::string& file, HANDLE mutex, PingPongSide side);

}  // namespace platform::testing
