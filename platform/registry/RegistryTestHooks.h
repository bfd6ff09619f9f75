#pragma once
// For tests that must show that a notification did not fire: a fixed point
// after which every change committed before it has been looked at.

#include <chrono>

namespace platform::registry::testing {

// Waits until the change watcher has completed a full look at the watches
// that began after this call (at once when no watch was ever armed). False
// on time-out.
bool WaitForWatcherPass(std::chrono::milliseconds timeout);

}  // namespace platform::registry::testing
