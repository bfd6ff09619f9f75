#pragma once
// The monitor's diagnostic log: one time-stamped line per call, in
// <Program Path>/System/<Log File>.log when the suite's installation names
// one (then it is the suite's own debug log) and in
// <Windows folder>/velkprmon.log otherwise. Each start (the first line of a
// process, and each roll-over past 2,000,000 bytes) keeps the previous log
// as the ".bak" beside it and begins afresh with "Print Monitor Log File".
// The machine value "Log Enabled" = 0 stops the lines; while it has never
// been readable in this process, lines are written.
//
// Any thread may write. Threads of this process take turns on the log's
// lock; other processes writing the same file (the suite's programs) are
// kept out for the length of a line by a short flock, as they keep us out.
// A line that cannot be written is dropped.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <string_view>

namespace velkmon {

class MonitorLog {
public:
    static constexpr std::uint64_t kRollOverSize = 2'000'000;

    static MonitorLog& Instance();
    void Write(std::u16string_view text);
    void Write(std::string_view utf8);

    // The log file lines go to now.
    std::filesystem::path Path();
    // Runs the log start again with the current machine root and settings
    // (tests, after switching roots).
    void Restart();

private:
    MonitorLog();
    void StartLocked();
    bool LinesEnabled();

    std::recursive_mutex m_mutex;  // guards m_path, m_backupPath and m_size, for every writer
    std::filesystem::path m_path;
    std::filesystem::path m_backupPath;
    std::uint64_t m_size = 0;
    std::atomic<bool> m_enabledValueSeen{false};
};

// Shorthands for the classes of the monitor.
inline void Log(std::string_view utf8) { MonitorLog::Instance().Write(utf8); }
inline void Log(std::u16string_view text) { MonitorLog::Instance().Write(text); }

}  // namespace velkmon
