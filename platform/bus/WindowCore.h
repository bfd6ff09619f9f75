#pragma once
// One window's state: its socket in the bus folder, its info file, the
// queues of messages from this process, and its window procedure.
//
// Threads: the owner thread (the one that made the window) takes messages,
// calls the procedure and destroys the window; any thread of the process
// may queue a message with Queue. Messages from other processes arrive on
// the socket; messages from this process go to the in-memory queues, which
// are not bound by the kernel's small datagram queue. Sent messages are
// answered before posted ones are taken, as Windows does.
//
// Readiness: PollDescriptor is an epoll descriptor that is readable while
// the socket or either in-memory queue holds something.

#include <sys/types.h>

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "platform/bus/Bus.h"
#include "platform/bus/BusFolder.h"
#include "platform/bus/Datagram.h"
#include "platform/win/FileIo.h"
#include "platform/win/Result.h"

namespace platform::bus {

using WindowProc = std::function<LRESULT(HWND window, UINT message, WPARAM wParam, LPARAM lParam)>;

// Windows refuses more than 10000 posted messages in one queue.
inline constexpr std::size_t kMaxQueuedMessages = 10000;

struct PendingMessage {
    MSG msg;
    UniqueFd reply;  // for a sent message: the sender's answer channel
};

class WindowCore : public std::enable_shared_from_this<WindowCore> {
    struct Token {};

public:
    // Makes the window in the current machine root's bus folder.
    static Result<std::shared_ptr<WindowCore>, DWORD> Create(std::string_view className, std::string_view title,
                                                              WindowProc proc);
    WindowCore(Token, BusFolder folder, std::uint64_t id, UniqueFd socket, WindowInfo info, WindowProc proc);
    ~WindowCore();
    WindowCore(const WindowCore&) = delete;
    WindowCore& operator=(const WindowCore&) = delete;

    std::uint64_t Id() const { return m_id; }
    HWND Handle() const;
    std::thread::id Owner() const { return m_owner; }

    // Any thread. ERROR_SUCCESS, ERROR_INVALID_WINDOW_HANDLE once destroyed,
    // ERROR_NOT_ENOUGH_QUOTA when the queue is full. A sent message gives
    // its answer channel in `reply`.
    DWORD Queue(UINT message, WPARAM wParam, LPARAM lParam, UniqueFd reply);
    bool Destroyed() const;

    // Owner thread only.
    int PollDescriptor() const { return m_poll.Get(); }
    // The socket and the sent-message queue's descriptor: what a thread
    // waiting in SendMessageTimeout watches to answer its own windows.
    int SocketDescriptor() const { return m_socket.Get(); }
    int SentDescriptor() const { return m_sentWake.Get(); }
    // The next posted message, without waiting; sent messages found on the
    // way are answered. False when nothing is posted.
    bool TakeMessage(MSG& out);
    // Answers every sent message waiting now; posted ones stay queued.
    void AnswerSentMessages();
    LRESULT Call(UINT message, WPARAM wParam, LPARAM lParam);
    bool SetTitle(std::string_view title);
    // Removes the files and drops what is queued: senders waiting for an
    // answer learn that the window is gone.
    void Destroy();

    // At process exit, from any thread: removes this process's files.
    void RemoveFilesAtExit() const;

private:
    bool Pop(std::deque<PendingMessage>& queue, const UniqueFd& wake, PendingMessage& out);
    // One valid datagram from the socket; refused ones are logged and skipped.
    bool Receive(PendingMessage& out);
    void Keep(PendingMessage message);
    void Answer(PendingMessage& message);

    const BusFolder m_folder;
    const std::uint64_t m_id;
    const pid_t m_pid;
    const uid_t m_uid;
    const std::thread::id m_owner;
    UniqueFd m_socket;  // owner thread
    UniqueFd m_poll;    // owner thread
    WindowInfo m_info;  // owner thread
    WindowProc m_proc;  // owner thread

    mutable std::mutex m_mutex;  // guards the queues, the wake descriptors and m_destroyed; for every thread
    std::deque<PendingMessage> m_sent;
    std::deque<PendingMessage> m_posted;
    UniqueFd m_sentWake;    // eventfd, nonzero while m_sent is not empty
    UniqueFd m_postedWake;  // eventfd, nonzero while m_posted is not empty
    bool m_destroyed = false;
};

}  // namespace platform::bus
