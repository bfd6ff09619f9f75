// A second process for the bus tests. It works in the machine root named by
// QUILLON_ROOT and answers on standard output, one line per event:
//
//   [--as-uid U] register [--wait] NAME...   "id NAME N" per name; --wait
//                                            first reads a line ("go")
//   [--as-uid U] window [--mute] [--class C] TITLE
//                                            "ready HWND", then "got M W L"
//                                            per message (a sent one is
//                                            answered W + L) until WM_QUIT
//                                            ("quit") or the end of input;
//                                            --mute never reads a message
//                                            and exits without destroying
//                                            the window
//   [--as-uid U] broadcast NAME W L          "done"
//   [--as-uid U] post TITLE NAME W L         "posted", "notfound" or "failed E"
//   [--as-uid U] send TITLE NAME W L MS      "result R" or "error E"
//   post-as-uid U HWND NAME W L              connects to the window while
//                                            still root, then becomes U and
//                                            sends: "sent" or "failed E"
//
// HWND values are hexadecimal. Exit status 0 on success, 2 on bad usage.

#include <grp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/bus/Bus.h"
#include "platform/bus/BusFolder.h"
#include "platform/bus/BusWindow.h"
#include "platform/bus/Datagram.h"

namespace {

void Say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

long long Number(const char* text) { return std::strtoll(text, nullptr, 0); }

std::string HandleText(HWND window) { return platform::bus::WindowIdText(platform::bus::WindowOfHandle(window)); }

HWND HandleFromText(const char* text) { return platform::bus::HandleOfWindow(std::strtoull(text, nullptr, 16)); }

UINT Message(const char* name) {
    const UINT id = RegisterWindowMessage(name);
    if (id == 0) {
        Say("failed " + std::to_string(GetLastError()));
        std::exit(1);
    }
    return id;
}

bool BecomeUser(uid_t uid) {
    return ::setgroups(0, nullptr) == 0 && ::setgid(uid) == 0 && ::setuid(uid) == 0;
}

bool InputEnded(int timeoutMs) {
    pollfd item{0, POLLIN, 0};
    if (::poll(&item, 1, timeoutMs) <= 0) return false;
    char chunk[64];
    return ::read(0, chunk, sizeof chunk) <= 0;
}

int RunWindow(std::vector<const char*> args) {
    bool mute = false;
    std::string className;
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        if (std::strcmp(args[i], "--mute") == 0) mute = true;
        else if (std::strcmp(args[i], "--class") == 0 && i + 1 < args.size()) className = args[++i];
        else break;
    }
    if (i + 1 != args.size()) return 2;
    auto window = platform::BusWindow::Create(className, args[i], [](HWND, UINT message, WPARAM wParam, LPARAM lParam) {
        Say("got " + std::to_string(message) + " " + std::to_string(wParam) + " " + std::to_string(lParam));
        return static_cast<LRESULT>(wParam) + lParam;
    });
    if (!window) {
        Say("failed " + std::to_string(window.error()));
        return 1;
    }
    Say("ready " + HandleText(window->Handle()));
    if (mute) {
        while (!InputEnded(1000)) {
        }
        // Leaves without destroying the window: process exit must clean up.
        std::exit(0);
    }
    for (;;) {
        pollfd items[2] = {{0, POLLIN, 0}, {window->PollDescriptor(), POLLIN, 0}};
        if (::poll(items, 2, 1000) < 0 && errno != EINTR) return 1;
        if (items[0].revents != 0 && InputEnded(0)) return 0;
        const auto pumped = window->PumpMessages(std::chrono::milliseconds(0));
        if (pumped.quit) {
            Say("quit");
            return 0;
        }
    }
}

int PostAsUser(std::vector<const char*> args) {
    if (args.size() != 5) return 2;
    const auto uid = static_cast<uid_t>(Number(args[0]));
    const auto id = platform::bus::WindowOfHandle(HandleFromText(args[1]));
    const UINT message = Message(args[2]);
    auto folder = platform::bus::BusFolder::Open(platform::bus::CreateFolder::No);
    if (!folder) {
        Say("failed " + std::to_string(folder.error()));
        return 1;
    }
    platform::UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0));
    const auto address = folder->AddressOf(platform::bus::BusFolder::SocketName(id));
    if (::connect(socket.Get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) != 0) {
        Say("failed connect " + std::string(std::strerror(errno)));
        return 1;
    }
    if (!BecomeUser(uid)) {
        Say("failed setuid " + std::string(std::strerror(errno)));
        return 1;
    }
    int error = 0;
    const platform::bus::WireMessage wire{platform::bus::MessageKind::Post, message,
                                          static_cast<WPARAM>(Number(args[3])), static_cast<LPARAM>(Number(args[4]))};
    if (platform::bus::SendDatagram(socket.Get(), nullptr, wire, -1, error) != platform::bus::SendStatus::Sent) {
        Say("failed " + std::string(std::strerror(error)));
        return 1;
    }
    Say("sent");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<const char*> args(argv + 1, argv + argc);
    if (args.size() >= 2 && std::strcmp(args[0], "--as-uid") == 0) {
        if (!BecomeUser(static_cast<uid_t>(Number(args[1])))) {
            Say("failed setuid " + std::string(std::strerror(errno)));
            return 1;
        }
        args.erase(args.begin(), args.begin() + 2);
    }
    if (args.empty()) return 2;
    const std::string command = args[0];
    args.erase(args.begin());

    if (command == "register") {
        if (!args.empty() && std::strcmp(args[0], "--wait") == 0) {
            args.erase(args.begin());
            char line[64];
            if (std::fgets(line, sizeof line, stdin) == nullptr) return 1;
        }
        for (const char* name : args) Say("id " + std::string(name) + " " + std::to_string(Message(name)));
        return 0;
    }
    if (command == "window") return RunWindow(args);
    if (command == "broadcast" && args.size() == 3) {
        if (!PostMessage(HWND_BROADCAST, Message(args[0]), static_cast<WPARAM>(Number(args[1])),
                         static_cast<LPARAM>(Number(args[2])))) {
            Say("failed " + std::to_string(GetLastError()));
            return 1;
        }
        Say("done");
        return 0;
    }
    if ((command == "post" && args.size() == 4) || (command == "send" && args.size() == 5)) {
        const UINT message = Message(args[1]);
        const HWND window = FindWindow(nullptr, args[0]);
        if (window == nullptr) {
            Say("notfound");
            return 0;
        }
        const auto wParam = static_cast<WPARAM>(Number(args[2]));
        const auto lParam = static_cast<LPARAM>(Number(args[3]));
        if (command == "post") {
            Say(PostMessage(window, message, wParam, lParam) ? "posted" : "failed " + std::to_string(GetLastError()));
            return 0;
        }
        DWORD_PTR result = 0;
        if (SendMessageTimeout(window, message, wParam, lParam, SMTO_NORMAL, static_cast<UINT>(Number(args[4])),
                               &result) != 0) {
            Say("result " + std::to_string(static_cast<LRESULT>(result)));
        } else {
            Say("error " + std::to_string(GetLastError()));
        }
        return 0;
    }
    if (command == "post-as-uid") return PostAsUser(args);
    return 2;
}
