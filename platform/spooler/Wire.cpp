#include "platform/spooler/Wire.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace platform::spooler {
namespace {

constexpr std::chrono::milliseconds kStopCheck{1000};

// Waits for `events` on `fd` up to `wait`. 1 ready, 0 time-out, -1 error
// or hang-up without data.
int WaitFor(int fd, short events, std::chrono::milliseconds wait) {
    pollfd entry{fd, events, 0};
    for (;;) {
        const int ready = ::poll(&entry, 1, static_cast<int>(wait.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) return -1;
        if (ready == 0) return 0;
        if ((entry.revents & events) != 0) return 1;
        return -1;  // POLLERR, POLLHUP or POLLNVAL without what we wait for
    }
}

// Reads exactly `size` bytes. The first wait may be long (idle); the rest
// are bounded by `stallLimit`.
FrameResult ReadExactly(int fd, BYTE* data, std::size_t size, bool first, std::stop_token stop,
                        std::optional<std::chrono::milliseconds> idleLimit, std::chrono::milliseconds stallLimit) {
    std::size_t done = 0;
    auto idleLeft = idleLimit;
    while (done < size) {
        // Most reads find data waiting: try first, wait only when there is none.
        const ssize_t early = ::recv(fd, data + done, size - done, MSG_DONTWAIT);
        if (early > 0) {
            done += static_cast<std::size_t>(early);
            continue;
        }
        if (early == 0) return done == 0 && first ? FrameResult::Closed : FrameResult::Failed;
        if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return done == 0 && first ? FrameResult::Closed : FrameResult::Failed;
        }
        const bool idle = first && done == 0;
        std::chrono::milliseconds wait = idle ? kStopCheck : stallLimit;
        if (idle && idleLeft) wait = std::min(wait, *idleLeft);
        const int ready = WaitFor(fd, POLLIN, wait);
        if (ready < 0) return FrameResult::Closed;
        if (ready == 0) {
            if (!idle) return FrameResult::TimedOut;
            if (stop.stop_requested()) return FrameResult::Stopped;
            if (idleLeft) {
                *idleLeft -= wait;
                if (idleLeft->count() <= 0) return FrameResult::TimedOut;
            }
            continue;
        }
        // Once data flows, a stop waits for the frame to end.
    }
    return FrameResult::Ok;
}

FrameResult WriteExactly(int fd, const char* data, std::size_t size, std::chrono::milliseconds stallLimit) {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t sent = ::send(fd, data + done, size - done, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent >= 0) {
            done += static_cast<std::size_t>(sent);
            continue;
        }
        if (errno == EINTR) continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) return errno == EPIPE ? FrameResult::Closed : FrameResult::Failed;
        const int ready = WaitFor(fd, POLLOUT, stallLimit);
        if (ready < 0) return FrameResult::Closed;
        if (ready == 0) return FrameResult::TimedOut;
    }
    return FrameResult::Ok;
}

}  // namespace

FrameResult SendFrame(int fd, std::string_view payload, std::chrono::milliseconds stallLimit) {
    if (payload.size() > kMaxFrame) return FrameResult::TooLarge;
    const auto length = static_cast<std::uint32_t>(payload.size());
    char header[4];
    std::memcpy(header, &length, sizeof(header));
    if (const FrameResult result = WriteExactly(fd, header, sizeof(header), stallLimit); result != FrameResult::Ok) {
        return result;
    }
    return WriteExactly(fd, payload.data(), payload.size(), stallLimit);
}

FrameResult ReceiveFrame(int fd, std::vector<BYTE>& payload, std::size_t maxSize, std::stop_token stop,
                         std::optional<std::chrono::milliseconds> idleLimit, std::chrono::milliseconds stallLimit) {
    BYTE header[4];
    if (const FrameResult result = ReadExactly(fd, header, sizeof(header), true, stop, idleLimit, stallLimit);
        result != FrameResult::Ok) {
        return result;
    }
    std::uint32_t length = 0;
    std::memcpy(&length, header, sizeof(length));
    if (length > maxSize) return FrameResult::TooLarge;
    payload.resize(length);
    if (length == 0) return FrameResult::Ok;
    return ReadExactly(fd, payload.data(), length, false, stop, idleLimit, stallLimit);
}

}  // namespace platform::spooler
