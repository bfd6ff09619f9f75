#include "platform/bus/Bus.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/bus/BusFolder.h"
#include "platform/bus/BusLog.h"
#include "platform/bus/Datagram.h"
#include "platform/bus/LocalWindows.h"
#include "platform/bus/MessageTable.h"
#include "platform/bus/WindowCore.h"
#include "platform/win/NoCase.h"

using platform::bus::BusFolder;
using platform::bus::CreateFolder;
using platform::bus::LocalWindows;
using platform::bus::MessageKind;
using platform::bus::SendStatus;
using platform::UniqueFd;
using platform::bus::WireMessage;

namespace {

using platform::bus::HandleOfWindow;
using platform::bus::WindowOfHandle;

std::string Describe(std::uint64_t id, UINT message) {
    char text[32];
    std::snprintf(text, sizeof text, "message 0x%04X", message);
    return text + (" to window " + platform::bus::WindowIdText(id));
}

bool IsLocal(std::uint64_t id) { return platform::bus::ProcessOfWindow(id) == static_cast<std::uint32_t>(::getpid()); }

// One sender socket per call; unbound, so a receiver cannot answer on it.
UniqueFd SenderSocket() { return UniqueFd(::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0)); }

// Posts to a window of another process. The error is a Win32 number.
DWORD PostRemote(const BusFolder& folder, int sender, std::uint64_t id, const WireMessage& message, int passFd) {
    const auto address = folder.AddressOf(BusFolder::SocketName(id));
    int error = 0;
    switch (platform::bus::SendDatagram(sender, &address, message, passFd, error)) {
        case SendStatus::Sent: return ERROR_SUCCESS;
        case SendStatus::QueueFull: return ERROR_NOT_ENOUGH_QUOTA;
        case SendStatus::Gone:
            // A socket nobody listens on is what a killed process leaves.
            folder.RemoveEndpoint(id);
            return ERROR_INVALID_WINDOW_HANDLE;
        case SendStatus::Denied: return ERROR_ACCESS_DENIED;
        case SendStatus::Failed:
            platform::bus::Log("PostMessage - " + Describe(id, message.message) + " failed: " + std::strerror(error));
            return ERROR_GEN_FAILURE;
    }
    return ERROR_GEN_FAILURE;
}

void LogBroadcastFailure(const char* function, std::uint64_t id, UINT message, DWORD error) {
    const char* why = error == ERROR_NOT_ENOUGH_QUOTA        ? "its queue is full"
                      : error == ERROR_INVALID_WINDOW_HANDLE ? "it is gone; its files were removed"
                      : error == ERROR_ACCESS_DENIED         ? "access denied"
                                                             : "sending failed";
    platform::bus::Log(std::string(function) + " - " + Describe(id, message) + " dropped: " + why);
}

BOOL Fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// A sent message on its way: the sender's end of the answer channel.
struct PendingAnswer {
    UniqueFd channel;
    bool done = false;
    bool answered = false;
    LRESULT result = 0;
};

// Delivers a sent message to one window (not of the calling thread).
DWORD StartSend(std::uint64_t id, const BusFolder* folder, int sender, UINT message, WPARAM wParam, LPARAM lParam,
                PendingAnswer& out) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, pair) != 0) {
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    UniqueFd mine(pair[0]);
    UniqueFd theirs(pair[1]);
    DWORD error = ERROR_INVALID_WINDOW_HANDLE;
    if (IsLocal(id)) {
        if (const auto core = LocalWindows::Instance().Find(id)) {
            error = core->Queue(message, wParam, lParam, std::move(theirs));
        }
    } else if (folder != nullptr) {
        error = PostRemote(*folder, sender, id, WireMessage{MessageKind::Send, message, wParam, lParam}, theirs.Get());
    }
    if (error == ERROR_SUCCESS) out.channel = std::move(mine);
    return error;
}

// Waits until every answer came, its window went, or the deadline passed.
// Meanwhile the calling thread answers messages sent to its own windows,
// so two threads sending to each other do not wait for their time-outs.
void WaitForAnswers(std::vector<PendingAnswer>& answers, std::chrono::steady_clock::time_point deadline,
                    bool answerOwn) {
    for (;;) {
        std::vector<pollfd> items;
        std::vector<PendingAnswer*> waiting;
        for (auto& answer : answers) {
            if (answer.done) continue;
            items.push_back({answer.channel.Get(), POLLIN, 0});
            waiting.push_back(&answer);
        }
        if (waiting.empty()) return;
        std::vector<std::shared_ptr<platform::bus::WindowCore>> own;
        if (answerOwn) {
            for (auto& core : LocalWindows::Instance().OwnedBy(std::this_thread::get_id())) {
                if (core->SocketDescriptor() < 0 || core->SentDescriptor() < 0) continue;
                items.push_back({core->SocketDescriptor(), POLLIN, 0});
                items.push_back({core->SentDescriptor(), POLLIN, 0});
                own.push_back(std::move(core));
            }
        }
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return;
        const int ready = ::poll(items.data(), items.size(), static_cast<int>(std::min<long long>(left.count(), INT_MAX)));
        if (ready < 0 && errno != EINTR) return;
        if (ready <= 0) continue;
        for (std::size_t i = 0; i < waiting.size(); ++i) {
            if (items[i].revents == 0) continue;
            switch (platform::bus::ReadReply(waiting[i]->channel.Get(), waiting[i]->result)) {
                case platform::bus::ReplyStatus::Answered:
                    waiting[i]->answered = true;
                    waiting[i]->done = true;
                    break;
                case platform::bus::ReplyStatus::Gone: waiting[i]->done = true; break;
                case platform::bus::ReplyStatus::Pending: break;
            }
        }
        for (std::size_t i = 0; i < own.size(); ++i) {
            const pollfd& socketItem = items[waiting.size() + 2 * i];
            const pollfd& sentItem = items[waiting.size() + 2 * i + 1];
            if (socketItem.revents != 0 || sentItem.revents != 0) own[i]->AnswerSentMessages();
        }
    }
}

BOOL Broadcast(UINT message, WPARAM wParam, LPARAM lParam) {
    auto folder = BusFolder::Open(CreateFolder::No);
    if (!folder) return TRUE;  // no folder: no window to reach
    const UniqueFd sender = SenderSocket();
    const WireMessage wire{MessageKind::Post, message, wParam, lParam};
    for (const auto& endpoint : folder->ListEndpoints(::geteuid())) {
        DWORD error = ERROR_INVALID_WINDOW_HANDLE;
        if (IsLocal(endpoint.id)) {
            if (const auto core = LocalWindows::Instance().Find(endpoint.id)) {
                error = core->Queue(message, wParam, lParam, UniqueFd());
            } else {
                folder->RemoveEndpoint(endpoint.id);  // left by an ended process that had our id
            }
        } else if (sender.Valid()) {
            error = PostRemote(*folder, sender.Get(), endpoint.id, wire, -1);
        } else {
            error = ERROR_GEN_FAILURE;
        }
        if (error != ERROR_SUCCESS) LogBroadcastFailure("PostMessage", endpoint.id, message, error);
    }
    return TRUE;
}

}  // namespace

UINT RegisterWindowMessage(const char* name) {
    if (name == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    const auto id = platform::bus::MessageTable::Register(name);
    if (!id) {
        SetLastError(id.error());
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return *id;
}

HWND FindWindow(const char* className, const char* windowName) {
    auto folder = BusFolder::Open(CreateFolder::No);
    if (!folder) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return nullptr;
    }
    for (const auto& endpoint : folder->ListEndpoints(::geteuid())) {
        const auto info = folder->ReadInfo(endpoint.id, endpoint.owner);
        if (!info) continue;
        if (className != nullptr && !platform::EqualsNoCase(info->className, className)) continue;
        if (windowName != nullptr && !platform::EqualsNoCase(info->title, windowName)) continue;
        if (IsLocal(endpoint.id)) {
            if (!LocalWindows::Instance().Find(endpoint.id)) {
                folder->RemoveEndpoint(endpoint.id);
                continue;
            }
        } else if (folder->Probe(endpoint.id) == platform::bus::Liveness::Gone) {
            continue;
        }
        return HandleOfWindow(endpoint.id);
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
}

BOOL IsWindow(HWND window) {
    const std::uint64_t id = WindowOfHandle(window);
    if (!platform::bus::IsWindowId(id)) return FALSE;
    if (IsLocal(id)) return LocalWindows::Instance().Find(id) ? TRUE : FALSE;
    auto folder = BusFolder::Open(CreateFolder::No);
    if (!folder) return FALSE;
    return folder->Probe(id) == platform::bus::Liveness::Gone ? FALSE : TRUE;
}

BOOL PostMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (window == HWND_BROADCAST) return Broadcast(message, wParam, lParam);
    const std::uint64_t id = WindowOfHandle(window);
    if (!platform::bus::IsWindowId(id)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    if (IsLocal(id)) {
        const auto core = LocalWindows::Instance().Find(id);
        if (!core) return Fail(ERROR_INVALID_WINDOW_HANDLE);
        const DWORD error = core->Queue(message, wParam, lParam, UniqueFd());
        return error == ERROR_SUCCESS ? TRUE : Fail(error);
    }
    auto folder = BusFolder::Open(CreateFolder::No);
    if (!folder) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    const UniqueFd sender = SenderSocket();
    if (!sender.Valid()) return Fail(ERROR_NOT_ENOUGH_MEMORY);
    const DWORD error = PostRemote(*folder, sender.Get(), id, WireMessage{MessageKind::Post, message, wParam, lParam}, -1);
    return error == ERROR_SUCCESS ? TRUE : Fail(error);
}

LRESULT SendMessageTimeout(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT flags, UINT timeoutMs,
                           DWORD_PTR* result) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    const bool answerOwn = (flags & SMTO_BLOCK) == 0;
    const auto thisThread = std::this_thread::get_id();

    if (window == HWND_BROADCAST) {
        auto folder = BusFolder::Open(CreateFolder::No);
        if (!folder) return TRUE;
        const UniqueFd sender = SenderSocket();
        std::vector<PendingAnswer> answers;
        for (const auto& endpoint : folder->ListEndpoints(::geteuid())) {
            if (const auto core = LocalWindows::Instance().Find(endpoint.id); core && core->Owner() == thisThread) {
                core->Call(message, wParam, lParam);
                continue;
            }
            PendingAnswer answer;
            const DWORD error = StartSend(endpoint.id, &*folder, sender.Get(), message, wParam, lParam, answer);
            if (error == ERROR_SUCCESS) answers.push_back(std::move(answer));
            else LogBroadcastFailure("SendMessageTimeout", endpoint.id, message, error);
        }
        WaitForAnswers(answers, deadline, answerOwn);
        return TRUE;
    }

    const std::uint64_t id = WindowOfHandle(window);
    if (!platform::bus::IsWindowId(id)) return Fail(ERROR_INVALID_WINDOW_HANDLE);
    PendingAnswer answer;
    DWORD error = ERROR_SUCCESS;
    if (IsLocal(id)) {
        const auto core = LocalWindows::Instance().Find(id);
        if (!core) return Fail(ERROR_INVALID_WINDOW_HANDLE);
        if (core->Owner() == thisThread) {
            // Windows calls the procedure of the caller's own window directly.
            const LRESULT answered = core->Call(message, wParam, lParam);
            if (result != nullptr) *result = static_cast<DWORD_PTR>(answered);
            return TRUE;
        }
        error = StartSend(id, nullptr, -1, message, wParam, lParam, answer);
    } else {
        auto folder = BusFolder::Open(CreateFolder::No);
        if (!folder) return Fail(ERROR_INVALID_WINDOW_HANDLE);
        const UniqueFd sender = SenderSocket();
        if (!sender.Valid()) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        error = StartSend(id, &*folder, sender.Get(), message, wParam, lParam, answer);
    }
    if (error != ERROR_SUCCESS) return Fail(error);
    std::vector<PendingAnswer> answers;
    answers.push_back(std::move(answer));
    WaitForAnswers(answers, deadline, answerOwn);
    if (answers.front().answered) {
        if (result != nullptr) *result = static_cast<DWORD_PTR>(answers.front().result);
        return TRUE;
    }
    return Fail(answers.front().done ? ERROR_INVALID_WINDOW_HANDLE : ERROR_TIMEOUT);
}
