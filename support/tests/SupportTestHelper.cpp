// A second process for the support library's tests: it writes registry
// values, holds an ini file's mutex or writes log lines while the test
// watches, and stops when the test closes its stdin.
//
//   reg-write <HKLM|HKCU> <key> <value>   writes the value (a counter)
//                                         again and again; "started" after
//                                         the first write
//   ini-hold <name>                       locks the IniFile, "locked", then
//                                         unlocks at end of stdin
//   ini-abandon <name>                    locks, "locked", ends without
//                                         unlocking
//   ini-write <name> <section> <prefix> <count>
//                                         SetKey of <prefix><i> under Lock
//   log <count> <text>                    loads the language and logs
//                                         "<text> <i>" count times

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/registry/Registry.h"
#include "support/DebugLog.h"
#include "support/IniFile.h"
#include "support/LanguageHelp.h"
#include "support/RegistryHelper.h"

namespace {

// True once the test closed stdin (or wrote to it).
bool StdinEnded(int timeoutMs) {
    pollfd fd{0, POLLIN, 0};
    return ::poll(&fd, 1, timeoutMs) != 0;
}

void Say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

int RegWrite(const std::string& hiveName, const std::string& key, const std::string& value) {
    const HKEY hive = hiveName == "HKCU" ? HKEY_CURRENT_USER : HKEY_LOCAL_MACHINE;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    for (DWORD counter = 1; std::chrono::steady_clock::now() < deadline; ++counter) {
        if (RegistryHelper::WriteDword(key, value, counter, hive, UseRoot::No) == RegistryHelper::kWriteFailed) {
            return 3;
        }
        if (counter == 1) Say("started");
        if (StdinEnded(10)) return 0;
    }
    return 2;
}

int IniHold(const std::string& name, bool release) {
    IniFile file(name);
    if (!file.Lock()) return 3;
    Say("locked");
    if (!release) ::_exit(0);
    while (!StdinEnded(1000)) {
    }
    return file.Unlock() ? 0 : 4;
}

int IniWrite(const std::string& name, const std::string& section, const std::string& prefix, int count) {
    IniFile file(name);
    for (int i = 0; i < count; ++i) {
        if (!file.Lock()) return 3;
        const bool written = file.SetKey(section, prefix + std::to_string(i));
        if (!file.Unlock() || !written) return 4;
    }
    return 0;
}

int Log(int count, const std::string& text) {
    if (!LanguageHelp::LoadLanguageAtStartup()) return 3;
    for (int i = 0; i < count; ++i) DebugLog::Write(text + " " + std::to_string(i), i);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "reg-write" && argc == 5) return RegWrite(argv[2], argv[3], argv[4]);
    if (mode == "ini-hold" && argc == 3) return IniHold(argv[2], true);
    if (mode == "ini-abandon" && argc == 3) return IniHold(argv[2], false);
    if (mode == "ini-write" && argc == 6) return IniWrite(argv[2], argv[3], argv[4], std::atoi(argv[5]));
    if (mode == "log" && argc == 4) return Log(std::atoi(argv[2]), argv[3]);
    std::fprintf(stderr, "usage: see the head of SupportTestHelper.cpp\n");
    return 1;
}
