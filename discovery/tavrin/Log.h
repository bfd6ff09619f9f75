#pragma once
// The library's log: off until EnableLogging names a file and a level other
// than 0; then every call appends one line, opening and closing the file
// each time so a crash loses nothing. Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace tavrin {

enum class LogKind : unsigned {
    Drop = 0x01,
    Reg = 0x02,
    Da = 0x04,
    Msg = 0x08,
    Fail = 0x10,
    Err = 0x20,
    Debug = 0x40,
};

const char* LogKindName(unsigned kind);
// The SLP error names the log gives for the core's result codes.
const char* SlpErrorName(int error);

class Log {
public:
    static Log& Instance();

    // The export's contract: keeps the level; copies the path (at most 259
    // characters) or clears it for nullptr; 0 when a path was given, else
    // the level. A relative path names a file in the System folder.
    int Enable(std::uint16_t level, const char* path);

    // "KIND: text" and "KIND: text: detail".
    void Write(LogKind kind, std::string_view text);
    void Write(LogKind kind, std::string_view text, std::string_view detail);
    // The few messages that carry no kind.
    void WriteRaw(std::string_view text);

private:
    void Append(std::string_view body);

    std::mutex m_mutex;  // guards m_level and m_path, for every thread that logs
    std::uint16_t m_level = 0;
    std::filesystem::path m_path;
};

// printf-style formatting for the messages that carry a number.
std::string FormatText(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace tavrin
