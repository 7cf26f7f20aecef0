#include "StrangerStation.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <utility>

#include "MtpChannel.h"
#include "PairConversation.h"
#include "PairAuthInfo.h"
#include "ProtocolHead.h"
#include "ZoChainBaseManager.h"
#include "zochain_fwk.h"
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

// The pause before a look again at what is not there yet (a link's lease, a port that listens): it
// doubles from a millisecond up to most, so that what comes soon is seen at once and a long wait costs
// few looks.
class Backoff {
  public:
    explicit Backoff(std::chrono::milliseconds most) : most_(most) {}
    void Pause() {
        std::this_thread::sleep_for(pause_);
        pause_ = std::min(pause_ * 2, most_);
    }

  private:
    std::chrono::milliseconds most_;
    std::chrono::milliseconds pause_{1};
};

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

// A connection to the pairing port, tried until until; INVALID_SOCKET when none came.
// The channel made on s, with its time-out, and the protocol head agreed on it, as both ends of a
// pairing connection begin.
bool AgreeHead(MtpChannel& channel, SOCKET s, int timeoutMs) {
    channel.Create(s);
    channel.SetSocketTimeOut(timeoutMs);
    int32_t version = 0;
    return ProtocolHead().VerifyProtocol(&channel, version) == ProtocolHead::VERIFY_OK;
}

SOCKET ConnectToPairing(std::chrono::steady_clock::time_point until) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(10688);
    inet_pton(AF_INET, "192.168.137.1", &to.sin_addr);
    for (Backoff again(std::chrono::milliseconds(20));; again.Pause()) {
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0)
            return s;
        closesocket(s);
        if (std::chrono::steady_clock::now() > until)
            return INVALID_SOCKET;
    }
}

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
    for (Backoff again(std::chrono::milliseconds(20));
         !(link = platform::air::CurrentLink()) || !link->leased; again.Pause()) {
        if (std::chrono::steady_clock::now() > until)
            return "";
    }
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(10688);
    inet_pton(AF_INET, "192.168.137.1", &to.sin_addr);
    SOCKET s = INVALID_SOCKET;
    for (Backoff again(std::chrono::milliseconds(50));; again.Pause()) {
        s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0)
            break;
        closesocket(s);
        if (std::chrono::steady_clock::now() > until)
            return "";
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

namespace {

std::atomic<bool> g_silentStop{false};
std::atomic<int> g_silentOpened{0};
std::vector<std::thread> g_silent;
std::mutex g_silentLock;
std::set<SOCKET> g_silentOpen;

void StopSilentConnections() {
    g_silentStop = true;
    {
        // A read or a connect in a keeper's thread ends with its socket.
        std::lock_guard<std::mutex> lock(g_silentLock);
        for (SOCKET s : g_silentOpen)
            closesocket(s);
        g_silentOpen.clear();
    }
    for (std::thread& keeper : g_silent)
        keeper.join();
    g_silent.clear();
    g_silentStop = false;
}

} // namespace

void Leave() {
    StopSilentConnections();
    if (g_held != INVALID_SOCKET)
        closesocket(g_held);
    g_held = INVALID_SOCKET;
    platform::air::Leave();
}

bool Join(const std::string& machine, const std::string& air, const std::string& network, int limitMs) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    platform::Machine::Use(machine);
    platform::air::Use(air);
    if (platform::air::Join(network, "WPA2PSK", "AES", PasswordOf(network)) != platform::air::JoinError::None)
        return false;
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    std::optional<platform::air::Link> link;
    for (Backoff again(std::chrono::milliseconds(20));
         !(link = platform::air::CurrentLink()) || !link->leased; again.Pause()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
    }
    return true;
}

std::vector<uint64_t> GuessPins(int forMs, bool& paired, size_t most) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point start = Clock::now(), until = start + std::chrono::milliseconds(forMs);
    std::vector<uint64_t> answered;
    paired = false;
    unsigned guess = 0;
    while (Clock::now() < until && answered.size() < most) {
        SOCKET s = ConnectToPairing(until);
        if (s == INVALID_SOCKET)
            break;
        MtpChannel channel;
        // Long enough to wait out the new PC's longest pause in the connection queue.
        if (!AgreeHead(channel, s, 60000))
            continue;
        while (Clock::now() < until && answered.size() < most) {
            // Six characters like a PIN, but never one the new PC draws (those are digits only): a
            // lucky guess would pair and end a case about once in a million guesses.
            char pin[8];
            std::snprintf(pin, sizeof(pin), "s%05u", (guess++ * 7919u) % 100000u);
            PairAuthInfo attempt;
            attempt.pinCode = pin;
            if (attempt.RunClientAuthentication(&channel) == 0) {
                paired = true;
                return {};
            }
            // The verdict of this run's check against the new PC's share: the guess was answered. (A
            // run that met no share, such as one told that the new PC pauses, leaves no such verdict,
            // whatever an earlier run's status says.)
            if (ZoChainBaseManager::GetInstance().errorCode != ZOCHAIN_ERR_CONFIRMATION)
                break;
            answered.push_back(static_cast<uint64_t>(
                std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count()));
        }
    }
    return answered;
}

int SendMalformed(int most) {
    SOCKET s = ConnectToPairing(std::chrono::steady_clock::now() + std::chrono::seconds(60));
    if (s == INVALID_SOCKET)
        return 0;
    MtpChannel channel;
    if (!AgreeHead(channel, s, 10000))
        return 0;
    static const char MALFORMED[] = "{}";
    for (int sent = 0; sent < most; ++sent) {
        if (channel.Write(MALFORMED, sizeof(MALFORMED)) != 0)
            return sent;
        // What the new PC says back, until the next message is due or the connection ends.
        auto due = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        channel.SetSocketTimeOut(200);
        while (std::chrono::steady_clock::now() < due) {
            char buffer[256];
            int got = channel.Read(buffer, sizeof(buffer), 0);
            if (got == 0 || (got < 0 && !channel.LastReadTimedOut()))
                return sent + 1;
        }
    }
    return most;
}

int HoldSilently(int connections, int limitMs, const std::function<bool()>& enough) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    int dropped = 0;
    for (int i = 0; i < connections && !(enough && enough()); ++i) {
        SOCKET s = ConnectToPairing(until);
        if (s == INVALID_SOCKET)
            break;
        MtpChannel channel; // closes the connection as it goes
        const bool answered = AgreeHead(channel, s, 60000);
        // Silent until the new PC lets the connection go (or the time is up).
        channel.SetSocketTimeOut(200);
        while (answered && std::chrono::steady_clock::now() < until) {
            char byte = 0;
            int got = channel.Read(&byte, 1, 0);
            if (got == 0 || (got < 0 && !channel.LastReadTimedOut())) {
                ++dropped;
                break;
            }
        }
    }
    return dropped;
}

bool KeepSilentConnections(int connections, int limitMs, Opening opening, bool renew) {
    g_silentOpened = 0;
    for (int i = 0; i < connections; ++i)
        g_silent.emplace_back([opening, renew] {
            sockaddr_in to{};
            to.sin_family = AF_INET;
            to.sin_port = htons(10688);
            inet_pton(AF_INET, "192.168.137.1", &to.sin_addr);
            for (bool held = false; (renew || !held) && !g_silentStop;) {
                // Known before it connects, so that Leave can end a connect the new PC's full queue
                // holds back.
                SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
                {
                    std::lock_guard<std::mutex> lock(g_silentLock);
                    if (g_silentStop) {
                        closesocket(s);
                        return;
                    }
                    g_silentOpen.insert(s);
                }
                if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
                    // Counted once per keeper: a renewed connection is the same one kept.
                    if (!std::exchange(held, true))
                        ++g_silentOpened;
                    // The head with its zero byte and the version, unasked, as a PC opens; then
                    // whatever the new PC says is read and left unanswered, until it lets the connection
                    // go.
                    if (opening != Opening::Silent) {
                        std::string head(ProtocolHead::PROTOCOL_HEAD,
                                         std::strlen(ProtocolHead::PROTOCOL_HEAD) + 1);
                        uint32_t version = static_cast<uint32_t>(ProtocolHead::PROTOCOL_VERSION);
                        if (opening == Opening::OlderVersion)
                            version -= 1;
                        if (opening == Opening::NewerVersionThenSilent)
                            version += 1;
                        if (opening == Opening::WrongHead)
                            head[head.size() - 2] = 'X';
                        for (int shift = 24; shift >= 0; shift -= 8)
                            head.push_back(static_cast<char>((version >> shift) & 0xFF));
                        send(s, head.data(), static_cast<int>(head.size()), 0);
                    }
                    char buffer[256];
                    while (recv(s, buffer, sizeof(buffer), 0) > 0) {
                    }
                } else {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                {
                    std::lock_guard<std::mutex> lock(g_silentLock);
                    g_silentOpen.erase(s);
                }
                // Leave may have closed it already: handles are never reused, so this closes no other.
                closesocket(s);
            }
        });
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
    for (Backoff again(std::chrono::milliseconds(20)); g_silentOpened < connections; again.Pause()) {
        if (std::chrono::steady_clock::now() > until)
            return false;
    }
    return true;
}

bool BeginAnAttemptAndHold(int limitMs) {
    SOCKET s = ConnectToPairing(std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs));
    if (s == INVALID_SOCKET)
        return false;
    MtpChannel channel;
    if (!AgreeHead(channel, s, limitMs))
        return false;
    // The first byte of an authentication message, whose rest never comes.
    if (channel.Write("{", 1) != 0)
        return false;
    if (g_held != INVALID_SOCKET)
        closesocket(g_held);
    g_held = channel.Release();
    return g_held != INVALID_SOCKET;
}

namespace {

std::atomic<SOCKET> g_newPcListening{INVALID_SOCKET};
std::atomic<int> g_answered{0};
std::thread g_newPc;
std::string g_newPcNetwork;

} // namespace

bool AnswerAsANewPc(const std::string& machine, const std::string& air, const std::string& network,
                    uint64_t pauseMs) {
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    platform::Machine::Use(machine);
    platform::air::Use(air);
    platform::air::NetworkSettings settings;
    settings.ssid = network;
    settings.passphrase = PasswordOf(network);
    if (platform::air::Publish(settings) != 0)
        return false;
    g_newPcNetwork = network;
    SOCKET listening = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(10688);
    at.sin_addr.s_addr = htonl(INADDR_ANY);
    if (bind(listening, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || listen(listening, 4) != 0) {
        closesocket(listening);
        return false;
    }
    g_newPcListening = listening;
    g_newPc = std::thread([listening, pauseMs] {
        for (int answered = 0;;) {
            SOCKET s = accept(listening, nullptr, nullptr);
            if (s == INVALID_SOCKET)
                return;
            MtpChannel channel;
            if (!AgreeHead(channel, s, 60000))
                continue;
            // The PIN it checks against is never one that the test types.
            PairAuthInfo attempt;
            attempt.pinCode = "000000";
            if (attempt.RunServerAuthentication(&channel) == 0)
                continue;
            pair_conversation::AttemptNotice notice;
            notice.ended = answered > 0;
            notice.retryAfterMs = pauseMs;
            std::string text = pair_conversation::BuildAttemptNotice(notice);
            channel.Write(text.data(), static_cast<int>(text.size()));
            g_answered = ++answered;
        }
    });
    return true;
}

int AttemptsAnswered() {
    return g_answered.load();
}

void StopAnswering() {
    SOCKET listening = g_newPcListening.exchange(INVALID_SOCKET);
    if (listening != INVALID_SOCKET)
        closesocket(listening);
    if (g_newPc.joinable())
        g_newPc.join();
    if (!g_newPcNetwork.empty())
        platform::air::Withdraw(g_newPcNetwork);
    g_newPcNetwork.clear();
}

} // namespace stranger
