#pragma once
// The library's start and end. The first spooler call starts it (socket
// start-up, the transports' prototypes, then what DllMain's attach does:
// the log's first line and the language bundle); unloading the library
// ends it in reverse: observers, pop-ups and ports (whose transports join
// their workers), sockets, the bundle. No thread of the monitor outlives
// the library's code.

#include <memory>

#include "monitor/PortMonitor.h"

namespace velkmon {

class MonitorLibrary {
public:
    static MonitorLibrary& Get();
    ~MonitorLibrary();
    MonitorLibrary(const MonitorLibrary&) = delete;
    MonitorLibrary& operator=(const MonitorLibrary&) = delete;

    PortMonitor& Monitor() { return *m_monitor; }
    bool LanguageLoaded() const { return m_languageLoaded; }

private:
    MonitorLibrary();

    std::unique_ptr<PortMonitor> m_monitor;
    bool m_languageLoaded = false;
};

}  // namespace velkmon
