#include "platform/kernel/Thread.h"

#include <cstdio>

namespace platform {

void Thread::ReportEscaped(const std::string& name, const char* what) {
    std::fprintf(stderr, "Thread::Run - thread \"%s\" ended by an exception: %s\n", name.c_str(), what);
}

}  // namespace platform
