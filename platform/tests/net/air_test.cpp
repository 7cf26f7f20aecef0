#include <fstream>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <set>
#include <unistd.h>

#include "two_machines.h"
#include "platform/air.h"
#include "platform/machine.h"
#include "winerror.h"

using namespace platform::air;
using platform::testing::MachineBuilder;
using platform::testing::TwoMachines;

namespace {

const Ipv4 HOSTED = *FromText("192.168.137.1");
const Ipv4 STATION = *FromText("192.168.137.23");

int Socket() {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    return fd;
}

sockaddr_in Addr(Ipv4 a, uint16_t port) {
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(a);
    sa.sin_port = htons(port);
    return sa;
}

} // namespace

TEST_F(TwoMachines, OwnershipDecidesWhoMayBind) {
    Switch(newPc_);
    ASSERT_EQ(AddAddress(HOSTED), 0);
    EXPECT_EQ(AddAddress(HOSTED), 0); // taking one's own address again is harmless
    EXPECT_TRUE(Owns(HOSTED));
    Ipv4 loop = 0;
    ASSERT_EQ(BindTarget(HOSTED, loop), 0);
    EXPECT_EQ(loop >> 24, 127u);
    EXPECT_NE(loop & 0xFFFF00u, 0u) << "the air's loopback is not 127.0.0.x";

    Switch(oldPc_);
    EXPECT_FALSE(Owns(HOSTED));
    EXPECT_EQ(AddAddress(HOSTED), WSAEADDRINUSE);
    Ipv4 ignored = 0;
    EXPECT_EQ(BindTarget(HOSTED, ignored), WSAEADDRNOTAVAIL);
    EXPECT_EQ(BindTarget(*FromText("10.1.2.3"), ignored), WSAEADDRNOTAVAIL);

    Switch(newPc_);
    EXPECT_TRUE(RemoveAddress(HOSTED));
    EXPECT_FALSE(RemoveAddress(HOSTED));
    Switch(oldPc_);
    ASSERT_EQ(AddAddress(HOSTED), 0);
    Ipv4 again = 0;
    ASSERT_EQ(BindTarget(HOSTED, again), 0);
    EXPECT_EQ(again, loop) << "an address keeps its loopback within the air";
}

// A real connection over the mapped addresses: the listener sees the client's virtual address once
// mapped back, because the client bound its own address before connecting.
TEST_F(TwoMachines, PeerSeesTheSourcesVirtualAddress) {
    Switch(newPc_);
    ASSERT_EQ(AddAddress(HOSTED), 0);
    Ipv4 listenAt = 0;
    ASSERT_EQ(BindTarget(HOSTED, listenAt), 0);
    int listener = Socket();
    sockaddr_in la = Addr(listenAt, 0);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&la), sizeof(la)), 0) << errno;
    ASSERT_EQ(::listen(listener, 4), 0);
    socklen_t len = sizeof(la);
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&la), &len);
    uint16_t port = ntohs(la.sin_port);

    Switch(oldPc_);
    ASSERT_EQ(AddAddress(STATION), 0);
    Route route;
    ASSERT_EQ(ConnectTarget(HOSTED, route), 0);
    EXPECT_EQ(route.destination, listenAt);
    int client = Socket();
    sockaddr_in src = Addr(route.source, 0), dst = Addr(route.destination, port);
    ASSERT_EQ(::bind(client, reinterpret_cast<sockaddr*>(&src), sizeof(src)), 0) << errno;
    ASSERT_EQ(::connect(client, reinterpret_cast<sockaddr*>(&dst), sizeof(dst)), 0) << errno;

    sockaddr_in peer{};
    len = sizeof(peer);
    int accepted = ::accept(listener, reinterpret_cast<sockaddr*>(&peer), &len);
    ASSERT_GE(accepted, 0);
    EXPECT_EQ(FromLoopback(ntohl(peer.sin_addr.s_addr)), STATION);
    sockaddr_in local{};
    len = sizeof(local);
    ::getsockname(accepted, reinterpret_cast<sockaddr*>(&local), &len);
    EXPECT_EQ(FromLoopback(ntohl(local.sin_addr.s_addr)), HOSTED);
    for (int fd : {accepted, client, listener})
        ::close(fd);
}

TEST_F(TwoMachines, RoutesAndTheirRefusals) {
    Switch(oldPc_);
    Route route;
    EXPECT_EQ(ConnectTarget(HOSTED, route), WSAENETUNREACH) << "a PC without an address is on no network";
    EXPECT_EQ(ConnectTarget(0, route), WSAEADDRNOTAVAIL);
    ASSERT_EQ(AddAddress(STATION), 0);
    EXPECT_EQ(ConnectTarget(HOSTED, route), WSAEHOSTUNREACH) << "nobody owns the hosted address yet";

    // A PC on two networks leaves from the address on the destination's network.
    const Ipv4 other = *FromText("192.168.49.7");
    ASSERT_EQ(AddAddress(other), 0);
    EXPECT_EQ(Addresses(), (std::vector<Ipv4>{STATION, other}));
    EXPECT_EQ(SourceFor(HOSTED), STATION);
    EXPECT_EQ(SourceFor(*FromText("10.0.0.1")), other);

    Switch(newPc_);
    ASSERT_EQ(AddAddress(HOSTED), 0);
    Switch(oldPc_);
    ASSERT_EQ(ConnectTarget(HOSTED, route), 0);
    EXPECT_EQ(FromLoopback(route.source), STATION);
    EXPECT_EQ(FromLoopback(route.destination), HOSTED);
}

// Each machine has its own 127.0.0.1; a wildcard bind takes the machine's newest address.
TEST_F(TwoMachines, LocalhostAndWildcardArePerMachine) {
    Switch(newPc_);
    Ipv4 newLocal = 0, newAny = 0;
    ASSERT_EQ(BindTarget(*FromText("127.0.0.1"), newLocal), 0);
    ASSERT_EQ(BindTarget(0, newAny), 0);
    EXPECT_EQ(newAny, newLocal);
    EXPECT_EQ(FromLoopback(newLocal), *FromText("127.0.0.1"));
    ASSERT_EQ(AddAddress(HOSTED), 0);
    ASSERT_EQ(BindTarget(0, newAny), 0);
    EXPECT_EQ(FromLoopback(newAny), HOSTED);

    Switch(oldPc_);
    Ipv4 oldLocal = 0;
    ASSERT_EQ(BindTarget(*FromText("127.0.0.1"), oldLocal), 0);
    EXPECT_NE(oldLocal, newLocal);
    Route route;
    ASSERT_EQ(ConnectTarget(*FromText("127.0.0.1"), route), 0);
    EXPECT_EQ(route.destination, oldLocal);
}

TEST(Air, SeparateAirsGetSeparateLoopbackNetworks) {
    std::vector<std::filesystem::path> airs;
    std::set<Ipv4> nets;
    platform::testing::ScopedCurrentMachine current;
    auto machine = MachineBuilder().Build();
    platform::Machine::Use(machine);
    for (int i = 0; i < 6; ++i) {
        airs.push_back(platform::testing::MakeTempDir("relocra-air"));
        Use(airs.back());
        ASSERT_EQ(AddAddress(HOSTED), 0);
        Ipv4 loop = 0;
        ASSERT_EQ(BindTarget(HOSTED, loop), 0);
        nets.insert(loop & 0xFFFFFF00u);
        Ipv4 again = 0;
        ASSERT_EQ(BindTarget(HOSTED, again), 0);
        EXPECT_EQ(again, loop);
    }
    EXPECT_EQ(nets.size(), airs.size());
    std::error_code ec;
    for (const auto& a : airs)
        std::filesystem::remove_all(a, ec);
    std::filesystem::remove_all(machine, ec);
    Use({});
}

TEST(Air, AddressTextAndErrorCodes) {
    EXPECT_EQ(FromText("192.168.137.1"), 0xC0A88901u);
    EXPECT_EQ(ToText(0xC0A88901u), "192.168.137.1");
    for (const char* bad :
         {"", "1.2.3", "1.2.3.4.5", "256.1.1.1", "a.b.c.d", "1.2.3.4 ", "1..2.3", "0001.2.3.4"})
        EXPECT_FALSE(FromText(bad)) << bad;

    struct Case {
        int posix;
        long windows;
    };
    for (auto c : {Case{ECONNREFUSED, WSAECONNREFUSED}, Case{EADDRNOTAVAIL, WSAEADDRNOTAVAIL},
                   Case{ECONNRESET, WSAECONNRESET}, Case{EPIPE, WSAECONNRESET},
                   Case{ECANCELED, ERROR_OPERATION_ABORTED}, Case{ETIMEDOUT, WSAETIMEDOUT},
                   Case{EMFILE, WSAEMFILE}, Case{ENOTCONN, WSAENOTCONN}})
        EXPECT_EQ(WinsockErrorFromErrno(c.posix), c.windows) << c.posix;
    EXPECT_EQ(std::error_code(WSAEADDRNOTAVAIL, WinsockCategory()).message(),
              "The requested address is not valid in its context.");
}

// Claims of airs that were removed without a word are cleared once they pile up, so a host that
// runs the tests again and again keeps finding free loopback networks.
TEST(Air, ClaimsOfRemovedAirsAreSweptAway) {
    auto registry = std::filesystem::temp_directory_path() / "relocra-airs";
    std::filesystem::create_directories(registry);
    // Planting under the registry's lock keeps other runs' sweeps from taking part of the plants.
    int registryLock = ::open((registry / ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    ASSERT_GE(registryLock, 0);
    ASSERT_EQ(::flock(registryLock, LOCK_EX), 0);
    std::vector<std::filesystem::path> planted;
    for (int x = 200; x < 203; ++x)
        for (int y = 0; y < 256; ++y) {
            auto claim = registry / (std::to_string(x) + "." + std::to_string(y));
            int fd = ::open(claim.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd < 0)
                continue; // a live air of another run holds it
            std::string gone = "/nonexistent/relocra-air-" + std::to_string(::getpid());
            ASSERT_EQ(::write(fd, gone.data(), gone.size()), static_cast<ssize_t>(gone.size()));
            ::close(fd);
            planted.push_back(claim);
        }
    ::close(registryLock);
    ASSERT_FALSE(planted.empty());

    platform::testing::ScopedCurrentMachine current;
    auto machine = MachineBuilder().Build();
    platform::Machine::Use(machine);
    auto airDir = platform::testing::MakeTempDir("relocra-air");
    Use(airDir);
    ASSERT_EQ(AddAddress(HOSTED), 0); // the first address claims the air's network
    // A slot swept here may be claimed again at once by a parallel run: only our stale claims count.
    const std::string gone = "/nonexistent/relocra-air-" + std::to_string(::getpid());
    size_t left = 0;
    for (const auto& p : planted) {
        std::ifstream in(p);
        std::string owner((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        left += owner == gone;
    }
    EXPECT_EQ(left, 0u);
    std::error_code ec;
    std::filesystem::remove_all(airDir, ec);
    std::filesystem::remove_all(machine, ec);
    Use({});
}
