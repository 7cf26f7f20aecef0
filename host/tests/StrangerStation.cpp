#include "StrangerStation.h"

#include <chrono>
#include <optional>
#include <thread>

#include "platform/air.h"
#include "platform/machine.h"
#include "winsock2.h"
#include "ws2tcpip.h"

namespace stranger {

namespace {

SOCKET g_held = INVALID_SOCKET;

// The first network's password as the name gives it: its digits and the suffix of the machines'
// shared default.
std::string PasswordOf(const std::string& network) {
    size_t hyphen = network.rfind('-');
    return (hyphen == std::string::npos ? network : network.substr(hyphen + 1)) + "Rq7k";
}

bool ReadExactly(SOCKET s, char* buffer, int size) {
    for (int got = 0; got < size;) {
        int n = recv(s, buffer + got, size - got, 0);
        if (n <= 0)
            return false;
        got += n;
    }
    return true;
}

} // namespace

std::string Approach(const std::string& machine, const std::string& air, const std::string& network,
                     Conduct conduct, int limitMs) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    platform::Machine::Use(machine);
    platform::air::Use(air);
    if (platform::air::Join(network, "WPA2PSK", "AES", PasswordOf(network)) != platform::air::JoinError::None)
        return "";
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::optional<platform::air::Link> link;
    while (!(link = platform::air::CurrentLink()) || !link->leased) {
        if (std::chrono::steady_clock::now() > until)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(10688);
    inet_pton(AF_INET, "192.168.137.1", &to.sin_addr);
    SOCKET s = INVALID_SOCKET;
    for (;;) {
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0)
            break;
        closesocket(s);
        if (std::chrono::steady_clock::now() > until)
            return "";
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (conduct == Conduct::LeaveAtOnce) {
        closesocket(s);
    } else {
        // The head with its zero byte, then the version: what the new PC sent is what it wants back.
        for (int size : {15, 4}) {
            char part[15] = {};
            if (!ReadExactly(s, part, size) || send(s, part, size, 0) != size) {
                closesocket(s);
                return "";
            }
        }
        g_held = s;
    }
    return platform::air::ToText(link->address);
}

void Leave() {
    if (g_held != INVALID_SOCKET)
        closesocket(g_held);
    g_held = INVALID_SOCKET;
    platform::air::Leave();
}

} // namespace stranger
