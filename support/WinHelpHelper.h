#pragma once
// Opens the program's help. The help of a language is an HTML folder
// <help folder>/<help file> (the System folder and language string 203
// followed by the language's two letters); it is shown with the desktop's
// handler (xdg-open), started without a shell and given the page as one
// argument. One object per process, made on first use; used from the
// user-interface thread.

#include <mutex>
#include <string>
#include <string_view>

#include "platform/win/Types.h"

class WinHelpHelper {
public:
    // WinHelp commands, with the values Windows gives them.
    static constexpr UINT kHelpContext = 0x0001;
    static constexpr UINT kHelpQuit = 0x0002;
    static constexpr UINT kHelpContents = 0x0003;
    static constexpr UINT kHelpFinder = 0x000B;

    // The program that opens a page: $QUILLON_HELP_LAUNCHER when set,
    // else xdg-open.
    static constexpr std::string_view kDefaultLauncher = "xdg-open";

    static WinHelpHelper& Instance();

    void SetHelpDirectory(std::string_view folder);
    void SetHelpFile(std::string_view file);
    std::string HelpDirectory() const;
    std::string HelpFile() const;

    // Opens help for `command` and `data` (for kHelpContext the topic
    // <data>.html of the folder when it has one, else its index.html, else
    // the folder); logs "WinHelpHelper::qlnWinHelpWin - ERROR: Could not
    // load help.\n" when that fails. Returns 0 either way. `window` is the
    // owner the user interface passes; the desktop's handler has none.
    int qlnWinHelpWin(const void* window, DWORD_PTR data, UINT command);

    // The same with the answer: false when the help folder is missing (then
    // nothing is started) or the launcher failed or could not be started.
    bool ShowHelp(DWORD_PTR data, UINT command);

    // Replaces the launcher program (a path, or a name looked up in PATH);
    // empty goes back to the default. For tests, which must not open a
    // browser.
    void SetLauncher(std::string_view program);

private:
    WinHelpHelper() = default;
    std::string Launcher() const;

    mutable std::mutex m_mutex;  // guards the three texts below, for every thread
    std::string m_helpDirectory;
    std::string m_helpFile;
    std::string m_launcher;
};
