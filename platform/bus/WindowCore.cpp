#include "platform/bus/WindowCore.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <random>

#include "platform/bus/BusLog.h"
#include "platform/win/FileIo.h"
#include "platform/bus/LocalWindows.h"
#include "platform/win/Clock.h"
#include "platform/win/Errors.h"

namespace platform::bus {
namespace {

constexpr int kBindAttempts = 8;

std::uint32_t NextSerial() {
    // Starts at a random number, so a handle kept from an ended process is
    // unlikely to name a window of a later process with the same id.
    static std::atomic<std::uint32_t> next{std::random_device{}()};
    return next.fetch_add(1);
}

void Signal(const UniqueFd& wake) {
    const std::uint64_t one = 1;
    while (::write(wake.Get(), &one, sizeof one) < 0 && errno == EINTR) {
    }
}

void Clear(const UniqueFd& wake) {
    std::uint64_t count = 0;
    while (::read(wake.Get(), &count, sizeof count) < 0 && errno == EINTR) {
    }
}

DWORD SystemError(int error) { return ErrorFromErrno(error, ERROR_GEN_FAILURE); }

}  // namespace

Result<std::shared_ptr<WindowCore>, DWORD> WindowCore::Create(std::string_view className, std::string_view title,
                                                               WindowProc proc) {
    if (className.size() > kMaxWindowTextBytes || title.size() > kMaxWindowTextBytes) {
        return Unexpected<DWORD>(ERROR_INVALID_PARAMETER);
    }
    auto folder = BusFolder::Open(CreateFolder::Yes);
    if (!folder) return Unexpected<DWORD>(folder.error());

    UniqueFd socket(::socket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!socket.Valid()) return Unexpected<DWORD>(SystemError(errno));
    const int on = 1;
    // Before bind: no datagram may arrive without its sender's credentials.
    if (::setsockopt(socket.Get(), SOL_SOCKET, SO_PASSCRED, &on, sizeof on) != 0) {
        return Unexpected<DWORD>(SystemError(errno));
    }
    std::uint64_t id = 0;
    for (int attempt = 0;; ++attempt) {
        id = MakeWindowId(static_cast<std::uint32_t>(::getpid()), NextSerial());
        const SocketAddress address = folder->AddressOf(BusFolder::SocketName(id));
        if (::bind(socket.Get(), reinterpret_cast<const sockaddr*>(&address.address), address.length) == 0) break;
        if (errno != EADDRINUSE || attempt + 1 == kBindAttempts) {
            const int error = errno;
            Log("BusWindow::Create - cannot bind " + (folder->Path() / BusFolder::SocketName(id)).string() + ": " +
                std::strerror(error));
            return Unexpected<DWORD>(SystemError(error));
        }
    }
    // Only the owner may connect; root passes anyway. Senders are checked
    // again by their credentials on every datagram.
    ::fchmodat(folder->Descriptor(), BusFolder::SocketName(id).c_str(), 0600, 0);

    WindowInfo info{std::string(className), std::string(title)};
    auto core = std::make_shared<WindowCore>(Token{}, std::move(*folder), id, std::move(socket), std::move(info),
                                             std::move(proc));
    if (!core->m_sentWake.Valid() || !core->m_postedWake.Valid() || !core->m_poll.Valid()) {
        const DWORD error = SystemError(errno);
        core->Destroy();
        return Unexpected<DWORD>(error);
    }
    if (!core->m_folder.WriteInfo(id, core->m_info)) {
        Log("BusWindow::Create - cannot write " + (core->m_folder.Path() / BusFolder::InfoName(id)).string());
        core->Destroy();
        return Unexpected<DWORD>(ERROR_CANTWRITE);
    }
    LocalWindows::Instance().Add(core);
    return core;
}

WindowCore::WindowCore(Token, BusFolder folder, std::uint64_t id, UniqueFd socket, WindowInfo info, WindowProc proc)
    : m_folder(std::move(folder)),
      m_id(id),
      m_pid(::getpid()),
      m_uid(::geteuid()),
      m_owner(std::this_thread::get_id()),
      m_socket(std::move(socket)),
      m_poll(::epoll_create1(EPOLL_CLOEXEC)),
      m_info(std::move(info)),
      m_proc(std::move(proc)),
      m_sentWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)),
      m_postedWake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {
    if (!m_poll.Valid()) return;
    for (const int fd : {m_socket.Get(), m_sentWake.Get(), m_postedWake.Get()}) {
        if (fd < 0) continue;
        epoll_event event{};
        event.events = EPOLLIN;
        event.data.fd = fd;
        if (::epoll_ctl(m_poll.Get(), EPOLL_CTL_ADD, fd, &event) != 0) m_poll.Reset();
        if (!m_poll.Valid()) return;
    }
}

WindowCore::~WindowCore() { Destroy(); }

HWND WindowCore::Handle() const { return HandleOfWindow(m_id); }

bool WindowCore::Destroyed() const {
    std::lock_guard lock(m_mutex);
    return m_destroyed;
}

DWORD WindowCore::Queue(UINT message, WPARAM wParam, LPARAM lParam, UniqueFd reply) {
    PendingMessage pending{MSG{Handle(), message, wParam, lParam, GetTickCount()}, std::move(reply)};
    std::lock_guard lock(m_mutex);
    if (m_destroyed) return ERROR_INVALID_WINDOW_HANDLE;
    if (m_sent.size() + m_posted.size() >= kMaxQueuedMessages) return ERROR_NOT_ENOUGH_QUOTA;
    const bool sent = pending.reply.Valid();
    auto& queue = sent ? m_sent : m_posted;
    if (queue.empty()) Signal(sent ? m_sentWake : m_postedWake);
    queue.push_back(std::move(pending));
    return ERROR_SUCCESS;
}

bool WindowCore::Pop(std::deque<PendingMessage>& queue, const UniqueFd& wake, PendingMessage& out) {
    std::lock_guard lock(m_mutex);
    if (queue.empty()) return false;
    out = std::move(queue.front());
    queue.pop_front();
    if (queue.empty()) Clear(wake);
    return true;
}

void WindowCore::Keep(PendingMessage message) {
    // Already taken off the socket, so kept even beyond the queue's limit.
    std::lock_guard lock(m_mutex);
    if (m_destroyed) return;
    if (m_posted.empty()) Signal(m_postedWake);
    m_posted.push_back(std::move(message));
}

bool WindowCore::Receive(PendingMessage& out) {
    for (;;) {
        if (!m_socket.Valid()) return false;
        ReceivedDatagram datagram;
        std::string reason;
        switch (ReceiveDatagram(m_socket.Get(), m_uid, datagram, reason)) {
            case ReceiveStatus::Message:
                out.msg = MSG{Handle(), datagram.message.message, datagram.message.wParam, datagram.message.lParam,
                              GetTickCount()};
                out.reply = std::move(datagram.reply);
                return true;
            case ReceiveStatus::Refused:
                Log("BusWindow::TakeMessage - window " + WindowIdText(m_id) + " refused " + reason);
                continue;
            case ReceiveStatus::Empty: return false;
            case ReceiveStatus::Failed:
                Log("BusWindow::TakeMessage - window " + WindowIdText(m_id) + ": " + reason);
                return false;
        }
    }
}

void WindowCore::Answer(PendingMessage& message) {
    const LRESULT result = Call(message.msg.message, message.msg.wParam, message.msg.lParam);
    if (message.reply.Valid()) SendReply(message.reply.Get(), result);
    message.reply.Reset();
}

bool WindowCore::TakeMessage(MSG& out) {
    const auto self = shared_from_this();  // the procedure may destroy the window
    for (;;) {
        if (Destroyed()) return false;
        PendingMessage pending;
        if (Pop(m_sent, m_sentWake, pending)) {
            Answer(pending);
            continue;
        }
        if (Pop(m_posted, m_postedWake, pending)) {
            out = pending.msg;
            return true;
        }
        if (!Receive(pending)) return false;
        if (pending.reply.Valid()) {
            Answer(pending);
            continue;
        }
        out = pending.msg;
        return true;
    }
}

void WindowCore::AnswerSentMessages() {
    const auto self = shared_from_this();
    PendingMessage pending;
    while (!Destroyed() && Pop(m_sent, m_sentWake, pending)) Answer(pending);
    while (!Destroyed() && Receive(pending)) {
        if (pending.reply.Valid()) Answer(pending);
        else Keep(std::move(pending));
    }
}

LRESULT WindowCore::Call(UINT message, WPARAM wParam, LPARAM lParam) {
    return m_proc ? m_proc(Handle(), message, wParam, lParam) : 0;
}

bool WindowCore::SetTitle(std::string_view title) {
    if (title.size() > kMaxWindowTextBytes || Destroyed()) return false;
    WindowInfo info{m_info.className, std::string(title)};
    if (!m_folder.WriteInfo(m_id, info)) return false;
    m_info = std::move(info);
    return true;
}

void WindowCore::Destroy() {
    std::deque<PendingMessage> sent;
    std::deque<PendingMessage> posted;
    {
        std::lock_guard lock(m_mutex);
        if (m_destroyed) return;
        m_destroyed = true;
        sent.swap(m_sent);
        posted.swap(m_posted);
        m_sentWake.Reset();
        m_postedWake.Reset();
    }
    LocalWindows::Instance().Remove(m_id);
    // A forked child that inherited the window must not remove its
    // parent's files.
    if (::getpid() == m_pid) m_folder.RemoveEndpoint(m_id);
    // Closing the socket closes the answer channels still queued in it.
    m_socket.Reset();
    m_poll.Reset();
}

void WindowCore::RemoveFilesAtExit() const {
    if (::getpid() == m_pid) m_folder.RemoveEndpoint(m_id);
}

}  // namespace platform::bus
