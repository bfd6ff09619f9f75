#include "support/DebugLog.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>

#include "platform/win/FileIo.h"
#include "platform/win/Paths.h"
#include "resources/ResourceIds.h"
#include "support/LanguageHelp.h"
#include "support/LanguageString.h"
#include "support/MessageBoxHook.h"
#include "support/RegistryHelper.h"
#include "support/SuitePaths.h"

namespace {

// Guards g_now and the file work of this process's threads.
std::mutex g_writeMutex;
std::function<std::time_t()> g_now;
// Set once a roll-over failed beyond the give-up size: this process then
// logs nothing more and shows the message only once, also when switching
// the setting off failed. Read without the lock, so the message box that
// the default handler logs cannot come back here.
std::atomic<bool> g_switchedOff{false};

enum class Outcome { Written, Dropped, SwitchOff };

std::string FormatLine(std::time_t now, std::string_view text, std::int64_t number) {
    std::tm local{};
    char stamp[32] = "";
    if (localtime_r(&now, &local) != nullptr) std::strftime(stamp, sizeof stamp, "%m/%d/%y %H:%M:%S", &local);
    std::string line(stamp);
    line += "  ";
    line += text;
    line += '\t';
    line += std::to_string(number);
    line += "\t\n";
    return line;
}

void ClearReadOnly(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && (info.st_mode & S_IWUSR) == 0) {
        (void)::chmod(path.c_str(), (info.st_mode & 07777) | S_IWUSR);
    }
}

bool LockBriefly(int fd) {
    using namespace std::chrono;
    const auto deadline = steady_clock::now() + milliseconds(100);
    while (true) {
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        if (steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(microseconds(200));
    }
}

// The suite key: language string 608, or before the language module is
// loaded the installation's record of it, so that the lines of the
// language choice reach the suite's log too.
std::string SuiteKey() {
    std::string suiteKey = RegistryHelper::SuiteKey();
    if (suiteKey.empty()) {
        (void)RegistryHelper::ReadString(LanguageHelp::kClassIdKey, LanguageHelp::kRegistryPathValue, suiteKey,
                                         HKEY_CLASSES_ROOT, UseRoot::No);
    }
    return suiteKey;
}

// One line into the file, with the settings read again. Called with
// g_writeMutex held.
Outcome WriteLine(const std::string& line, const std::string& suiteKey) {
    DWORD enabled = 1;
    (void)RegistryHelper::ReadDword(suiteKey, "Log Enabled", enabled, HKEY_LOCAL_MACHINE, UseRoot::No);
    if (enabled == 0) return Outcome::Dropped;
    std::string programPath;
    std::string logFile;
    (void)RegistryHelper::ReadString(suiteKey, "Program Path", programPath, HKEY_LOCAL_MACHINE, UseRoot::No);
    (void)RegistryHelper::ReadString(suiteKey, "Log File", logFile, HKEY_LOCAL_MACHINE, UseRoot::No);
    // Without both settings the path would name a file "System/.log"
    // somewhere else; such lines are not the installation's.
    if (programPath.empty() || logFile.empty() || !platform::IsPlainName(logFile + ".log")) return Outcome::Dropped;
    const std::filesystem::path folder = SuitePaths::SystemFolder(programPath);
    const std::string logPath = (folder / (logFile + ".log")).string();
    const std::string backupPath = (folder / (logFile + ".bak")).string();

    // A writer that waited for the lock of a file that another one has
    // just renamed to the backup starts again on the new file.
    for (int attempt = 0; attempt < 4; ++attempt) {
        ClearReadOnly(logPath);
        const platform::UniqueFd file(::open(logPath.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666));
        if (!file.Valid()) return Outcome::Dropped;
        const int fd = file.Get();
        if (!LockBriefly(fd)) return Outcome::Dropped;
        struct stat locked {};
        struct stat named {};
        if (::fstat(fd, &locked) != 0) return Outcome::Dropped;
        if (::stat(logPath.c_str(), &named) != 0 || named.st_ino != locked.st_ino || named.st_dev != locked.st_dev) {
            continue;
        }
        const auto size = static_cast<std::uintmax_t>(locked.st_size);
        if (size > DebugLog::kRollOverSize) {
            if (::access(backupPath.c_str(), F_OK) == 0) {
                ClearReadOnly(backupPath);
                (void)::unlink(backupPath.c_str());
            }
            if (::rename(logPath.c_str(), backupPath.c_str()) == 0) continue;
            if (size > DebugLog::kGiveUpSize) return Outcome::SwitchOff;
            // Not yet too large: go on appending to the old file.
        }
        return platform::WriteAll(fd, line) ? Outcome::Written : Outcome::Dropped;
    }
    return Outcome::Dropped;
}

void SwitchOff(const std::string& suiteKey) {
    if (g_switchedOff.exchange(true)) return;
    std::string text = LanguageString(IDS_LOG_TOO_LARGE);
    if (text.empty()) {
        text = "The log file of /Program Name/ has grown too large and cannot be renamed; logging is now off.";
    }
    const std::string programName = LanguageString(IDS_PROGRAM_NAME);
    for (std::size_t at = text.find("/Program Name/"); at != std::string::npos;
         at = text.find("/Program Name/", at + programName.size())) {
        text.replace(at, 14, programName);
    }
    MessageBoxHook::Show(text, programName, MessageBoxHook::kOk | MessageBoxHook::kIconInformation);
    (void)RegistryHelper::WriteDword(suiteKey, "Log Enabled", 0, HKEY_LOCAL_MACHINE, UseRoot::No);
}

}  // namespace

void DebugLog::Write(std::string_view text, std::int64_t number) {
    if (g_switchedOff.load()) return;
    try {
        const std::string suiteKey = SuiteKey();
        // Without an installation there is no log to write to.
        if (suiteKey.empty()) return;
        Outcome outcome = Outcome::Dropped;
        {
            std::lock_guard lock(g_writeMutex);
            const std::time_t now = g_now ? g_now() : std::time(nullptr);
            outcome = WriteLine(FormatLine(now, text, number), suiteKey);
        }
        // After the file work: a user interface's box may stay up for long.
        if (outcome == Outcome::SwitchOff) SwitchOff(suiteKey);
    } catch (...) {
        // A diagnostic line never fails its caller.
    }
}

void DebugLog::SetTimeSourceForTesting(std::function<std::time_t()> now) {
    std::lock_guard lock(g_writeMutex);
    g_now = std::move(now);
}

void DebugLog::ResetForTesting() { g_switchedOff.store(false); }
