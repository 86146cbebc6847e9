#include "core/single_instance.h"

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstring>
#include <string>

namespace zuvo {

std::unique_ptr<SingleInstanceGuard> SingleInstanceGuard::acquire(uint16_t port) {
#ifdef _WIN32
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
#endif
    auto s = ::socket(AF_INET, SOCK_STREAM, 0);
#ifdef _WIN32
    if (s == INVALID_SOCKET)
        throw SingleInstanceError("Could not create the single-instance socket (error " +
                                  std::to_string(WSAGetLastError()) + ")");
#else
    if (s < 0)
        throw SingleInstanceError(std::string("Could not create the single-instance socket: ") +
                                  std::strerror(errno));
    // Not inherited by programs we start (xdotool, xclip, ...), so they cannot keep it alive.
    ::fcntl(s, F_SETFD, FD_CLOEXEC);
#endif
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // No socket options: SO_REUSEADDR would let a second copy bind on some systems.
    if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
#ifdef _WIN32
        ::closesocket(s);
#else
        ::close(s);
#endif
        return nullptr;
    }
    return std::unique_ptr<SingleInstanceGuard>(new SingleInstanceGuard(static_cast<intptr_t>(s)));
}

SingleInstanceGuard::~SingleInstanceGuard() {
#ifdef _WIN32
    ::closesocket(static_cast<SOCKET>(socket_));
#else
    ::close(static_cast<int>(socket_));
#endif
}

}  // namespace zuvo
