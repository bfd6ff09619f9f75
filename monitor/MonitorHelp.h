#pragma once
// The help file of the chosen language: <Program Path>/System and the file
// name that LanguageHelp sets when it loads a bundle. Show hands the page to
// the desktop, which opens it where there is one. Set on the loader's
// thread at start-up, read by any thread afterwards.

#include <mutex>

#include "monitor/WString.h"
#include "platform/bus/Bus.h"

namespace velkmon {

inline constexpr UINT HELP_CONTEXT = 0x0001;

class MonitorHelp {
public:
    static MonitorHelp& Instance();
    void SetFile(const WString& directory, const WString& file);
    // directory + "/" + file + windowSuffix (a help window such as ">(main2)").
    WString PathFor(std::u16string_view windowSuffix) const;
    void Show(HWND owner, std::u16string_view windowSuffix, UINT command, ULONG_PTR data) const;

private:
    mutable std::mutex m_mutex;  // guards m_directory and m_file, for every thread
    WString m_directory;
    WString m_file;
};

}  // namespace velkmon
