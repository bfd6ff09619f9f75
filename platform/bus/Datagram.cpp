#include "platform/bus/Datagram.h"

#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace platform::bus {
namespace {

constexpr std::uint32_t kMessageMagic = 0x53554251;  // "QBUS" little-endian
constexpr std::uint32_t kReplyMagic = 0x50524251;    // "QBRP"
constexpr std::uint16_t kVersion = 1;
// More descriptors than this arrive with MSG_CTRUNC and the kernel closes
// the rest; the datagram is refused either way.
constexpr std::size_t kMaxReceivedFds = 4;

template <typename T>
void Put(std::byte* out, T value) {
    std::memcpy(out, &value, sizeof value);
}

template <typename T>
T Get(const std::byte* in) {
    T value;
    std::memcpy(&value, in, sizeof value);
    return value;
}

void CloseAll(std::vector<int>& fds) {
    for (const int fd : fds) ::close(fd);
    fds.clear();
}

}  // namespace

// Layout (host order, the bus never leaves the machine):
// 0 magic u32, 4 version u16, 6 kind u16, 8 message u32, 12 reserved u32 (0),
// 16 wParam u64, 24 lParam i64.
std::array<std::byte, kWireMessageSize> EncodeMessage(const WireMessage& message) {
    std::array<std::byte, kWireMessageSize> out{};
    Put(out.data() + 0, kMessageMagic);
    Put(out.data() + 4, kVersion);
    Put(out.data() + 6, static_cast<std::uint16_t>(message.kind));
    Put(out.data() + 8, static_cast<std::uint32_t>(message.message));
    Put(out.data() + 12, std::uint32_t{0});
    Put(out.data() + 16, static_cast<std::uint64_t>(message.wParam));
    Put(out.data() + 24, static_cast<std::int64_t>(message.lParam));
    return out;
}

std::optional<WireMessage> DecodeMessage(std::span<const std::byte> bytes) {
    if (bytes.size() != kWireMessageSize) return std::nullopt;
    if (Get<std::uint32_t>(bytes.data()) != kMessageMagic || Get<std::uint16_t>(bytes.data() + 4) != kVersion) {
        return std::nullopt;
    }
    const auto kind = Get<std::uint16_t>(bytes.data() + 6);
    if (kind != static_cast<std::uint16_t>(MessageKind::Post) && kind != static_cast<std::uint16_t>(MessageKind::Send)) {
        return std::nullopt;
    }
    if (Get<std::uint32_t>(bytes.data() + 12) != 0) return std::nullopt;
    WireMessage message;
    message.kind = static_cast<MessageKind>(kind);
    message.message = Get<std::uint32_t>(bytes.data() + 8);
    message.wParam = static_cast<WPARAM>(Get<std::uint64_t>(bytes.data() + 16));
    message.lParam = static_cast<LPARAM>(Get<std::int64_t>(bytes.data() + 24));
    return message;
}

bool SenderAllowed(uid_t sender, uid_t owner) { return sender == owner || sender == 0; }

SendStatus SendDatagram(int socket, const SocketAddress* to, const WireMessage& message, int passFd, int& error) {
    const auto bytes = EncodeMessage(message);
    return SendBytes(socket, to, bytes, passFd, error);
}

SendStatus SendBytes(int socket, const SocketAddress* to, std::span<const std::byte> bytes, int passFd, int& error) {
    iovec part{const_cast<std::byte*>(bytes.data()), bytes.size()};
    msghdr header{};
    if (to != nullptr) {
        header.msg_name = const_cast<sockaddr_un*>(&to->address);
        header.msg_namelen = to->length;
    }
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int))] = {};
    if (passFd >= 0) {
        header.msg_control = control;
        header.msg_controllen = sizeof control;
        cmsghdr* rights = CMSG_FIRSTHDR(&header);
        rights->cmsg_level = SOL_SOCKET;
        rights->cmsg_type = SCM_RIGHTS;
        rights->cmsg_len = CMSG_LEN(sizeof(int));
        std::memcpy(CMSG_DATA(rights), &passFd, sizeof(int));
    }
    for (;;) {
        if (::sendmsg(socket, &header, MSG_DONTWAIT | MSG_NOSIGNAL) >= 0) return SendStatus::Sent;
        if (errno == EINTR) continue;
        error = errno;
        switch (error) {
            case EAGAIN: return SendStatus::QueueFull;
            case ECONNREFUSED:
            case ENOENT:
            case ENOTCONN: return SendStatus::Gone;
            case EACCES:
            case EPERM: return SendStatus::Denied;
            default: return SendStatus::Failed;
        }
    }
}

ReceiveStatus ReceiveDatagram(int socket, uid_t owner, ReceivedDatagram& out, std::string& reason) {
    std::array<std::byte, kWireMessageSize * 2> bytes{};
    iovec part{bytes.data(), bytes.size()};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(ucred)) + CMSG_SPACE(sizeof(int) * kMaxReceivedFds)] = {};
    msghdr header{};
    header.msg_iov = &part;
    header.msg_iovlen = 1;
    header.msg_control = control;
    header.msg_controllen = sizeof control;
    ssize_t got = -1;
    for (;;) {
        got = ::recvmsg(socket, &header, MSG_DONTWAIT | MSG_CMSG_CLOEXEC);
        if (got >= 0 || errno != EINTR) break;
    }
    if (got < 0) {
        if (errno == EAGAIN) return ReceiveStatus::Empty;
        reason = std::string("recvmsg failed: ") + std::strerror(errno);
        return ReceiveStatus::Failed;
    }

    std::optional<ucred> credentials;
    std::vector<int> fds;
    for (cmsghdr* item = CMSG_FIRSTHDR(&header); item != nullptr; item = CMSG_NXTHDR(&header, item)) {
        if (item->cmsg_level != SOL_SOCKET) continue;
        if (item->cmsg_type == SCM_CREDENTIALS && item->cmsg_len == CMSG_LEN(sizeof(ucred))) {
            ucred value{};
            std::memcpy(&value, CMSG_DATA(item), sizeof value);
            credentials = value;
        } else if (item->cmsg_type == SCM_RIGHTS && item->cmsg_len >= CMSG_LEN(0)) {
            const std::size_t count = (item->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int fd = -1;
                std::memcpy(&fd, CMSG_DATA(item) + i * sizeof(int), sizeof fd);
                if (fd >= 0) fds.push_back(fd);
            }
        }
    }

    auto refuse = [&](std::string why) {
        CloseAll(fds);
        reason = std::move(why);
        return ReceiveStatus::Refused;
    };
    if (!credentials) return refuse("a datagram without sender credentials");
    const std::string from = " from uid " + std::to_string(credentials->uid) + " (pid " +
                             std::to_string(credentials->pid) + ")";
    if (!SenderAllowed(credentials->uid, owner)) return refuse("a message" + from + ": not the same user or root");
    if ((header.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0) return refuse("an oversized datagram" + from);
    const auto message = DecodeMessage(std::span<const std::byte>(bytes.data(), static_cast<std::size_t>(got)));
    if (!message) return refuse("a malformed datagram" + from);
    const std::size_t wanted = message->kind == MessageKind::Send ? 1 : 0;
    if (fds.size() != wanted) return refuse("a datagram with unexpected descriptors" + from);

    out.message = *message;
    out.senderPid = credentials->pid;
    out.senderUid = credentials->uid;
    out.reply.Reset(wanted == 1 ? fds.front() : -1);
    return ReceiveStatus::Message;
}

// Layout: 0 magic u32, 4 reserved u32 (0), 8 result i64.
void SendReply(int replyFd, LRESULT result) {
    std::array<std::byte, kWireReplySize> bytes{};
    Put(bytes.data(), kReplyMagic);
    Put(bytes.data() + 8, static_cast<std::int64_t>(result));
    while (::send(replyFd, bytes.data(), bytes.size(), MSG_DONTWAIT | MSG_NOSIGNAL) < 0 && errno == EINTR) {
    }
}

ReplyStatus ReadReply(int replyFd, LRESULT& result) {
    std::array<std::byte, kWireReplySize + 1> bytes{};
    ssize_t got = -1;
    for (;;) {
        got = ::recv(replyFd, bytes.data(), bytes.size(), MSG_DONTWAIT);
        if (got >= 0 || errno != EINTR) break;
    }
    if (got < 0) return errno == EAGAIN ? ReplyStatus::Pending : ReplyStatus::Gone;
    if (static_cast<std::size_t>(got) != kWireReplySize || Get<std::uint32_t>(bytes.data()) != kReplyMagic ||
        Get<std::uint32_t>(bytes.data() + 4) != 0) {
        return ReplyStatus::Gone;  // end of file, or not an answer
    }
    result = static_cast<LRESULT>(Get<std::int64_t>(bytes.data() + 8));
    return ReplyStatus::Answered;
}

}  // namespace platform::bus
