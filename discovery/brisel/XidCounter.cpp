#include "discovery/brisel/XidCounter.h"

namespace brisel {

std::uint16_t XidCounter::Take() {
    std::uint16_t current = m_next.load();
    std::uint16_t next;
    do {
        next = static_cast<std::uint16_t>((current + 1) % 65535);
        if (next == 0) next = 1;
    } while (!m_next.compare_exchange_weak(current, next));
    return current;
}

std::uint16_t TakeXid() {
    static XidCounter counter;
    return counter.Take();
}

}  // namespace brisel
