// kernel_test_helper: a second process for the kernel layer's tests and
// benchmark. It reads one command per line on stdin and answers one line on
// stdout; mutexes are kept open by name between commands. A mutex name is
// always the rest of the line, so it may hold spaces and "/".
//
//   create <name>                 -> created | existed | error <code>
//   own <name>                    -> created or existed as above, owned at creation
//   open <name>                   -> opened | error <code>
//   wait <ms> <name>              -> object0 | abandoned | timeout | failed <code>
//   release <name>                -> released | error <code>
//   close <name>                  -> closed | error <code>
//   hammer <count> <file> <name>  -> done | failed <code>   (count increments under the mutex)
//   pingpong <file> <name>        -> done | failed <code>   (the benchmark's other side)
//   exit                          -> ends the process at once, releasing nothing
//   return-leaving-thread         -> returns from main while a thread made by
//                                    CreateThread (handle closed) runs on for
//                                    0.2 s; it prints "thread ended" at its end

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>
#include <string>

#include "platform/kernel/Kernel.h"
#include "platform/kernel/tests/PingPong.h"

namespace {

std::map<std::string, HANDLE> g_mutexes;

void Answer(const std::string& text) {
    std::cout << text << std::endl;
}

std::string Error(const char* word) { return std::string(word) + " " + std::to_string(GetLastError()); }

HANDLE Find(const std::string& name) {
    const auto found = g_mutexes.find(name);
    return found == g_mutexes.end() ? nullptr : found->second;
}

std::string WaitText(DWORD result) {
    switch (result) {
        case WAIT_OBJECT_0: return "object0";
        case WAIT_ABANDONED: return "abandoned";
        case WAIT_TIMEOUT: return "timeout";
        default: return Error("failed");
    }
}

// Reads the counter, adds one, writes it back: without the mutex, two
// processes doing this lose increments.
bool Increment(const std::string& file) {
    const int fd = ::open(file.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    char text[32] = {};
    const ssize_t got = ::pread(fd, text, sizeof text - 1, 0);
    const long value = got > 0 ? std::strtol(text, nullptr, 10) : 0;
    const std::string next = std::to_string(value + 1) + "\n";
    const bool written = ::pwrite(fd, next.data(), next.size(), 0) == static_cast<ssize_t>(next.size());
    ::close(fd);
    return written;
}

DWORD RunOnBriefly(void*) {
    HANDLE never = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    WaitForSingleObject(never, 200);
    CloseHandle(never);
    static constexpr char kEnded[] = "thread ended\n";
    return ::write(STDOUT_FILENO, kEnded, sizeof kEnded - 1) > 0 ? 0 : 1;
}

std::string Hammer(long count, const std::string& file, HANDLE mutex) {
    for (long i = 0; i < count; ++i) {
        const DWORD result = WaitForSingleObject(mutex, 30000);
        if (result != WAIT_OBJECT_0 && result != WAIT_ABANDONED) return WaitText(result);
        const bool ok = Increment(file);
        ReleaseMutex(mutex);
        if (!ok) return "failed io";
    }
    return "done";
}

}  // namespace

int main() {
    std::string line;
    while (std::getline(std::cin, line)) {
        const auto space = line.find(' ');
        const std::string command = line.substr(0, space);
        std::string rest = space == std::string::npos ? std::string() : line.substr(space + 1);
        if (command == "exit") std::_Exit(0);
        if (command == "return-leaving-thread") {
            CloseHandle(CreateThread(nullptr, 0, RunOnBriefly, nullptr, 0, nullptr));
            return 0;
        }
        if (command == "create" || command == "own") {
            HANDLE handle = CreateMutex(nullptr, command == "own" ? TRUE : FALSE, rest.c_str());
            if (handle == nullptr) {
                Answer(Error("error"));
                continue;
            }
            const bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
            if (HANDLE old = Find(rest)) CloseHandle(old);
            g_mutexes[rest] = handle;
            Answer(existed ? "existed" : "created");
        } else if (command == "open") {
            HANDLE handle = OpenMutex(SYNCHRONIZE, FALSE, rest.c_str());
            if (handle == nullptr) {
                Answer(Error("error"));
                continue;
            }
            if (HANDLE old = Find(rest)) CloseHandle(old);
            g_mutexes[rest] = handle;
            Answer("opened");
        } else if (command == "wait") {
            const auto split = rest.find(' ');
            const DWORD ms = static_cast<DWORD>(std::strtoul(rest.substr(0, split).c_str(), nullptr, 10));
            Answer(WaitText(WaitForSingleObject(Find(rest.substr(split + 1)), ms)));
        } else if (command == "release") {
            Answer(ReleaseMutex(Find(rest)) ? "released" : Error("error"));
        } else if (command == "close") {
            HANDLE handle = Find(rest);
            g_mutexes.erase(rest);
            Answer(CloseHandle(handle) ? "closed" : Error("error"));
        } else if (command == "hammer") {
            const auto first = rest.find(' ');
            const auto second = rest.find(' ', first + 1);
            const long count = std::strtol(rest.substr(0, first).c_str(), nullptr, 10);
            const std::string file = rest.substr(first + 1, second - first - 1);
            Answer(Hammer(count, file, Find(rest.substr(second + 1))));
        } else if (command == "pingpong") {
            const auto split = rest.find(' ');
            Answer(platform::testing::PlayPingPong(rest.substr(0, split), Find(rest.substr(split + 1)),
                                                   platform::testing::PingPongSide::Second)
                       ? "done"
                       : "failed");
        } else {
            Answer("unknown command");
        }
    }
    return 0;
}
