#include "support/MessageBoxHook.h"

#include <cstdio>
#include <mutex>
#include <string>

#include "support/DebugLog.h"

namespace {

std::mutex g_handlerMutex;  // guards g_handler, for every thread
MessageBoxHook::Handler g_handler;

int ShowWithoutUserInterface(std::string_view text, std::string_view caption, UINT /*type*/) {
    std::string line;
    if (!caption.empty()) {
        line += caption;
        line += ": ";
    }
    line += text;
    line += '\n';
    std::fwrite(line.data(), 1, line.size(), stderr);
    std::fflush(stderr);
    DebugLog::Write("MessageBoxHook::Show - " + std::string(text), 0);
    return MessageBoxHook::kIdOk;
}

}  // namespace

int MessageBoxHook::Show(std::string_view text, std::string_view caption, UINT type) {
    Handler handler;
    {
        std::lock_guard lock(g_handlerMutex);
        handler = g_handler;
    }
    // Called without the lock: a handler may show a modal box for long.
    return handler ? handler(text, caption, type) : ShowWithoutUserInterface(text, caption, type);
}

void MessageBoxHook::SetHandler(Handler handler) {
    std::lock_guard lock(g_handlerMutex);
    g_handler = std::move(handler);
}
