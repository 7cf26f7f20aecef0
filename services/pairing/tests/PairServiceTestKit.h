// What the pair services' tests share: a way into the services' protected steps, the host's
// callback recorded, stand-in Wi-Fi pair services that speak plain sockets on 192.168.137.1:10688
// (the new PC's listens and accepts, the old PC's connects), and a mailbox through which the two
// processes of a test hand each other texts (a name, a PIN).
#pragma once

#include <gtest/gtest.h>

// JSON before the socket headers, whose accept macro its parser would meet.
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "ConnectMgrImp.h"
#include "ConnectTestKit.h"
#include "IPairListener.h"
#include "PhysicalConnectMgrImp.h"
#include "PairCallBack.h"
#include "TandemClientPairService.h"
#include "TandemServerPairService.h"
#include "WifiClientPairService.h"
#include "WifiServerPairService.h"
#include "platform/air.h"
#include "platform/testing.h"
#include "winsock2.h"

// Reaches the services' protected steps, as a friend of both.
struct PairServiceProbe {
    // A pairing start of an earlier request still reads the listener it began with: it ends first.
    static void Bind(TandemServerPairService& s, Tandem::IPairListener& l) {
        s.JoinPairStarts(true);
        s.InitIPairListenerServer(l);
    }
    static void Bind(TandemClientPairService& s, Tandem::IPairListener& l) { s.InitIPairListenerServer(l); }
    // The listeners the services bind on their own, again in place of a case's: a later case of the
    // process that pairs for real needs them.
    static void BindProductListeners() {
        Bind(TandemServerPairService::GetInstance(), *Tandem::WifiServerPairService::GetInstance());
        if (Tandem::WifiClientPairService* client = Tandem::WifiClientPairService::GetInstance())
            Bind(TandemClientPairService::GetInstance(), *client);
    }
    static std::string CreatRandNum(int count) {
        return TandemServerPairService::GetInstance().CreatRandNum(count);
    }
    static void GetSsidAndPwd(const std::string& name, std::string& ssid, std::string& password) {
        TandemClientPairService::GetInstance().GetSsidAndPwd(name, ssid, password);
    }
    static void ReBuildConnection() { TandemClientPairService::GetInstance().ReBuildConnection(); }
    // What a new pairing of the new PC forgets: a peer of another version told of in an earlier one.
    static void NewPairing() { TandemServerPairService::GetInstance().otherVersionTold_ = false; }
    // What a new conversation of the old PC forgets: a second network asked for in an earlier one.
    static void NewConversation() { TandemClientPairService::GetInstance().secondNetworkFlag_ = false; }
    static bool PinWait() { return TandemClientPairService::GetInstance().ZochainClientAuthentication(); }
    // Spends the new PC's PIN attempts but the last `left` of them, as failures long past would have.
    static void SpendPinAttempts(int left) {
        PinAttempts& attempts = TandemServerPairService::GetInstance().attempts_;
        while (attempts.Failures() < PinAttempts::MOST_ATTEMPTS - left)
            attempts.Failed();
    }
};

namespace pair_test {

using namespace std::chrono_literals;

constexpr const char* HOSTED = "192.168.137.1";
constexpr const char* STATION = "192.168.137.40";
constexpr u_short PAIR_PORT = 10688;
constexpr const char* OLD_PC_MAC = "A0-B1-C2-D3-E4-F5";

inline bool WaitUntil(const std::function<bool()>& done, std::chrono::milliseconds bound = 60s) {
    auto end = std::chrono::steady_clock::now() + bound;
    while (!done()) {
        if (std::chrono::steady_clock::now() > end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

inline int LoggedCount(const std::wstring& text) {
    int count = 0;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        if (line.find(text) != std::wstring::npos)
            ++count;
    return count;
}

inline bool IsDigits(const std::string& text, size_t length) {
    if (text.size() != length)
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// The codes the host got, in order, with their texts.
struct HostCode {
    long code;
    std::string text;
};

class HostCodes {
  public:
    static HostCodes& Instance() {
        static HostCodes codes;
        return codes;
    }
    static void Record(long code, std::string text) {
        HostCodes& me = Instance();
        std::function<void(long)> hook;
        {
            std::lock_guard<std::mutex> lock(me.mutex_);
            me.codes_.push_back(HostCode{code, text});
            hook = me.hook_;
        }
        if (hook)
            hook(code);
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.clear();
        hook_ = nullptr;
    }
    // Runs on the raising thread, before the code is counted as seen by waiters.
    void SetHook(std::function<void(long)> hook) {
        std::lock_guard<std::mutex> lock(mutex_);
        hook_ = std::move(hook);
    }
    std::vector<HostCode> All() {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_;
    }
    std::vector<long> Codes() {
        std::vector<long> out;
        for (const auto& c : All())
            out.push_back(c.code);
        return out;
    }
    int Count(long code) {
        int n = 0;
        for (const auto& c : All())
            n += c.code == code ? 1 : 0;
        return n;
    }
    bool WaitFor(long code, int count = 1, std::chrono::milliseconds bound = 60s) {
        return WaitUntil([&] { return Count(code) >= count; }, bound);
    }
    // The text of the n-th (0-based) report of code.
    std::string Text(long code, int n = 0) {
        for (const auto& c : All())
            if (c.code == code && n-- == 0)
                return c.text;
        return "";
    }

  private:
    std::mutex mutex_;
    std::vector<HostCode> codes_;
    std::function<void(long)> hook_;
};

inline void HostCallback(int32_t code, const char* text) {
    HostCodes::Record(code, text);
}

inline sockaddr_in PairAddress() {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(PAIR_PORT);
    inet_pton(AF_INET, HOSTED, &a.sin_addr);
    return a;
}

// The new PC's stand-in Wi-Fi pair service: listens on the pairing port, hands each accepted
// connection to the pair service, and listens again after -79.
class TestServerListener : public Tandem::IPairListener {
  public:
    static TestServerListener& Instance() {
        static TestServerListener listener;
        return listener;
    }
    void Reset() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (listen_ != INVALID_SOCKET)
            closesocket(listen_);
        listen_ = INVALID_SOCKET;
        closed_ = false;
        accepts_ = 0;
        results_.clear();
    }
    void StartPair() override {
        if (!Listen())
            return;
        for (;;) {
            uint64_t s = Accept();
            if (s == INVALID_SOCKET)
                return;
            std::string mac = OLD_PC_MAC;
            int result = PairProcCb(s, Tandem::PAIR_TYPE_WIFI, mac);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                results_.push_back(result);
            }
            if (result != -79)
                return;
        }
    }
    void ClosePair() override {
        std::lock_guard<std::mutex> lock(mutex_);
        closed_ = true;
        if (listen_ != INVALID_SOCKET)
            closesocket(listen_);
        listen_ = INVALID_SOCKET;
    }
    void ResetPair(uint64_t& socket) override { socket = Accept(); }
    bool TakeConnection(uint64_t& socket, uint64_t boundMs) override {
        socket = INVALID_SOCKET;
        SOCKET l;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_ || listen_ == INVALID_SOCKET)
                return false;
            l = listen_;
        }
        fd_set waiting;
        FD_ZERO(&waiting);
        FD_SET(l, &waiting);
        timeval bound{static_cast<long>(boundMs / 1000), static_cast<long>(boundMs % 1000) * 1000};
        if (select(0, &waiting, nullptr, nullptr, &bound) <= 0)
            return false;
        ++accepts_;
        socket = accept(l, nullptr, nullptr);
        return socket != INVALID_SOCKET;
    }
    bool TakesWithABound() const override { return true; }
    bool StillPairing() override {
        std::lock_guard<std::mutex> lock(mutex_);
        return !closed_;
    }

    int Accepts() { return accepts_.load(); }
    std::vector<int> Results() {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }

  private:
    bool Listen() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (closed_)
            return false;
        if (listen_ != INVALID_SOCKET)
            return true;
        SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
        sockaddr_in at = PairAddress();
        if (bind(s, reinterpret_cast<sockaddr*>(&at), sizeof(at)) != 0 || listen(s, SOMAXCONN) != 0) {
            closesocket(s);
            return false;
        }
        listen_ = s;
        return true;
    }
    uint64_t Accept() {
        SOCKET l;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            if (closed_ || listen_ == INVALID_SOCKET)
                return INVALID_SOCKET;
            l = listen_;
        }
        ++accepts_;
        SOCKET s = accept(l, nullptr, nullptr);
        return s;
    }

    std::mutex mutex_;
    SOCKET listen_ = INVALID_SOCKET;
    bool closed_ = false;
    std::atomic<int> accepts_{0};
    std::vector<int> results_;
};

// The old PC's stand-in Wi-Fi pair service: connects to the pairing port (again on ResetPair) and
// hands the connection to the pair service.
class TestClientListener : public Tandem::IPairListener {
  public:
    static TestClientListener& Instance() {
        static TestClientListener listener;
        return listener;
    }
    void Reset() {
        closed_ = false;
        connects_ = 0;
        std::lock_guard<std::mutex> lock(mutex_);
        results_.clear();
        last_ = INVALID_SOCKET;
    }
    void StartPair() override {
        uint64_t s = Connect();
        if (s == INVALID_SOCKET)
            return;
        std::string mac = OLD_PC_MAC;
        int result = PairProcCb(s, Tandem::PAIR_TYPE_WIFI, mac);
        std::lock_guard<std::mutex> lock(mutex_);
        results_.push_back(result);
    }
    void ClosePair() override { closed_ = true; }
    void ResetPair(uint64_t& socket) override { socket = Connect(); }

    int Connects() { return connects_.load(); }
    std::vector<int> Results() {
        std::lock_guard<std::mutex> lock(mutex_);
        return results_;
    }
    // The connection last handed over (the channel owns it; tests only shut it down).
    SOCKET Last() {
        std::lock_guard<std::mutex> lock(mutex_);
        return last_;
    }

  private:
    uint64_t Connect() {
        for (int i = 0; i < 600 && !closed_; ++i) {
            SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
            sockaddr_in to = PairAddress();
            if (connect(s, reinterpret_cast<sockaddr*>(&to), sizeof(to)) == 0) {
                ++connects_;
                std::lock_guard<std::mutex> lock(mutex_);
                last_ = s;
                return s;
            }
            closesocket(s);
            std::this_thread::sleep_for(50ms);
        }
        return INVALID_SOCKET;
    }

    std::mutex mutex_;
    std::atomic<bool> closed_{false};
    std::atomic<int> connects_{0};
    std::vector<int> results_;
    SOCKET last_ = INVALID_SOCKET;
};

// Texts the two processes of a test hand each other: one file per key in a shared folder.
class Mailbox {
  public:
    explicit Mailbox(std::filesystem::path root) : root_(std::move(root)) {
        std::filesystem::create_directories(root_);
    }
    void Put(const std::string& key, const std::string& value) {
        auto tmp = root_ / (key + ".tmp");
        {
            std::ofstream out(tmp, std::ios::binary);
            out << value;
        }
        std::filesystem::rename(tmp, root_ / key);
    }
    std::optional<std::string> Get(const std::string& key, std::chrono::milliseconds bound = 60s) {
        std::string value;
        bool found = WaitUntil(
            [&] {
                std::ifstream in(root_ / key, std::ios::binary);
                if (!in)
                    return false;
                std::stringstream text;
                text << in.rdbuf();
                value = text.str();
                return true;
            },
            bound);
        if (!found)
            return std::nullopt;
        return value;
    }
    const std::filesystem::path& Root() const { return root_; }

  private:
    std::filesystem::path root_;
};

// Writes the protocol head and a version, as a peer of another version would, and reads the answers.
inline void SpeakOtherVersion(SOCKET s, int32_t version) {
    const char head[] = "QuarionRelocra";
    send(s, head, sizeof(head), 0);
    char answer[sizeof(head)];
    recv(s, answer, sizeof(answer), MSG_WAITALL);
    uint32_t be = htonl(static_cast<uint32_t>(version));
    send(s, reinterpret_cast<const char*>(&be), 4, 0);
    char peer[4];
    recv(s, peer, sizeof(peer), MSG_WAITALL);
}

} // namespace pair_test
