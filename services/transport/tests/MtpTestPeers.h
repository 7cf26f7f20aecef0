// Connected sockets for the pairing channel's tests: one machine owning the hosted network's address
// and a station address in an air of its own, and a peer that plays a scripted part on a socket.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>

#include "machine_builder.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/testing.h"

#include <winsock2.h>

namespace mtp_test {

inline const char* HOSTED = "192.168.137.1";
inline const u_short PAIR_PORT = 10688;

inline bool Logged(const std::wstring& text) {
    for (const auto& l : platform::testing::CapturedTexts("logger"))
        if (l.find(text) != std::wstring::npos)
            return true;
    return false;
}

class PairingSockets : public ::testing::Test {
  protected:
    void SetUp() override {
        air_ = platform::testing::MakeTempDir("relocra-air");
        platform::air::Use(air_);
        ASSERT_EQ(platform::air::AddAddress(*platform::air::FromText(HOSTED)), 0);
        ASSERT_EQ(platform::air::AddAddress(*platform::air::FromText("192.168.137.23")), 0);
        WSADATA data;
        ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &data), 0);
        listener_ = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = Address();
        ASSERT_EQ(bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        ASSERT_EQ(listen(listener_, SOMAXCONN), 0);
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override {
        closesocket(listener_);
        WSACleanup();
        platform::clock::SetScale(1.0);
        std::error_code ec;
        std::filesystem::remove_all(air_, ec);
        platform::air::Use({});
    }
    static sockaddr_in Address() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(PAIR_PORT);
        inet_pton(AF_INET, HOSTED, &a.sin_addr);
        return a;
    }
    // A new connection: the connecting end (the old PC's) and the accepted end (the new PC's).
    std::pair<SOCKET, SOCKET> Connect() {
        SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in a = Address();
        EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
        SOCKET s = accept(listener_, nullptr, nullptr);
        EXPECT_NE(s, INVALID_SOCKET);
        return {c, s};
    }
    // Everything the socket receives until the peer closes (or the socket fails).
    static std::string Drain(SOCKET s) {
        std::string all;
        char buf[4096];
        for (;;) {
            int n = recv(s, buf, sizeof(buf), 0);
            if (n <= 0)
                return all;
            all.append(buf, static_cast<size_t>(n));
        }
    }

    std::filesystem::path air_;
    SOCKET listener_ = INVALID_SOCKET;
};

} // namespace mtp_test
