#pragma once
// A sink that keeps every call, with the thread it came on.

#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "discovery/fenmark/PrintServerSearchSink.h"

namespace fenmark::testing {

struct SinkCall {
    std::string kind;  // "ServerFound", "SingleServerFound", "NoMorePrinters"
    std::vector<std::string> texts;
    std::vector<int> numbers;
    std::thread::id thread;
};

class RecordingSink final : public PrintServerSearchSink {
public:
    void FindSingleServer(std::string) override {}
    void StartSearch() override {}
    void SingleServerFound(std::string a, std::string b, std::string c, std::string d, std::string e, std::string f,
                           std::string g, std::string h, std::string i, std::string j, int n1, int n2, int n3, int n4,
                           int n5) override {
        Add({"SingleServerFound", {a, b, c, d, e, f, g, h, i, j}, {n1, n2, n3, n4, n5}, std::this_thread::get_id()});
    }
    void ServerFound(std::string a, std::string b, std::string c, std::string d, std::string e, std::string f,
                     std::string g, std::string h, std::string i, std::string j, std::string k, std::string l, int n1,
                     int n2, int n3, int n4, int n5) override {
        Add({"ServerFound", {a, b, c, d, e, f, g, h, i, j, k, l}, {n1, n2, n3, n4, n5}, std::this_thread::get_id()});
    }
    void NoMorePrinters() override { Add({"NoMorePrinters", {}, {}, std::this_thread::get_id()}); }

    std::vector<SinkCall> Calls() {
        std::lock_guard lock(m_mutex);
        return m_calls;
    }

private:
    void Add(SinkCall call) {
        std::lock_guard lock(m_mutex);
        m_calls.push_back(std::move(call));
    }
    std::mutex m_mutex;  // guards m_calls; the search's thread writes, the test reads
    std::vector<SinkCall> m_calls;
};

}  // namespace fenmark::testing
