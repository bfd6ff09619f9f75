#pragma once
// The one way support code shows a message box. There is no window layer
// here, so the box goes to a handler that the program's user interface
// installs; until one is installed the text goes to stderr and to the log.
// Callable from any thread; the handler is called on the caller's thread
// and must be safe there.

#include <functional>
#include <string_view>

#include "platform/win/Types.h"

class MessageBoxHook {
public:
    // Message-box styles and answers, with the values Windows gives them.
    static constexpr UINT kOk = 0x00000000u;
    static constexpr UINT kOkCancel = 0x00000001u;
    static constexpr UINT kIconStop = 0x00000010u;
    static constexpr UINT kIconQuestion = 0x00000020u;
    static constexpr UINT kIconWarning = 0x00000030u;
    static constexpr UINT kIconInformation = 0x00000040u;
    static constexpr UINT kSetForeground = 0x00010000u;
    static constexpr int kIdOk = 1;
    static constexpr int kIdCancel = 2;

    using Handler = std::function<int(std::string_view text, std::string_view caption, UINT type)>;

    // Shows the box and returns the button chosen (kIdOk without a user
    // interface).
    static int Show(std::string_view text, std::string_view caption, UINT type);
    // Installs the user interface's handler; an empty one restores the
    // default.
    static void SetHandler(Handler handler);
};
