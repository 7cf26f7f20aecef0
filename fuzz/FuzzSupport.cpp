// machine_builder.h brings nlohmann-json, which must come before the Winsock names.
#include "machine_builder.h"

#include "FuzzSockets.h"
#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "platform/air.h"
#include "platform/paths.h"
#include "platform/testing.h"

namespace fuzz {

namespace {

std::filesystem::path& MadeMachine() {
    static std::filesystem::path made;
    return made;
}

void RemoveMadeMachine() {
    std::error_code ec;
    if (!MadeMachine().empty())
        std::filesystem::remove_all(MadeMachine(), ec);
}

} // namespace

void EnsureMachine() {
    static std::once_flag once;
    std::call_once(once, [] {
        const char* env = std::getenv("RELOCRA_MACHINE");
        if (env && *env)
            return;
        MadeMachine() = platform::testing::MachineBuilder().Use();
        std::atexit(RemoveMadeMachine);
    });
    // The log lines captured for tests would otherwise pile up over millions of inputs; no target
    // reads them.
    platform::testing::ClearCaptured("logger");
    platform::testing::ClearCaptured("debug");
}

void EnsureAir() {
    static std::once_flag once;
    std::call_once(once, [] {
        EnsureMachine();
        static const std::filesystem::path air = platform::testing::MakeTempDir("relocra-fuzz-air");
        platform::air::Use(air);
        std::atexit([] {
            std::error_code ec;
            std::filesystem::remove_all(air, ec);
        });
    });
}

std::filesystem::path Map(const std::wstring& windowsPath) {
    auto mapped = platform::MapPath(windowsPath);
    if (!mapped)
        Fail("support", "the machine does not map a fixed path");
    return *mapped;
}

void Fail(const char* target, const std::string& what) {
    std::fprintf(stderr, "[fuzz %s] invariant broken: %s\n", target, what.c_str());
    std::fflush(stderr);
    std::abort();
}

std::pair<SOCKET, SOCKET> ConnectedPair() {
    static SOCKET listener = INVALID_SOCKET;
    static sockaddr_in address{};
    static const std::optional<platform::air::Ipv4> hosted = platform::air::FromText("192.168.137.1");
    static std::once_flag once;
    std::call_once(once, [] {
        // An air of the process's own: its loopback addresses collide with no other run.
        EnsureAir();
        if (!hosted || platform::air::AddAddress(*hosted) != 0)
            Fail("support", "the air refused the hosted address");
        WSADATA data;
        if (WSAStartup(MAKEWORD(2, 2), &data) != 0)
            Fail("support", "WSAStartup failed");
        listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        address.sin_family = AF_INET;
        address.sin_port = htons(10688);
        inet_pton(AF_INET, "192.168.137.1", &address.sin_addr);
        if (bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 ||
            listen(listener, SOMAXCONN) != 0)
            Fail("support", "the pairing port could not listen");
    });
    // Another target of the replay program may have hosted a network and withdrawn it, which gives the
    // hosted address up; the listener's loopback address stays the address's own, so taking the
    // address again lets the connection reach it.
    if (!platform::air::Owns(*hosted) && platform::air::AddAddress(*hosted) != 0)
        Fail("support", "the air refused the hosted address again");
    SOCKET peer = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (connect(peer, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
        Fail("support", "connect failed");
    SOCKET accepted = accept(listener, nullptr, nullptr);
    if (accepted == INVALID_SOCKET)
        Fail("support", "accept failed");
    return {peer, accepted};
}

bool SendAll(SOCKET socket, const uint8_t* data, size_t size) {
    size_t done = 0;
    while (done < size) {
        int n = send(socket, reinterpret_cast<const char*>(data) + done, static_cast<int>(size - done), 0);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

} // namespace fuzz
