#include "monitor/MonitorLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "monitor/RegistryKey.h"
#include "platform/win/FileIo.h"
#include "platform/win/MachineRoot.h"
#include "platform/win/Paths.h"
#include "platform/win/TextCodec.h"

namespace velkmon {
namespace {

constexpr std::u16string_view kSuiteKey = u"Software\\Velk Communications\\Quillon";

// Another process of the suite may hold the file for one line; a writer
// that cannot get it soon drops its line rather than stall the spooler.
bool LockBriefly(int fd) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

std::string TimeStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::snprintf(text, sizeof(text), "%02d/%02d/%02d %02d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_year % 100, local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

}  // namespace

MonitorLog& MonitorLog::Instance() {
    static MonitorLog log;
    return log;
}

MonitorLog::MonitorLog() {
    std::lock_guard lock(m_mutex);
    StartLocked();
}

void MonitorLog::Restart() {
    std::lock_guard lock(m_mutex);
    m_enabledValueSeen = false;
    StartLocked();
}

std::filesystem::path MonitorLog::Path() {
    std::lock_guard lock(m_mutex);
    return m_path;
}

void MonitorLog::StartLocked() {
    RegistryKey suite(kSuiteKey);
    WString logFile;
    WString programPath;
    const bool named = suite.Open() && suite.ReadString(u"Log File", logFile) &&
                       suite.ReadString(u"Program Path", programPath) && !logFile.IsEmpty() &&
                       !programPath.IsEmpty();
    // The name comes from the registry: only a plain file name below an
    // absolute Program Path is taken, never a path that leads elsewhere.
    const std::filesystem::path program(programPath.Narrow());
    if (named && platform::IsPlainName(logFile.Narrow()) && program.is_absolute()) {
        const std::filesystem::path folder = program / "System";
        m_path = folder / (logFile.Narrow() + ".log");
        m_backupPath = folder / (logFile.Narrow() + ".bak");
    } else {
        const std::filesystem::path folder = platform::FolderPath(platform::Folder::Windows);
        m_path = folder / "velkprmon.log";
        m_backupPath = folder / "velkprmon.bak";
    }
    std::error_code ignored;
    std::filesystem::copy_file(m_path, m_backupPath, std::filesystem::copy_options::overwrite_existing, ignored);
    m_size = 0;
    const platform::UniqueFd file(::open(m_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!file.Valid()) return;
    const std::string header = "Print Monitor Log File\n";
    if (platform::WriteAll(file.Get(), header)) m_size = header.size();
}

bool MonitorLog::LinesEnabled() {
    RegistryKey suite(kSuiteKey);
    DWORD enabled = 0;
    if (suite.Open() && suite.ReadNumber(u"Log Enabled", enabled)) {
        m_enabledValueSeen = true;
        return enabled != 0;
    }
    return !m_enabledValueSeen;
}

void MonitorLog::Write(std::u16string_view text) { Write(platform::Utf16ToUtf8(text)); }

void MonitorLog::Write(std::string_view utf8) {
    const std::string stamp = TimeStamp();
    if (!LinesEnabled()) return;
    std::lock_guard lock(m_mutex);
    if (m_size > kRollOverSize) StartLocked();
    const platform::UniqueFd file(::open(m_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
    if (!file.Valid() || !LockBriefly(file.Get())) return;
    std::string line;
    line.reserve(stamp.size() + utf8.size() + 2);
    line.append(stamp).append(" ").append(utf8).append("\n");
    if (!platform::WriteAll(file.Get(), line)) return;
    const off_t position = ::lseek(file.Get(), 0, SEEK_CUR);
    m_size = position < 0 ? 0 : static_cast<std::uint64_t>(position);
}

}  // namespace velkmon
