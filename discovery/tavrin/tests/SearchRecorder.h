#pragma once
// Collects what a search callback receives. The callback is a plain C
// function, so the records go to one process-wide recorder; tests reset it.

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "discovery/tavrin/Tavrin.h"
#include "platform/win/TextCodec.h"

namespace tavrin::testing {

struct RecordedServer {
    std::string serial;
    std::string ipAddress;
    std::string type;
    std::string name;
    int typeSize = 0;
    bool end = false;  // the empty record of a search ended by time
};

class SearchRecorder {
public:
    static SearchRecorder& Instance() {
        static SearchRecorder recorder;
        return recorder;
    }

    static int Callback(SrvAttr record) {
        RecordedServer server;
        server.serial = record.serialNumber;
        server.ipAddress = record.ipAddress;
        server.typeSize = record.typeSize;
        server.end = record.reserved == 0;
        if (!server.end) {
            server.type = platform::Utf16ToUtf8(std::u16string_view(record.type, static_cast<std::size_t>(record.typeSize)));
            server.name = platform::Utf16ToUtf8(std::u16string_view(record.name, static_cast<std::size_t>(record.nameSize)));
        }
        auto& self = Instance();
        {
            std::lock_guard lock(self.m_mutex);
            self.m_records.push_back(server);
        }
        self.m_changed.notify_all();
        return 0;
    }

    void Reset() {
        std::lock_guard lock(m_mutex);
        m_records.clear();
    }

    std::vector<RecordedServer> Records() {
        std::lock_guard lock(m_mutex);
        return m_records;
    }

    // Waits for the end record.
    bool WaitForEnd(std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return !m_records.empty() && m_records.back().end; });
    }

    bool WaitForCount(std::size_t count, std::chrono::milliseconds timeout) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, timeout, [&] { return m_records.size() >= count; });
    }

private:
    std::mutex m_mutex;  // guards m_records; search thread and test thread
    std::condition_variable m_changed;
    std::vector<RecordedServer> m_records;
};

}  // namespace tavrin::testing
