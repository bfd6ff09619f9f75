#pragma once
// What Brisel's callbacks delivered, for the tests: URLs or attribute
// lists in order, the threads that called, and the last call, which a
// test can wait for.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "discovery/brisel/Brisel.h"

namespace brisel::testing {

struct Collector {
    std::mutex mutex;  // guards everything below; Brisel's thread writes, the test reads
    std::condition_variable changed;
    std::vector<std::string> items;  // URLs, or lists ("<null>" for a null list)
    std::vector<std::thread::id> threads;
    std::vector<int> errors;  // the error code of every call
    int lastCalls = 0;
    int stopAfter = -1;  // answer 0 after this many items

    bool WaitForLastCall(std::chrono::seconds timeout) {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, timeout, [&] { return lastCalls > 0; });
    }

    BriselBoolean Record(const char* text, int error) {
        std::lock_guard lock(mutex);
        threads.push_back(std::this_thread::get_id());
        errors.push_back(error);
        if (error == BRISEL_LAST_CALL) {
            ++lastCalls;
            changed.notify_all();
            return 0;
        }
        items.push_back(text != nullptr ? text : "<null>");
        return stopAfter < 0 || static_cast<int>(items.size()) < stopAfter;
    }

    static BriselBoolean OnUrl(BriselHandle, const char* url, unsigned short, BriselError error, void* cookie) {
        return static_cast<Collector*>(cookie)->Record(url, error);
    }
    static BriselBoolean OnAttributes(BriselHandle, const char* list, BriselError error, void* cookie) {
        return static_cast<Collector*>(cookie)->Record(list, error);
    }
};

// A target text as the caller hands it over: malloc'ed, freed by Brisel.
char* Target(const char* text);

}  // namespace brisel::testing
