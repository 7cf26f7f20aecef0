#include <gtest/gtest.h>

#include <optional>

#include <atomic>
#include <chrono>
#include <cstring>
#include <future>
#include <string>
#include <thread>

#include "machine_builder.h"
#include "scoped_air.h"
#include "thread_state.h"
#include "windows.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/testing.h"

#include <ws2tcpip.h>

namespace winsock_test {

namespace air = platform::air;

namespace {

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.23";
const u_short PORT = 10688;

sockaddr_in Address(const char* ip, u_short port) {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    inet_pton(AF_INET, ip, &a.sin_addr);
    return a;
}

std::string Text(const sockaddr_in& a) {
    char buf[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &a.sin_addr, buf, sizeof(buf));
    return buf;
}

// One machine owning the hosted network's address and a station address, in an air of its own,
// with Windows Sockets started.
class Winsock : public ::testing::Test {
  protected:
    void SetUp() override {
        air_.emplace();
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    }
    void TearDown() override {
        WSACleanup();
        platform::clock::SetScale(1.0);
        air_.reset();
    }

    SOCKET Listener(const char* ip = HOSTED, u_short port = PORT) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = Address(ip, port);
        EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << WSAGetLastError();
        EXPECT_EQ(listen(s, SOMAXCONN), 0);
        return s;
    }
    SOCKET Connected(const char* ip = HOSTED, u_short port = PORT) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = Address(ip, port);
        EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << WSAGetLastError();
        return s;
    }
    // A connected pair: client end and accepted end.
    std::pair<SOCKET, SOCKET> Pair(SOCKET listener) {
        SOCKET c = Connected();
        SOCKET a = accept(listener, nullptr, nullptr);
        EXPECT_NE(a, INVALID_SOCKET);
        return {c, a};
    }

    std::optional<platform::testing::ScopedAir> air_;
};

TEST(WinsockStartup, SocketsNeedStartupAndEachStartupItsCleanup) {
    EXPECT_EQ(socket(AF_INET, SOCK_STREAM, 0), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);
    EXPECT_EQ(WSACleanup(), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSANOTINITIALISED);

    WSADATA data;
    EXPECT_EQ(WSAStartup(MAKEWORD(0, 9), &data), WSAVERNOTSUPPORTED);
    EXPECT_EQ(WSAStartup(MAKEWORD(2, 2), nullptr), WSAEFAULT);
    ASSERT_EQ(WSAStartup(MAKEWORD(1, 1), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(1, 1));
    EXPECT_EQ(data.wHighVersion, MAKEWORD(2, 2));
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(data.wVersion, MAKEWORD(2, 2));

    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_NE(s, INVALID_SOCKET);
    EXPECT_EQ(WSACleanup(), 0);
    // One startup is left: the socket lives on.
    EXPECT_EQ(shutdown(s, SD_BOTH), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTCONN);
    // The last cleanup closes every socket of the process.
    EXPECT_EQ(WSACleanup(), 0);
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
    EXPECT_EQ(closesocket(s), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    WSACleanup();
}

TEST_F(Winsock, RefusedArgumentsGiveTheirWindowsCodes) {
    struct Case {
        int af, type, protocol, error;
    } cases[] = {
        {AF_INET6, SOCK_STREAM, 0, WSAEAFNOSUPPORT},
        {AF_INET, SOCK_DGRAM, 0, WSAESOCKTNOSUPPORT},
        {AF_INET, SOCK_STREAM, IPPROTO_UDP, WSAEPROTONOSUPPORT},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(socket(c.af, c.type, c.protocol), INVALID_SOCKET);
        EXPECT_EQ(WSAGetLastError(), c.error);
    }

    SOCKET s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in foreign = Address("192.168.8.8", PORT);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&foreign), sizeof(foreign)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRNOTAVAIL);
    EXPECT_EQ(listen(s, 5), SOCKET_ERROR); // never bound
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&foreign), sizeof(foreign)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEHOSTUNREACH);
    char byte = 0;
    EXPECT_EQ(recv(s, &byte, 1, MSG_OOB), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEOPNOTSUPP);
    int value = 1;
    EXPECT_EQ(setsockopt(s, SOL_SOCKET, SO_BROADCAST, reinterpret_cast<const char*>(&value), sizeof(value)),
              SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOPROTOOPT);
    closesocket(s);

    SOCKET nobody = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in closedPort = Address(HOSTED, PORT);
    EXPECT_EQ(connect(nobody, reinterpret_cast<sockaddr*>(&closedPort), sizeof(closedPort)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
    closesocket(nobody);
}

TEST_F(Winsock, PeersSeeEachOthersVirtualAddressesAndBytesArriveWhole) {
    SOCKET listener = Listener();
    SOCKET client = Connected();
    sockaddr_in peer{};
    int peerLength = sizeof(peer);
    SOCKET accepted = accept(listener, reinterpret_cast<sockaddr*>(&peer), &peerLength);
    ASSERT_NE(accepted, INVALID_SOCKET);
    EXPECT_EQ(Text(peer), STATION);
    EXPECT_EQ(peerLength, static_cast<int>(sizeof(sockaddr_in)));

    sockaddr_in local{}, remote{};
    int localLength = sizeof(local), remoteLength = sizeof(remote);
    ASSERT_EQ(getsockname(client, reinterpret_cast<sockaddr*>(&local), &localLength), 0);
    ASSERT_EQ(getpeername(client, reinterpret_cast<sockaddr*>(&remote), &remoteLength), 0);
    EXPECT_EQ(Text(local), STATION);
    EXPECT_EQ(Text(remote), HOSTED);
    EXPECT_EQ(ntohs(remote.sin_port), PORT);

    // MSG_WAITALL gathers a message sent in pieces; a plain receive returns what is there.
    std::thread writer([&] {
        for (const char* piece : {"Quarion", "Relo", "cra"}) {
            EXPECT_EQ(send(client, piece, static_cast<int>(std::strlen(piece)), 0),
                      static_cast<int>(std::strlen(piece)));
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    char whole[15] = {};
    EXPECT_EQ(recv(accepted, whole, 14, MSG_WAITALL), 14);
    writer.join();
    EXPECT_STREQ(whole, "QuarionRelocra");

    // The peer closes with a message only half sent: the waiting receive gets the half, then 0.
    ASSERT_EQ(send(client, "half", 4, 0), 4);
    ASSERT_EQ(shutdown(client, SD_SEND), 0);
    EXPECT_EQ(send(client, "more", 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAESHUTDOWN);
    char buf[8] = {};
    EXPECT_EQ(recv(accepted, buf, 8, MSG_WAITALL), 4);
    EXPECT_EQ(recv(accepted, buf, 8, 0), 0);
    for (SOCKET s : {client, accepted, listener})
        EXPECT_EQ(closesocket(s), 0);
}

TEST_F(Winsock, ReceiveTimeOutIsInMillisecondsOfTheClock) {
    platform::clock::SetScale(0.001);
    SOCKET listener = Listener();
    auto [client, accepted] = Pair(listener);
    DWORD timeout = 10000;
    ASSERT_EQ(setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout),
                         sizeof(timeout)),
              0);
    DWORD read = 0;
    int length = sizeof(read);
    ASSERT_EQ(getsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<char*>(&read), &length), 0);
    EXPECT_EQ(read, 10000u);

    char buf[4];
    EXPECT_EQ(recv(accepted, buf, 4, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
    // A wait-for-all receive that times out part-way fails as a whole.
    ASSERT_EQ(send(client, "ab", 2, 0), 2);
    EXPECT_EQ(recv(accepted, buf, 4, MSG_WAITALL), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);

    linger l{};
    l.l_onoff = 1;
    l.l_linger = 1;
    EXPECT_EQ(setsockopt(accepted, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&l), sizeof(l)), 0);
    for (SOCKET s : {client, accepted, listener})
        closesocket(s);
}

// A receive's and a select's time-out are on the clock: a pace that quickens while the call waits ends it
// at its time-out on the new pace, and one that slows keeps it waiting until its time-out on the clock has
// passed.
TEST_F(Winsock, AWaitsTimeOutFollowsThePaceSetDuringIt) {
    SOCKET listener = Listener();
    auto [client, accepted] = Pair(listener);
    struct Case {
        bool select;
        double during;
        DWORD timeoutMs;
    };
    // An hour at a hundredth is 36 s of real time, which the call must not take once at a hundred
    // thousandth; a minute at a hundredth is 0.6 s, which it must outlast once at a fiftieth.
    const Case cases[] = {{false, 0.00001, 60 * 60 * 1000},
                          {false, 0.02, 60000},
                          {true, 0.00001, 60 * 60 * 1000},
                          {true, 0.02, 60000}};
    for (const Case& c : cases) {
        const std::string name =
            std::string(c.select ? "select" : "recv") + " at pace " + std::to_string(c.during);
        platform::clock::SetScale(0.01);
        ASSERT_EQ(setsockopt(accepted, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&c.timeoutMs),
                             sizeof(c.timeoutMs)),
                  0);
        std::atomic<bool> done{false};
        std::atomic<DWORD> caller{0};
        int result = 0;
        int error = 0;
        ULONGLONG waited = 0;
        std::thread waiter([&, accepted = accepted] {
            caller = GetCurrentThreadId();
            const ULONGLONG before = GetTickCount64();
            if (c.select) {
                fd_set set;
                FD_ZERO(&set);
                FD_SET(accepted, &set);
                timeval wait{static_cast<long>(c.timeoutMs / 1000), 0};
                result = select(0, &set, nullptr, nullptr, &wait);
            } else {
                char buf[4];
                result = recv(accepted, buf, 4, 0);
                error = WSAGetLastError();
            }
            waited = GetTickCount64() - before;
            done = true;
        });
        while (caller == 0)
            std::this_thread::yield();
        // Once the call waits, it waits on the old pace.
        EXPECT_TRUE(platform::testing::WaitUntilBlocked(caller, platform::testing::Blocked::Io));
        platform::clock::SetScale(c.during);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!done && std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        const bool ended = done;
        // A call that did not end is given a byte, so that the case ends; the next case finds none.
        if (!ended) {
            EXPECT_EQ(send(client, "x", 1, 0), 1);
        }
        waiter.join();
        if (!ended && c.select) {
            char buf[1];
            EXPECT_EQ(recv(accepted, buf, 1, 0), 1);
        }
        EXPECT_TRUE(ended) << name;
        if (ended) {
            EXPECT_EQ(result, c.select ? 0 : SOCKET_ERROR) << name;
            if (!c.select) {
                EXPECT_EQ(error, WSAETIMEDOUT) << name;
            }
            EXPECT_GE(waited, c.timeoutMs) << name;
        }
    }
    for (SOCKET s : {client, accepted, listener})
        closesocket(s);
}

TEST_F(Winsock, ClosingWakesBlockedCallsAndHandlesAreNeverReused) {
    SOCKET listener = Listener();
    auto [client, accepted] = Pair(listener);

    // The sockets are closed only once both calls are blocked: a call that starts after the close meets
    // a handle that is gone, which is not the case here.
    std::promise<DWORD> acceptThread, recvThread;
    auto acceptResult = std::async(std::launch::async, [&] {
        acceptThread.set_value(GetCurrentThreadId());
        SOCKET s = accept(listener, nullptr, nullptr);
        return std::make_pair(s, WSAGetLastError());
    });
    auto recvResult = std::async(std::launch::async, [&, accepted = accepted] {
        recvThread.set_value(GetCurrentThreadId());
        char buf[4];
        int n = recv(accepted, buf, 4, 0);
        return std::make_pair(n, WSAGetLastError());
    });
    ASSERT_TRUE(
        platform::testing::WaitUntilBlocked(acceptThread.get_future().get(), platform::testing::Blocked::Io));
    ASSERT_TRUE(
        platform::testing::WaitUntilBlocked(recvThread.get_future().get(), platform::testing::Blocked::Io));
    EXPECT_EQ(closesocket(listener), 0);
    EXPECT_EQ(closesocket(accepted), 0);
    ASSERT_EQ(acceptResult.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    ASSERT_EQ(recvResult.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(acceptResult.get(), std::make_pair(INVALID_SOCKET, static_cast<int>(WSAEINTR)));
    EXPECT_EQ(recvResult.get(), std::make_pair(SOCKET_ERROR, static_cast<int>(WSAEINTR)));

    // A new connection after the close gets handles of its own; the stale ones reach nothing.
    SOCKET listener2 = Listener();
    auto [client2, accepted2] = Pair(listener2);
    for (SOCKET fresh : {listener2, client2, accepted2})
        for (SOCKET stale : {listener, accepted})
            EXPECT_NE(fresh, stale);
    EXPECT_EQ(send(accepted, "stale", 5, 0), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    EXPECT_EQ(closesocket(accepted), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    ASSERT_EQ(send(accepted2, "new", 3, 0), 3);
    char buf[8] = {};
    EXPECT_EQ(recv(client2, buf, sizeof(buf), 0), 3);
    EXPECT_STREQ(buf, "new");
    for (SOCKET s : {client, client2, accepted2, listener2})
        closesocket(s);
}

TEST_F(Winsock, SelectReportsReadableSocketsWithinTheTimeOut) {
    platform::clock::SetScale(0.01);
    SOCKET listener = Listener();
    auto [client, accepted] = Pair(listener);

    fd_set set;
    FD_ZERO(&set);
    FD_SET(accepted, &set);
    FD_SET(accepted, &set); // once only
    EXPECT_EQ(set.fd_count, 1u);
    timeval wait{1, 0};
    EXPECT_EQ(select(0, &set, nullptr, nullptr, &wait), 0);
    EXPECT_FALSE(FD_ISSET(accepted, &set));

    ASSERT_EQ(send(client, "x", 1, 0), 1);
    FD_ZERO(&set);
    FD_SET(accepted, &set);
    FD_SET(client, &set);
    EXPECT_EQ(select(0, &set, nullptr, nullptr, &wait), 1);
    EXPECT_TRUE(FD_ISSET(accepted, &set));
    EXPECT_FALSE(FD_ISSET(client, &set));

    FD_ZERO(&set);
    EXPECT_EQ(select(0, &set, nullptr, nullptr, &wait), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
    closesocket(client);
    FD_SET(client, &set);
    EXPECT_EQ(select(0, &set, nullptr, nullptr, &wait), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);
    closesocket(accepted);
    closesocket(listener);
}

TEST_F(Winsock, ToldFailuresOfBindListenAndAcceptComeOnceEach) {
    platform::testing::ClearFailures();
    // A call on a handle that is no socket fails for that reason and leaves the told failure queued.
    platform::testing::FailNext("bind", WSAEADDRINUSE);
    sockaddr_in a = Address(HOSTED, PORT);
    EXPECT_EQ(bind(INVALID_SOCKET, reinterpret_cast<sockaddr*>(&a), sizeof(a)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOTSOCK);

    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0) << "the socket stays unbound";

    platform::testing::FailNext("listen", WSAENETDOWN);
    platform::testing::FailNext("listen", WSAENOBUFS);
    EXPECT_EQ(listen(s, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENETDOWN);
    EXPECT_EQ(listen(s, 1), SOCKET_ERROR);
    EXPECT_EQ(WSAGetLastError(), WSAENOBUFS);
    ASSERT_EQ(listen(s, 1), 0);

    // A failed accept leaves the waiting connection for the next one.
    SOCKET client = Connected();
    platform::testing::FailNext("accept", WSAECONNRESET);
    sockaddr_in peer{};
    int length = sizeof(peer);
    EXPECT_EQ(accept(s, reinterpret_cast<sockaddr*>(&peer), &length), INVALID_SOCKET);
    EXPECT_EQ(WSAGetLastError(), WSAECONNRESET);
    SOCKET accepted = accept(s, reinterpret_cast<sockaddr*>(&peer), &length);
    ASSERT_NE(accepted, INVALID_SOCKET);
    ASSERT_EQ(send(client, "x", 1, 0), 1);
    char byte = 0;
    EXPECT_EQ(recv(accepted, &byte, 1, 0), 1);
    EXPECT_EQ(byte, 'x');
    for (SOCKET open : {client, accepted, s})
        closesocket(open);
}

TEST(WinsockText, AddressTextBothWays) {
    struct Case {
        const char* text;
        int result;
    } cases[] = {{"192.168.137.1", 1}, {"0.0.0.0", 1}, {"192.168.137", 0}, {"256.1.1.1", 0}, {"host", 0}};
    for (const auto& c : cases) {
        in_addr a{};
        EXPECT_EQ(inet_pton(AF_INET, c.text, &a), c.result) << c.text;
        if (c.result == 1) {
            char back[INET_ADDRSTRLEN];
            EXPECT_STREQ(inet_ntop(AF_INET, &a, back, sizeof(back)), c.text);
        } else {
            EXPECT_EQ(WSAGetLastError(), WSAEINVAL) << c.text;
        }
    }
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_UNIX, "1.2.3.4", &a), -1);
    EXPECT_EQ(WSAGetLastError(), WSAEAFNOSUPPORT);
    char tiny[4];
    a.s_addr = htonl(0xC0A88901);
    EXPECT_EQ(inet_ntop(AF_INET, &a, tiny, sizeof(tiny)), nullptr);
}

} // namespace

} // namespace winsock_test
