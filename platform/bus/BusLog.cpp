#include "platform/bus/BusLog.h"

#include <cstdio>
#include <mutex>
#include <string>

namespace platform {
namespace {

std::mutex g_sinkMutex;  // guards g_sink, for every thread that logs or installs a sink
BusLogSink g_sink;

}  // namespace

void SetBusLogSink(BusLogSink sink) {
    std::lock_guard lock(g_sinkMutex);
    g_sink = std::move(sink);
}

namespace bus {

void Log(std::string_view line) {
    std::lock_guard lock(g_sinkMutex);
    if (g_sink) {
        g_sink(line);
        return;
    }
    std::string text(line);
    text += '\n';
    std::fwrite(text.data(), 1, text.size(), stderr);
}

}  // namespace bus
}  // namespace platform
