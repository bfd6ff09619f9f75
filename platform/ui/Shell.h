#pragma once
// The shell's part: starting a program detached, opening a URL or a file
// with the desktop's handler, and the folder chooser.
//
// Programs start with an argument vector and never through a shell, so no
// text given here is ever parsed by one. The started program is detached
// (its own session) and reaped at once through an intermediate process,
// so it leaves no zombie behind. Any thread may call these, except
// BrowseForFolder (UI thread).

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "platform/ui/AfxTypes.h"

class CWnd;

// ShellExecute's failure answers (32 or less); success answers 42.
inline constexpr std::intptr_t SE_ERR_FNF = 2;
inline constexpr std::intptr_t SE_ERR_PNF = 3;
inline constexpr std::intptr_t SE_ERR_ACCESSDENIED = 5;
inline constexpr std::intptr_t SE_ERR_OOM = 8;
inline constexpr std::intptr_t SE_ERR_NOASSOC = 31;
inline constexpr std::intptr_t kShellSuccess = 42;

// "open" (or nullptr) of an executable file starts it with `parameters`
// split at blanks ("..." groups a parameter with blanks) in `directory`
// (nullptr: the current folder); of a URL or any other file, hands it to
// the desktop's handler. Answers above 32 on success.
std::intptr_t ShellExecute(HWND window, const char* operation, const char* file, const char* parameters,
                           const char* directory, int showCommand);

namespace platform::ui {

// Starts `program` with `arguments` (argv[1...]) in `directory` (empty:
// the current one); the ShellExecute answer. A program without "/" is
// looked up in PATH.
std::intptr_t LaunchDetached(const std::string& program, const std::vector<std::string>& arguments,
                             const std::filesystem::path& directory);

// Opens a URL or file with the desktop's handler: $QUILLON_OPEN_LAUNCHER
// when set, else xdg-open, given the target as its one argument. Answers
// as ShellExecute.
std::intptr_t OpenWithDesktop(std::string_view target);
// Tests name the handler program (empty: back to the default).
void SetDesktopOpenerForTesting(std::string program);

// The folder the user picks ("" on cancel), through the renderer.
std::string BrowseForFolder(std::string_view title, CWnd* owner = nullptr);

// The parameters of a ShellExecute command line.
std::vector<std::string> SplitParameters(std::string_view parameters);

}  // namespace platform::ui
