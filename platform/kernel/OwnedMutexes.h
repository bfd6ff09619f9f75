#pragma once
// Each thread's list of the mutexes it owns, so they are abandoned when it
// ends without releasing them (the Windows rule). Threads started by
// CreateThread abandon them explicitly before their handle is signalled;
// any other thread does it from a thread_local destructor as it exits.

namespace platform::kernel {

void AbandonOwnedMutexes();

}  // namespace platform::kernel
