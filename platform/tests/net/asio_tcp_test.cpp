#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "two_machines.h"
#include <asio/read.hpp>
#include <asio/write.hpp>

#include "platform/net.h"
#include "winerror.h"

namespace asio_tcp_test {

namespace {

using asio::ip::tcp;
namespace air = platform::air;

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.23";
const uint16_t PORT = 10689;

tcp::endpoint Virtual(const char* address, uint16_t port = PORT) {
    return {asio::ip::make_address_v4(address), port};
}

// The new PC listens on the hosted network's address; the old PC connects from its station address.
class AsioOverTheAir : public platform::testing::TwoMachines {
  protected:
    void SetUp() override {
        TwoMachines::SetUp();
        Switch(newPc_);
        ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
        acceptor_.open(tcp::v4());
        std::error_code error;
        platform::net::Bind(acceptor_, Virtual(HOSTED), error);
        ASSERT_FALSE(error) << error.message();
        acceptor_.listen();
        Switch(oldPc_);
        ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
    }

    // Connects the client and takes the connection at the listener.
    tcp::socket Accept(tcp::socket& client) {
        std::error_code error;
        platform::net::Connect(client, Virtual(HOSTED), error);
        EXPECT_FALSE(error) << error.message();
        return acceptor_.accept();
    }
    std::string PeerOf(const tcp::socket& socket) {
        std::error_code error;
        auto peer = platform::net::RemoteEndpoint(socket, error);
        EXPECT_FALSE(error) << error.message();
        return peer.address().to_string();
    }

    asio::io_context io_;
    tcp::acceptor acceptor_{io_};
};

TEST_F(AsioOverTheAir, EachEndSeesTheOthersVirtualAddress) {
    tcp::socket client(io_);
    tcp::socket accepted = Accept(client);
    EXPECT_EQ(PeerOf(accepted), STATION);
    std::error_code error;
    auto server = platform::net::RemoteEndpoint(client, error);
    EXPECT_EQ(server, Virtual(HOSTED)) << server;

    // Bytes really flow over the mapped connection.
    asio::write(client, asio::buffer("air", 3));
    char got[3] = {};
    asio::read(accepted, asio::buffer(got));
    EXPECT_EQ(std::string(got, 3), "air");
}

TEST_F(AsioOverTheAir, AReconnectLeavesFromTheAddressTheMachineHasNow) {
    tcp::socket client(io_);
    tcp::socket first = Accept(client);
    ASSERT_EQ(PeerOf(first), STATION);

    // The station moves to another address; the same socket object connects again.
    ASSERT_TRUE(air::RemoveAddress(*air::FromText(STATION)));
    ASSERT_EQ(air::AddAddress(*air::FromText("192.168.137.24")), 0);
    tcp::socket second = Accept(client);
    EXPECT_EQ(PeerOf(second), "192.168.137.24");
}

TEST_F(AsioOverTheAir, RefusalsAreWinsockCodes) {
    struct Case {
        const char* what;
        std::function<void(std::error_code&)> call;
        int code;
    };
    tcp::socket client(io_);
    tcp::acceptor other(io_, tcp::v4());
    for (const auto& c : std::vector<Case>{
             {"bind an address of another machine",
              [&](std::error_code& e) { platform::net::Bind(other, Virtual(HOSTED, 0), e); },
              WSAEADDRNOTAVAIL},
             {"connect to an address nobody owns",
              [&](std::error_code& e) { platform::net::Connect(client, Virtual("192.168.137.99"), e); },
              WSAEHOSTUNREACH},
             {"connect over IPv6",
              [&](std::error_code& e) {
                  platform::net::Connect(client, tcp::endpoint(asio::ip::address_v6::loopback(), PORT), e);
              },
              WSAEAFNOSUPPORT},
         }) {
        std::error_code error;
        c.call(error);
        EXPECT_EQ(error, std::error_code(c.code, air::WinsockCategory()))
            << c.what << ": " << error.message();
    }
    // Refused at the listener's port on the right host: the socket's own error.
    Switch(newPc_);
    acceptor_.close();
    Switch(oldPc_);
    std::error_code error;
    platform::net::Connect(client, Virtual(HOSTED), error);
    EXPECT_EQ(error, asio::error::connection_refused) << error.message();
}

} // namespace

} // namespace asio_tcp_test
