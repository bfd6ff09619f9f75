#pragma once
// The bus's datagrams. A message is one fixed 32-byte record; a sent
// message (one that waits for an answer) carries one end of a
// SOCK_SEQPACKET pair, on which the receiver writes a 16-byte answer
// record. Closing that end unanswered tells the sender the window is gone.
//
// Receivers take the sender's credentials from SCM_CREDENTIALS (the socket
// has SO_PASSCRED): the kernel fills them in and only a privileged sender
// can name ids other than its own. A datagram without them, from another
// user than the window's (root excepted), malformed, or carrying
// descriptors it should not, is refused; descriptors that came with a
// refused datagram are closed.

#include <sys/types.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "platform/bus/BusFolder.h"
#include "platform/win/FileIo.h"
#include "platform/win/Types.h"

namespace platform::bus {

enum class MessageKind : std::uint16_t { Post = 1, Send = 2 };

struct WireMessage {
    MessageKind kind = MessageKind::Post;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
};

inline constexpr std::size_t kWireMessageSize = 32;
inline constexpr std::size_t kWireReplySize = 16;

std::array<std::byte, kWireMessageSize> EncodeMessage(const WireMessage& message);
// Nothing for a record of another size, magic, version or kind.
std::optional<WireMessage> DecodeMessage(std::span<const std::byte> bytes);

enum class SendStatus { Sent, QueueFull, Gone, Denied, Failed };

// Sends without waiting (MSG_DONTWAIT, MSG_NOSIGNAL) to `to`, or on the
// connected `socket` when `to` is nullptr. `passFd` (or -1) goes along
// with SCM_RIGHTS. `error` gets errno for Failed.
SendStatus SendDatagram(int socket, const SocketAddress* to, const WireMessage& message, int passFd, int& error);
// The same for any bytes (tests send malformed datagrams with it).
SendStatus SendBytes(int socket, const SocketAddress* to, std::span<const std::byte> bytes, int passFd, int& error);

struct ReceivedDatagram {
    WireMessage message;
    pid_t senderPid = 0;
    uid_t senderUid = 0;
    UniqueFd reply;  // for MessageKind::Send
};

enum class ReceiveStatus { Message, Empty, Refused, Failed };

// Takes one datagram from the non-blocking `socket` of a window owned by
// `owner`. Refused and Failed put the reason into `reason`.
ReceiveStatus ReceiveDatagram(int socket, uid_t owner, ReceivedDatagram& out, std::string& reason);

// Whether a window owned by `owner` takes messages from `sender`.
bool SenderAllowed(uid_t sender, uid_t owner);

// The receiver's answer to a sent message; a sender that gave up is no error.
void SendReply(int replyFd, LRESULT result);

enum class ReplyStatus { Answered, Gone, Pending };
// Reads the answer from the sender's end of the pair without waiting.
ReplyStatus ReadReply(int replyFd, LRESULT& result);

}  // namespace platform::bus
