#include "platform/ui/Socket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

#include "platform/win/FileIo.h"
#include "platform/win/LastError.h"

BOOL AfxSocketInit() { return TRUE; }

CAsyncSocket::~CAsyncSocket() { Close(); }

BOOL CAsyncSocket::Create(UINT port, int type, long /*events*/, const char* address) {
    Close();
    if (port > 65535 || (type != SOCK_DGRAM_TYPE && type != SOCK_STREAM_TYPE)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<std::uint16_t>(port));
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (address != nullptr && ::inet_pton(AF_INET, address, &local.sin_addr) != 1) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    platform::UniqueFd fd(::socket(AF_INET, (type == SOCK_DGRAM_TYPE ? SOCK_DGRAM : SOCK_STREAM) | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.Valid()) {
        SetLastError(platform::ErrorFromErrno(errno, ERROR_GEN_FAILURE));
        return FALSE;
    }
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        SetLastError(platform::ErrorFromErrno(errno, ERROR_GEN_FAILURE));
        return FALSE;
    }
    m_fd = fd.Release();
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

void CAsyncSocket::Close() {
    if (m_fd >= 0) ::close(m_fd);
    m_fd = -1;
}
