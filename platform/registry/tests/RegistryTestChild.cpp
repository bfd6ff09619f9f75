// A second process for the registry tests. It works on the machine root
// of QUILLON_ROOT and reports on stdout, one line per step, so the test
// can follow it (and kill it) from outside.
//
//   registry_test_child [--user NAME] serve
//       runs commands read from stdin, answering "rc <error>" for each:
//         set KEY NAME DWORD | setsz KEY NAME TEXT | del KEY NAME |
//         mkkey KEY | rmkey KEY | get KEY NAME (answers "rc <e> <dword>")
//       KEY starts with HKCU\ or HKLM\.
//   registry_test_child writer KEY FIRST
//       writes value v<i> (REG_SZ Payload(i)) for i = FIRST, FIRST+1, ...
//       and prints "<i>" after each commit; every 16th step also makes
//       subkey k<i>. Runs until killed.
//   registry_test_child burst KEY PREFIX COUNT
//       writes PREFIX<i> = i and "shared", makes race\<i> for each i and
//       prints "created <i>" for those it made itself, then "done".
//   registry_test_child wait KEY TIMEOUT_MS
//       arms a value notification on KEY, prints "armed", then "fired" or
//       "timeout".

#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/kernel/Kernel.h"
#include "platform/registry/Registry.h"
#include "platform/registry/tests/TestPayload.h"

namespace {

void Say(const std::string& line) {
    // Unbuffered: a line is out before the next step starts, so a kill
    // never takes back a line that was printed.
    const std::string text = line + "\n";
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t result = ::write(STDOUT_FILENO, text.data() + written, text.size() - written);
        if (result <= 0) std::_Exit(3);
        written += static_cast<std::size_t>(result);
    }
}

bool SplitKey(const std::string& full, HKEY& root, std::string& path) {
    const std::size_t slash = full.find('\\');
    const std::string hive = full.substr(0, slash);
    path = slash == std::string::npos ? std::string() : full.substr(slash + 1);
    if (hive == "HKCU") root = HKEY_CURRENT_USER;
    else if (hive == "HKLM") root = HKEY_LOCAL_MACHINE;
    else return false;
    return true;
}

LONG Create(const std::string& full, HKEY& key, DWORD* disposition = nullptr) {
    HKEY root = nullptr;
    std::string path;
    if (!SplitKey(full, root, path)) return ERROR_INVALID_PARAMETER;
    return RegCreateKeyEx(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                          disposition);
}

LONG SetDword(HKEY key, const std::string& name, DWORD value) {
    return RegSetValueEx(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
}

LONG SetString(HKEY key, const std::string& name, const std::string& text) {
    return RegSetValueEx(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>(text.size() + 1));
}

std::string Serve(const std::string& line) {
    std::istringstream in(line);
    std::string command, full, name, argument;
    in >> command >> full >> name;
    std::getline(in >> std::ws, argument);
    HKEY root = nullptr;
    std::string path;
    if (!SplitKey(full, root, path)) return "rc " + std::to_string(ERROR_INVALID_PARAMETER);
    if (command == "mkkey") {
        HKEY key = nullptr;
        const LONG result = Create(full, key);
        if (result == ERROR_SUCCESS) RegCloseKey(key);
        return "rc " + std::to_string(result);
    }
    if (command == "rmkey") return "rc " + std::to_string(RegDeleteKey(root, path.c_str()));
    if (command == "get") {
        HKEY key = nullptr;
        LONG result = RegOpenKeyEx(root, path.c_str(), 0, KEY_READ, &key);
        DWORD value = 0;
        DWORD size = sizeof(value);
        if (result == ERROR_SUCCESS) {
            result = RegQueryValueEx(key, name.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size);
            RegCloseKey(key);
        }
        return "rc " + std::to_string(result) + " " + std::to_string(value);
    }
    HKEY key = nullptr;
    LONG result = RegOpenKeyEx(root, path.c_str(), 0, KEY_SET_VALUE, &key);
    if (result != ERROR_SUCCESS) return "rc " + std::to_string(result);
    if (command == "set") result = SetDword(key, name, static_cast<DWORD>(std::stoul(argument)));
    else if (command == "setsz") result = SetString(key, name, argument);
    else if (command == "del") result = RegDeleteValue(key, name.c_str());
    else result = ERROR_INVALID_PARAMETER;
    RegCloseKey(key);
    return "rc " + std::to_string(result);
}

int RunServe() {
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "quit") break;
        Say(Serve(line));
    }
    return 0;
}

int RunWriter(const std::string& full, unsigned long first) {
    HKEY key = nullptr;
    if (const LONG result = Create(full, key); result != ERROR_SUCCESS) {
        Say("error " + std::to_string(result));
        return 1;
    }
    for (unsigned long i = first;; ++i) {
        LONG result = SetString(key, "v" + std::to_string(i), platform::registry::testing::Payload(i));
        if (result == ERROR_SUCCESS && i % 16 == 0) {
            HKEY sub = nullptr;
            result = RegCreateKeyEx(key, ("k" + std::to_string(i)).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_READ, nullptr, &sub, nullptr);
            if (result == ERROR_SUCCESS) RegCloseKey(sub);
        }
        if (result != ERROR_SUCCESS) {
            Say("error " + std::to_string(result));
            return 1;
        }
        Say(std::to_string(i));
    }
}

int RunBurst(const std::string& full, const std::string& prefix, unsigned long count) {
    HKEY key = nullptr;
    if (const LONG result = Create(full, key); result != ERROR_SUCCESS) {
        Say("error " + std::to_string(result));
        return 1;
    }
    for (unsigned long i = 0; i < count; ++i) {
        LONG result = SetDword(key, prefix + std::to_string(i), static_cast<DWORD>(i));
        if (result == ERROR_SUCCESS) result = SetString(key, "shared", prefix + ":" + std::to_string(i));
        HKEY sub = nullptr;
        DWORD disposition = 0;
        if (result == ERROR_SUCCESS) {
            result = RegCreateKeyEx(key, ("race\\" + std::to_string(i)).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                                    KEY_READ, nullptr, &sub, &disposition);
        }
        if (result != ERROR_SUCCESS) {
            Say("error " + std::to_string(result));
            return 1;
        }
        RegCloseKey(sub);
        if (disposition == REG_CREATED_NEW_KEY) Say("created " + std::to_string(i));
    }
    RegCloseKey(key);
    Say("done");
    return 0;
}

int RunWait(const std::string& full, DWORD timeout) {
    HKEY root = nullptr;
    std::string path;
    HKEY key = nullptr;
    if (!SplitKey(full, root, path) || RegOpenKeyEx(root, path.c_str(), 0, KEY_NOTIFY, &key) != ERROR_SUCCESS) {
        Say("error");
        return 1;
    }
    HANDLE event = CreateEvent(nullptr, FALSE, FALSE, nullptr);
    const LONG armed = RegNotifyChangeKeyValue(key, FALSE, REG_NOTIFY_CHANGE_LAST_SET, event, TRUE);
    if (armed != ERROR_SUCCESS) {
        Say("error " + std::to_string(armed));
        return 1;
    }
    Say("armed");
    Say(WaitForSingleObject(event, timeout) == WAIT_OBJECT_0 ? "fired" : "timeout");
    RegCloseKey(key);
    CloseHandle(event);
    return 0;
}

// Runs the rest as another user (the test runs as root).
bool BecomeUser(const std::string& name) {
    const passwd* user = ::getpwnam(name.c_str());
    if (user == nullptr) return false;
    return ::setgroups(0, nullptr) == 0 && ::setgid(user->pw_gid) == 0 && ::setuid(user->pw_uid) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.size() >= 2 && args[0] == "--user") {
        if (!BecomeUser(args[1])) {
            Say("error cannot become " + args[1]);
            return 2;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.size() == 1 && args[0] == "serve") return RunServe();
    if (args.size() == 3 && args[0] == "writer") return RunWriter(args[1], std::stoul(args[2]));
    if (args.size() == 4 && args[0] == "burst") return RunBurst(args[1], args[2], std::stoul(args[3]));
    if (args.size() == 3 && args[0] == "wait") return RunWait(args[1], static_cast<DWORD>(std::stoul(args[2])));
    std::fprintf(stderr, "registry_test_child: bad arguments\n");
    return 2;
}
