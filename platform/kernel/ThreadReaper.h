#pragma once
// The process-wide owner of the threads that CreateThread starts. Each
// thread is joined once it has ended (checked whenever a thread is created
// or a handle closed), whether or not its handle is still open. At process
// exit the owner waits up to 5 s for threads still running and joins them;
// one still running then ends with the process (as on Windows), reported
// on stderr.

#include <memory>
#include <thread>

namespace platform::kernel {

class ThreadObject;

void AdoptThread(std::thread thread, std::shared_ptr<ThreadObject> object);
void ReapFinishedThreads();

}  // namespace platform::kernel
