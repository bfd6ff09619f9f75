#pragma once
// Transaction ids: one counter per process, shared by every handle and
// thread. Ids run 1, 2, ..., 65534, 1, ...; taking one and advancing the
// counter is a single atomic step.

#include <atomic>
#include <cstdint>

namespace brisel {

class XidCounter {
public:
    explicit XidCounter(std::uint16_t first = 1) : m_next(first == 0 || first == 65535 ? 1 : first) {}
    std::uint16_t Take();

private:
    std::atomic<std::uint16_t> m_next;
};

// The process's counter.
std::uint16_t TakeXid();

}  // namespace brisel
