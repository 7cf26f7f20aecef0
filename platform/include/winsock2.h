// Windows Sockets 2 over the POSIX sockets of Linux. SOCKET values are handles of their own (never
// reused), so a stale handle can never reach a descriptor that now belongs to another connection;
// closesocket wakes a thread blocked in accept, recv, send or select on the socket, as on Windows.
// Addresses are the simulated PCs' addresses: bind and connect go through the air (platform/air.h),
// and accept reports the peer as the other PCs see it.
//
// POSIX declares socket, bind, recv, select, fd_set and the rest in the global namespace with other
// types, and the C library's headers bring them into nearly every translation unit. So the Windows
// forms carry a prefix, and this header maps the Windows names onto them with function-like macros
// (fd_set, a type, with an object-like one). Include it only in code that calls Winsock the Windows
// way; such code writes (std::bind)(...) or a lambda instead of std::bind(...). A translation unit
// that also includes asio must include asio first.
#pragma once

// Every system header that declares the clashing names is read before the names are mapped, so
// its include guard keeps it from being read again under the mapped names.
#include <functional>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include "minwindef.h"
#include "winerror.h"

typedef UINT_PTR SOCKET;
#define INVALID_SOCKET ((SOCKET)(~0))
#define SOCKET_ERROR (-1)

typedef struct sockaddr SOCKADDR;
typedef struct sockaddr* PSOCKADDR;
typedef struct sockaddr* LPSOCKADDR;
typedef struct sockaddr_in SOCKADDR_IN;
typedef struct sockaddr_in* PSOCKADDR_IN;
typedef struct in_addr IN_ADDR;
typedef struct linger LINGER;
typedef struct timeval TIMEVAL;

// shutdown's how.
#define SD_RECEIVE 0x00
#define SD_SEND 0x01
#define SD_BOTH 0x02

#define WSADESCRIPTION_LEN 256
#define WSASYS_STATUS_LEN 128

typedef struct WSAData {
    WORD wVersion;
    WORD wHighVersion;
    unsigned short iMaxSockets;
    unsigned short iMaxUdpDg;
    char* lpVendorInfo;
    char szDescription[WSADESCRIPTION_LEN + 1];
    char szSystemStatus[WSASYS_STATUS_LEN + 1];
} WSADATA, *LPWSADATA;

#ifndef FD_SETSIZE_WINSOCK
#define FD_SETSIZE_WINSOCK 64
#endif

// The Windows fd_set: a count and an array of sockets.
typedef struct relocra_ws_fd_set {
    u_int fd_count;
    SOCKET fd_array[FD_SETSIZE_WINSOCK];
} relocra_ws_fd_set;

extern "C" {
WINBASEAPI int WINAPI WSAStartup(WORD wVersionRequested, LPWSADATA lpWSAData);
WINBASEAPI int WINAPI WSACleanup(void);
WINBASEAPI int WINAPI WSAGetLastError(void);
WINBASEAPI void WINAPI WSASetLastError(int iError);

WINBASEAPI SOCKET WINAPI relocra_ws_socket(int af, int type, int protocol);
WINBASEAPI int WINAPI relocra_ws_bind(SOCKET s, const struct sockaddr* name, int namelen);
WINBASEAPI int WINAPI relocra_ws_listen(SOCKET s, int backlog);
WINBASEAPI SOCKET WINAPI relocra_ws_accept(SOCKET s, struct sockaddr* addr, int* addrlen);
WINBASEAPI int WINAPI relocra_ws_connect(SOCKET s, const struct sockaddr* name, int namelen);
WINBASEAPI int WINAPI relocra_ws_send(SOCKET s, const char* buf, int len, int flags);
WINBASEAPI int WINAPI relocra_ws_recv(SOCKET s, char* buf, int len, int flags);
WINBASEAPI int WINAPI relocra_ws_select(int nfds, relocra_ws_fd_set* readfds, relocra_ws_fd_set* writefds,
                                        relocra_ws_fd_set* exceptfds, const struct timeval* timeout);
WINBASEAPI int WINAPI relocra_ws_setsockopt(SOCKET s, int level, int optname, const char* optval, int optlen);
WINBASEAPI int WINAPI relocra_ws_getsockopt(SOCKET s, int level, int optname, char* optval, int* optlen);
WINBASEAPI int WINAPI relocra_ws_shutdown(SOCKET s, int how);
WINBASEAPI int WINAPI relocra_ws_getpeername(SOCKET s, struct sockaddr* name, int* namelen);
WINBASEAPI int WINAPI relocra_ws_getsockname(SOCKET s, struct sockaddr* name, int* namelen);
WINBASEAPI int WINAPI closesocket(SOCKET s);
WINBASEAPI int WINAPI relocra_ws_inet_pton(int Family, const char* pszAddrString, void* pAddrBuf);
WINBASEAPI const char* WINAPI relocra_ws_inet_ntop(int Family, const void* pAddr, char* pStringBuf,
                                                   size_t StringBufSize);
WINBASEAPI int WINAPI __WSAFDIsSet(SOCKET fd, relocra_ws_fd_set* set);
}

#define socket(af, type, protocol) relocra_ws_socket(af, type, protocol)
#define bind(s, name, namelen) relocra_ws_bind(s, name, namelen)
#define listen(s, backlog) relocra_ws_listen(s, backlog)
#define accept(s, addr, addrlen) relocra_ws_accept(s, addr, addrlen)
#define connect(s, name, namelen) relocra_ws_connect(s, name, namelen)
#define send(s, buf, len, flags) relocra_ws_send(s, buf, len, flags)
#define recv(s, buf, len, flags) relocra_ws_recv(s, buf, len, flags)
#define select(nfds, readfds, writefds, exceptfds, timeout)                                                  \
    relocra_ws_select(nfds, readfds, writefds, exceptfds, timeout)
#define setsockopt(s, level, optname, optval, optlen) relocra_ws_setsockopt(s, level, optname, optval, optlen)
#define getsockopt(s, level, optname, optval, optlen) relocra_ws_getsockopt(s, level, optname, optval, optlen)
#define shutdown(s, how) relocra_ws_shutdown(s, how)
#define getpeername(s, name, namelen) relocra_ws_getpeername(s, name, namelen)
#define getsockname(s, name, namelen) relocra_ws_getsockname(s, name, namelen)
#define inet_pton(family, text, buf) relocra_ws_inet_pton(family, text, buf)
#define inet_ntop(family, addr, buf, size) relocra_ws_inet_ntop(family, addr, buf, size)

#define fd_set relocra_ws_fd_set
#undef FD_ZERO
#undef FD_SET
#undef FD_CLR
#undef FD_ISSET
#define FD_ZERO(set) (((relocra_ws_fd_set*)(set))->fd_count = 0)
#define FD_ISSET(fd, set) __WSAFDIsSet((SOCKET)(fd), (relocra_ws_fd_set*)(set))
#define FD_SET(fd, set)                                                                                      \
    do {                                                                                                     \
        relocra_ws_fd_set* set_ = (relocra_ws_fd_set*)(set);                                                 \
        u_int i_ = 0;                                                                                        \
        while (i_ < set_->fd_count && set_->fd_array[i_] != (SOCKET)(fd))                                    \
            ++i_;                                                                                            \
        if (i_ == set_->fd_count && set_->fd_count < FD_SETSIZE_WINSOCK)                                     \
            set_->fd_array[set_->fd_count++] = (SOCKET)(fd);                                                 \
    } while (0)
#define FD_CLR(fd, set)                                                                                      \
    do {                                                                                                     \
        relocra_ws_fd_set* set_ = (relocra_ws_fd_set*)(set);                                                 \
        for (u_int i_ = 0; i_ < set_->fd_count; ++i_)                                                        \
            if (set_->fd_array[i_] == (SOCKET)(fd)) {                                                        \
                set_->fd_array[i_] = set_->fd_array[--set_->fd_count];                                       \
                break;                                                                                       \
            }                                                                                                \
    } while (0)
