#include "discovery/tavrin/Log.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

#include "platform/kernel/Kernel.h"
#include "platform/win/MachineRoot.h"

namespace tavrin {

const char* LogKindName(unsigned kind) {
    switch (kind) {
        case 0x01: return "DROP";
        case 0x02: return "REG";
        case 0x04: return "DA";
        case 0x08: return "MSG";
        case 0x10: return "FAIL";
        case 0x20: return "ERR";
        case 0x40: return "DEBUG";
        default: return "UNKNOWN";
    }
}

const char* SlpErrorName(int error) {
    switch (error) {
        case 0: return "SLP_OK";
        case -1: return "SLP_LANGUAGE_NOT_SUPPORTED";
        case -2: return "SLP_PARSE_ERROR";
        case -3: return "SLP_INVALID_REGISTRATION";
        case -4: return "SLP_SCOPE_NOT_SUPPORTED";
        case -6: return "SLP_AUTHENTICATION_ABSENT";
        case -7: return "SLP_AUTHENTICATION_FAILED";
        case -13: return "SLP_INVALID_UPDATE";
        case -17: return "SLP_NOT_IMPLEMENTED";
        case -18: return "SLP_BUFFER_OVERFLOW";
        case -19: return "SLP_NETWORK_TIMED_OUT";
        case -20: return "SLP_NETWORK_INIT_FAILED";
        case -21: return "SLP_MEMORY_ALLOC_FAILED";
        case -22: return "SLP_PARAMETER_BAD";
        case -23: return "SLP_NETWORK_ERROR";
        case -24: return "SLP_INTERNAL_SYSTEM_ERROR";
        case -25: return "SLP_RECURSIVE_CALLBACK_ERROR";
        case -26: return "SLP_TYPE_ERROR";
        default: return "unknown error";
    }
}

std::string FormatText(const char* format, ...) {
    char buffer[512];
    va_list args;
    va_start(args, format);
    const int written = std::vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    if (written < 0) return {};
    return std::string(buffer, std::min<std::size_t>(static_cast<std::size_t>(written), sizeof(buffer) - 1));
}

Log& Log::Instance() {
    static Log log;
    return log;
}

int Log::Enable(std::uint16_t level, const char* path) {
    std::lock_guard lock(m_mutex);
    m_level = level;
    if (path == nullptr) {
        m_path.clear();
        return level;
    }
    const std::string copied(path, strnlen(path, 259));
    if (copied.empty()) {
        m_path.clear();
    } else {
        const std::filesystem::path given(copied);
        m_path = given.is_absolute() ? given : platform::FolderPath(platform::Folder::System) / given;
    }
    return 0;
}

void Log::Write(LogKind kind, std::string_view text) {
    std::string body = LogKindName(static_cast<unsigned>(kind));
    body += ": ";
    body += text;
    Append(body);
}

void Log::Write(LogKind kind, std::string_view text, std::string_view detail) {
    std::string body = LogKindName(static_cast<unsigned>(kind));
    body += ": ";
    body += text;
    body += ": ";
    body += detail;
    Append(body);
}

void Log::WriteRaw(std::string_view text) { Append(text); }

void Log::Append(std::string_view body) {
    std::lock_guard lock(m_mutex);
    if (m_level == 0 || m_path.empty()) return;
    // One line per call: texts that end in their own line break (some of
    // the fixed messages do) get no second one.
    while (!body.empty() && (body.back() == '\n' || body.back() == '\r')) body.remove_suffix(1);
    const std::string line = FormatText("Thread ID=0x%X >> ", static_cast<unsigned>(GetCurrentThreadId())) +
                             std::string(body) + "\n";
    std::FILE* file = std::fopen(m_path.c_str(), "ae");
    if (file == nullptr) return;
    std::fwrite(line.data(), 1, line.size(), file);
    std::fclose(file);
}

}  // namespace tavrin
