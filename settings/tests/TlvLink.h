// The test's stand-in for the file channel's TLV functions: frames (16-bit type, 32-bit length, both
// little-endian, then the payload) over a TCP connection on loopback between the two PCs' processes.
// The link can be cut in the middle of a setting file, and a cancel can be raised at a setting file
// (it reaches the other side as a frame of its own, as the control channel would carry it).
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/clock.h"

namespace tlv_link {

constexpr uint16_t kCancelFrame = 0xFFFF;

struct State {
    int fd = -1;
    int listener = -1;
    int port = 0;
    int timeoutMs = 10000;  // as the channel's, scaled by the platform clock
    int fileFrames = 0;     // setting files sent, over every pass
    std::vector<int> cutAt; // the setting files (1-based, over every pass) cut in half
    int cancelAt = 0;
    int reconnects = 0;
    bool refuseAccept = false;
};

inline State& S() {
    static State state;
    return state;
}

inline void SetReceiveTimeout(int fd, int simulatedMs) {
    const long us = platform::clock::FixedRealMs(std::chrono::milliseconds(simulatedMs)) * 1000;
    timeval tv{static_cast<time_t>(us / 1000000), static_cast<suseconds_t>(us % 1000000)};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
}

inline bool WriteAll(int fd, const void* data, size_t size) {
    const char* p = static_cast<const char*>(data);
    while (size > 0) {
        ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline bool ReadAll(int fd, void* data, size_t size) {
    char* p = static_cast<char*>(data);
    while (size > 0) {
        ssize_t n = ::recv(fd, p, size, 0);
        if (n <= 0)
            return false;
        p += n;
        size -= static_cast<size_t>(n);
    }
    return true;
}

inline void Drop() {
    if (S().fd >= 0) {
        ::shutdown(S().fd, SHUT_RDWR);
        ::close(S().fd);
    }
    S().fd = -1;
}

inline bool Header(int fd, uint16_t type, uint32_t length) {
    unsigned char h[6] = {static_cast<unsigned char>(type),         static_cast<unsigned char>(type >> 8),
                          static_cast<unsigned char>(length),       static_cast<unsigned char>(length >> 8),
                          static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
    return WriteAll(fd, h, sizeof(h));
}

inline int Send(unsigned short type, const char* data, unsigned int length) {
    State& s = S();
    if (s.fd < 0)
        return 1;
    if (type == 1) {
        ++s.fileFrames;
        for (int at : s.cutAt)
            if (at == s.fileFrames) {
                Header(s.fd, type, length);
                WriteAll(s.fd, data, length / 2);
                Drop();
                return 1;
            }
        if (s.cancelAt == s.fileFrames) {
            Header(s.fd, kCancelFrame, 0);
            return -2;
        }
    }
    if (!Header(s.fd, type, length) || !WriteAll(s.fd, data, length)) {
        Drop();
        return 1;
    }
    return 0;
}

inline int Recv(unsigned short expected, char** data, unsigned long long& length) {
    State& s = S();
    if (s.fd < 0)
        return 1;
    SetReceiveTimeout(s.fd, s.timeoutMs);
    unsigned char h[6];
    if (!ReadAll(s.fd, h, sizeof(h))) {
        Drop();
        return 1;
    }
    uint16_t type = static_cast<uint16_t>(h[0] | h[1] << 8);
    uint32_t size = static_cast<uint32_t>(h[2] | h[3] << 8 | h[4] << 16 | static_cast<uint32_t>(h[5]) << 24);
    if (type == kCancelFrame)
        return -2;
    auto* buffer = new char[size];
    if (!ReadAll(s.fd, buffer, size)) {
        delete[] buffer; // never a partial frame
        Drop();
        return 1;
    }
    if (type != expected) {
        delete[] buffer;
        return -1;
    }
    *data = buffer;
    length = size;
    return 0;
}

inline void TimeOut(int milliseconds) {
    S().timeoutMs = milliseconds;
}

// The old PC's side listens; a reconnect takes the new PC's next connection.
inline int Listen() {
    S().listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(S().listener, reinterpret_cast<sockaddr*>(&a), sizeof(a));
    ::listen(S().listener, 4);
    socklen_t len = sizeof(a);
    ::getsockname(S().listener, reinterpret_cast<sockaddr*>(&a), &len);
    S().port = ntohs(a.sin_port);
    return S().port;
}

inline bool Accept() {
    pollfd p{S().listener, POLLIN, 0};
    if (::poll(&p, 1, 30000) != 1)
        return false;
    S().fd = ::accept(S().listener, nullptr, nullptr);
    return S().fd >= 0;
}

inline void Reconnect() {
    ++S().reconnects;
    Drop();
    Accept();
}

// The new PC's side connects; a re-accept connects again.
inline bool Connect(int port) {
    for (int attempt = 0; attempt < 300; ++attempt) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(port));
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) == 0) {
            S().fd = fd;
            return true;
        }
        ::close(fd);
        ::usleep(10000);
    }
    return false;
}

inline void ReAccept() {
    ++S().reconnects;
    Drop();
    Connect(S().port);
}

} // namespace tlv_link
