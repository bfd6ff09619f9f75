#pragma once
// Rules for the names of kernel objects, shared by events and mutexes.
// Names are compared exactly (case-sensitive, as Windows does). The machine
// root is one session, so the "Global\" and "Local\" prefixes name the same
// object as the bare name.

#include <string>
#include <string_view>

namespace platform::kernel {

std::string ObjectName(std::string_view name);

// With State().lock held: whether this process has an object of the other
// kind open under `name` (Windows then refuses with ERROR_INVALID_HANDLE).
bool EventNameInUse(const std::string& name);
bool MutexNameInUse(const std::string& name);

}  // namespace platform::kernel
