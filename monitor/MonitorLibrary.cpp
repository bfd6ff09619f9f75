#include "monitor/MonitorLibrary.h"

#include "monitor/LanguageHelp.h"
#include "monitor/MonitorLog.h"
#include "monitor/SocketHandler.h"
#include "monitor/Transports.h"

namespace velkmon {

MonitorLibrary& MonitorLibrary::Get() {
    static MonitorLibrary library;
    return library;
}

MonitorLibrary::MonitorLibrary() : m_monitor(std::make_unique<PortMonitor>()) {
    SocketHandler::StartUp();
    RegisterTransports(*m_monitor);
    Log("DllMain - DLL_PROCESS_ATTACH");
    m_languageLoaded = LanguageHelp::LoadLanguageAtStartup();
    Log(m_languageLoaded ? "DllMain - Could locate language.dll ok" : "DllMain - Could not locate language.dll");
}

MonitorLibrary::~MonitorLibrary() {
    m_monitor->ShutdownObservers();
    m_monitor.reset();
    SocketHandler::CleanUp();
    LanguageHelp::Unload();
}

PortMonitor& PortMonitor::Instance() { return MonitorLibrary::Get().Monitor(); }

}  // namespace velkmon
