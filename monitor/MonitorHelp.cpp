#include "monitor/MonitorHelp.h"

#include "monitor/Desktop.h"

namespace velkmon {

MonitorHelp& MonitorHelp::Instance() {
    static MonitorHelp help;
    return help;
}

void MonitorHelp::SetFile(const WString& directory, const WString& file) {
    std::lock_guard lock(m_mutex);
    m_directory = directory;
    m_file = file;
}

WString MonitorHelp::PathFor(std::u16string_view windowSuffix) const {
    std::lock_guard lock(m_mutex);
    return m_directory + u"/" + m_file + windowSuffix;
}

void MonitorHelp::Show(HWND owner, std::u16string_view windowSuffix, UINT command, ULONG_PTR data) const {
    CurrentDesktop().ShowHelp(owner, PathFor(windowSuffix), command, data);
}

}  // namespace velkmon
