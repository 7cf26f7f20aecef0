#include "TandemServerPairService.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <thread>
#include <vector>

#include "BaseCipher.h"
#include "Chassislink.h"
#include "ConnectMgrImp.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "MtpChannel.h"
#include "PairAuthInfo.h"
#include "PairChannelSlot.h"
#include "PairConversation.h"
#include "PairDevicesManager.h"
#include "PairLobby.h"
#include "PinAttempts.h"
#include "ProtocolHead.h"
#include "ServicesLog.h"
#include "WifiServerPairService.h"
#include "ZoChainBaseManager.h"
#include "platform/clock.h"
#include "synchapi.h"
#include "threadpoollegacyapiset.h"

using pair_conversation::AttemptNotice;
using pair_conversation::DrawDigits;
using pair_conversation::FirstNetworkPasswordSuffix;
using pair_conversation::FrameRead;
using pair_conversation::IsAbility5G;
using pair_conversation::IsReply;
using pair_conversation::ONE_CHAR_FRAME_LENGTH;
using pair_conversation::PEER_SILENCE_MS;
using pair_conversation::ReadFrame;
using services_log::Log;

namespace {

constexpr const char* NETWORK_PREFIX = "Tessary-";
constexpr size_t MODEL_MAX = 18;
constexpr int HEAD_TIME_OUT_MS = 10000;
constexpr DWORD PIN_RENEWAL_MS = 300000;
constexpr DWORD AUTH_FAILED_PAUSE_MS = 200;
using Tandem::PAIR_PROC_REFUSED;
// PairProc's result when the attempts of the pairing are spent: not a refused head, after which the
// Wi-Fi pair service would listen again, but the end of the pairing.
constexpr int PAIRING_SPENT = 0;

// The characters a model name may hold besides ASCII letters and digits, set up once.
const std::string& ModelExtraCharacters() {
    static const std::string extra = "-_. ~";
    return extra;
}
const bool g_modelSetReady = !ModelExtraCharacters().empty();

bool IsAsciiAlnum(unsigned char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool PassesModelCheck(const std::string& text) {
    (void)g_modelSetReady;
    return std::all_of(text.begin(), text.end(), [](char c) {
        return IsAsciiAlnum(static_cast<unsigned char>(c)) ||
               ModelExtraCharacters().find(c) != std::string::npos;
    });
}

std::string Plaintext(const std::vector<uint8_t>& bytes, int length) {
    return std::string(bytes.begin(), bytes.begin() + length);
}

// The service once a pairing has been asked for: the services' stop has nothing to end before.
std::atomic<TandemServerPairService*> g_pairRequested{nullptr};

} // namespace

// The PIN's renewal, which counts only the time in which this PC takes attempts. It is held from the
// start of a pause until the next attempt has been answered: the PIN shown when a pause begins is the
// one the old PC's user is told to type meanwhile, and it must still be the PIN when that attempt
// comes.
class PinRenewalClock {
  public:
    explicit PinRenewalClock(HANDLE queue) : queue_(queue) {}
    ~PinRenewalClock() { Hold(); }
    PinRenewalClock(const PinRenewalClock&) = delete;
    PinRenewalClock& operator=(const PinRenewalClock&) = delete;

    // Counts on from what was left; nothing when it already counts. False when no timer could be made.
    bool Run() {
        locking::MutexLock lock(lock_);
        if (timer_)
            return true;
        armedAt_ = platform::clock::NowMs();
        if (!queue_ ||
            !CreateTimerQueueTimer(&timer_, queue_, &PinRenewalClock::Fired, this,
                                   static_cast<DWORD>(leftMs_), PIN_RENEWAL_MS, WT_EXECUTEDEFAULT)) {
            timer_ = nullptr;
            return false;
        }
        return true;
    }
    // Stops counting and keeps what is left; a renewal under way has ended when this returns.
    void Hold() {
        HANDLE timer = nullptr;
        {
            locking::MutexLock lock(lock_);
            std::swap(timer, timer_);
        }
        if (!timer)
            return;
        DeleteTimerQueueTimer(queue_, timer, INVALID_HANDLE_VALUE);
        locking::MutexLock lock(lock_);
        const uint64_t counted = platform::clock::NowMs() - armedAt_;
        leftMs_ = counted >= leftMs_ ? 0 : leftMs_ - counted;
    }
    // A new PIN was drawn: it gets the whole period.
    void Restart() {
        bool running = false;
        {
            locking::MutexLock lock(lock_);
            running = timer_ != nullptr;
        }
        Hold();
        {
            locking::MutexLock lock(lock_);
            leftMs_ = PIN_RENEWAL_MS;
        }
        if (running)
            Run();
    }

  private:
    static void CALLBACK Fired(PVOID self, BOOLEAN) {
        auto* clock = static_cast<PinRenewalClock*>(self);
        TandemServerPairService::GetInstance().ResetPin();
        locking::MutexLock lock(clock->lock_);
        // The next renewal is a whole period after this one.
        clock->armedAt_ = platform::clock::NowMs();
        clock->leftMs_ = PIN_RENEWAL_MS;
    }

    const HANDLE queue_;
    locking::Mutex lock_;
    HANDLE timer_ GUARDED_BY(lock_) = nullptr;
    uint64_t leftMs_ GUARDED_BY(lock_) = PIN_RENEWAL_MS;
    uint64_t armedAt_ GUARDED_BY(lock_) = 0;
};

TandemServerPairService& TandemServerPairService::GetInstance() {
    static TandemServerPairService instance;
    return instance;
}

TandemServerPairService::TandemServerPairService() {
    InitPair();
}

TandemServerPairService::~TandemServerPairService() {
    // A process that never stopped the services: the pairing starts end while what they use lives.
    g_pairRequested.store(nullptr);
    JoinPairStarts(true);
}

void TandemServerPairService::StopPairing() {
    TandemServerPairService* service = g_pairRequested.load();
    if (service == nullptr)
        return;
    if (service->pairListener_)
        service->pairListener_->StopPair();
    service->JoinPairStarts(true);
}

void TandemServerPairService::JoinPairStarts(bool all) {
    std::vector<PairStart> joining;
    {
        locking::MutexLock lock(pairStartsLock_);
        auto split = all ? pairStarts_.begin()
                         : std::partition(pairStarts_.begin(), pairStarts_.end(),
                                          [](const PairStart& start) { return !start.returned->load(); });
        std::move(split, pairStarts_.end(), std::back_inserter(joining));
        pairStarts_.erase(split, pairStarts_.end());
    }
    if (all) {
        bool waiting = std::any_of(joining.begin(), joining.end(),
                                   [](const PairStart& start) { return !start.returned->load(); });
        // Only a start that still runs needs its listener to stop it.
        if (waiting && pairListener_)
            pairListener_->StopPair();
    }
    for (PairStart& start : joining)
        start.thread.join();
}

void TandemServerPairService::InitPair() {
    Log(LOG_LEVEL_PROGRESS, L"SupportDevice Start BtPairService.", L"TandemServerPairService::InitPair");
    InitIPairListenerServer(*Tandem::WifiServerPairService::GetInstance());
}

void TandemServerPairService::InitIPairListenerServer(Tandem::IPairListener& listener) {
    pairListener_ = &listener;
    listener.pairProcCb = [this](uint64_t& socket, Tandem::PairType type, std::string& mac) {
        return PairProc(socket, type, mac);
    };
    listener.rebuildNetProcCb = [this] { RequestSecondDataConnect(); };
    listener.destroySocketCb = [this] { DestorySocket(); };
}

void TandemServerPairService::RegisterServerPairCallback(PairCallBack callback) {
    callback_.Register(callback);
}

void TandemServerPairService::Report(long code, const std::string& text) {
    callback_.Raise(code, text);
}

void TandemServerPairService::RequestDataConnect(std::string& ssid, std::string& pin) {
    Log(LOG_LEVEL_PROGRESS, L"RequestDataConnect start", L"TandemServerPairService::RequestDataConnect");
    std::wstring model;
    GetSystemModel(model);
    std::string encoded = UrlEncode(DE::WStringToAnsi(model));
    std::string digits = CreatRandNum(4);
    std::string pinCode = CreatRandNum(6);
    // Without its digits the network would have a guessable name and password and the PIN would be
    // empty: nothing is built.
    if (digits.size() != 4 || pinCode.size() != 6) {
        Log(LOG_LEVEL_ERROR, L"RequestDataConnect random digits failed, no network built",
            L"TandemServerPairService::RequestDataConnect");
        ssid.clear();
        pin.clear();
        return;
    }
    std::string name = NETWORK_PREFIX + encoded.substr(0, std::min(encoded.size(), MODEL_MAX)) + "-" + digits;

    SoftAPInfo info;
    info.ssid = name;
    info.passphrase = digits + FirstNetworkPasswordSuffix();
    info.use5G = false;
    // Opened before anything of it runs: a close that comes at once is not undone by a StartPair that
    // starts later.
    if (pairListener_)
        pairListener_->OpenPair();
    PairDevicesManager& record = PairDevicesManager::GetInstance();
    record.UpdatePairDevice([&](DeviceSummary& summary) { summary.pinCode = pinCode; });
    record.SaveHotSpotInfo(info);
    record.SetBuildStage(BUILD_STAGE_LOW_WIFI);
    // A new pairing, with a new PIN: a new budget of attempts.
    attempts_.Reset();
    pinsDrawn_ = 1;
    otherVersionTold_ = false;

    // Only queued here (the build runs on the connection layer's queue): queued before the call
    // returns, a close that follows queues its tear-down behind the build.
    connectCreator_.ConnectByType(1);
    ssid = name;
    pin = pinCode;
    g_pairRequested.store(this);
    JoinPairStarts(false);
    auto returned = std::make_shared<std::atomic<bool>>(false);
    std::thread start([this, returned] {
        StartPair();
        returned->store(true);
    });
    locking::MutexLock lock(pairStartsLock_);
    pairStarts_.push_back(PairStart{std::move(start), std::move(returned)});
}

void TandemServerPairService::StartPair() {
    if (pairListener_)
        pairListener_->StartPair();
}

void TandemServerPairService::ClosePair() {
    if (pairListener_)
        pairListener_->ClosePair();
}

void TandemServerPairService::GetSystemModel(std::wstring& model) {
    // Passing the full access word keeps the registry's default view.
    constexpr DWORD DEFAULT_VIEW = 0xF003F;
    std::wstring value;
    if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE,
                               L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\OEMInformation", L"Model",
                               value, DEFAULT_VIEW) &&
        !value.empty() && value.size() <= MODEL_MAX && PassesModelCheck(DE::WStringToAnsi(value))) {
        model = value;
        return;
    }
    value.clear();
    if (DE::Registry::GetValue(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\BIOS", L"SystemFamily",
                               value, DEFAULT_VIEW) &&
        !value.empty() && PassesModelCheck(DE::WStringToAnsi(value))) {
        model = value;
        return;
    }
    SmBiosHelper* smbios = SmBiosHelper::GetInstance();
    model = smbios ? smbios->GetSysFamily() : std::wstring();
}

std::string TandemServerPairService::UrlEncode(const std::string& text) {
    std::string out;
    for (char c : text) {
        unsigned char byte = static_cast<unsigned char>(c);
        if (IsAsciiAlnum(byte) || c == '-' || c == '_' || c == '.' || c == '~' || c == ' ') {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(static_cast<char>(ToHex(byte >> 4)));
            out.push_back(static_cast<char>(ToHex(byte & 0x0F)));
        }
    }
    return out;
}

unsigned char TandemServerPairService::ToHex(unsigned char value) {
    return static_cast<unsigned char>(value > 9 ? value + 55 : value + 48);
}

std::string TandemServerPairService::CreatRandNum(int count) {
    std::string digits;
    if (!DrawDigits(count, digits))
        Log(LOG_LEVEL_ERROR, L"CryptGenRandom failed", L"TandemServerPairService::CreatRandNum");
    return digits;
}

std::shared_ptr<MtpChannel> TandemServerPairService::Channel() {
    return channel_.Get();
}

void TandemServerPairService::CloseLink() {
    if (std::shared_ptr<MtpChannel> channel = Channel())
        channel->CloseSocket();
}

int TandemServerPairService::PairProc(uint64_t& socket, Tandem::PairType, std::string& peerMac) {
    if (attempts_.Spent()) {
        // The pairing ended with its attempts: nobody is heard any more, and the listening ends.
        channel_.Close(socket);
        return PAIRING_SPENT;
    }
    sendCount_ = 0;
    replyFlag_ = false;
    closed_ = false;
    linkGone_ = false;
    replyLinkGone_ = false;
    readerBusy_ = false;
    repliesOver_ = false;

    // The first connection's head is agreed in the lobby with the connections that follow it: no
    // opening, silent, refused or unanswered, holds the others or ends the pairing.
    WaitCreatePairChannel(socket);
    if (!ZochainServerAuthentication()) {
        if (attempts_.Spent()) {
            channel_.Close(socket);
            return PAIRING_SPENT;
        }
        return EndConversation(socket);
    }
    // The PC that proved the PIN is the one of the connection it proved it on, which a re-accept may
    // have brought since the head: the record names that one.
    SavePairDevice(peerMac);
    DeviceSummary proven;
    PairDevicesManager::GetInstance().GetPairDevice(proven);
    Log(LOG_LEVEL_PROGRESS,
        L"PIN proven by " + DE::AnsiToWString(proven.peerIp) + L" " + DE::AnsiToWString(proven.peerId),
        L"TandemServerPairService::PairProc");
    AbilityAndPwdInteractive();
    if (linkGone_)
        return EndConversation(socket);
    DestroyCurrentNetWork();
    return 0;
}

int TandemServerPairService::WaitCreatePairChannel(uint64_t& socket) {
    return channel_.Open(socket, PAIR_PROC_REFUSED);
}

bool TandemServerPairService::CreatePairChannel(uint64_t& socket) {
    return channel_.Create(socket);
}

void TandemServerPairService::HandleProtocolNotMatch(uint64_t& socket, int result) {
    Log(LOG_LEVEL_ERROR, L"Protocol is not match, verifyProtocolResult: " + std::to_wstring(result),
        L"TandemServerPairService::HandleProtocolNotMatch");
    channel_.Close(socket);
    if (result != ProtocolHead::VERIFY_OK)
        Report(result);
}

int TandemServerPairService::EndConversation(uint64_t& socket) {
    HandleProtocolNotMatch(socket, ProtocolHead::VERIFY_OK);
    return PAIR_PROC_REFUSED;
}

void TandemServerPairService::SavePairDevice(std::string& peerMac) {
    pair_conversation::RecordPaired(peerMac, true);
}

bool TandemServerPairService::ZochainServerAuthentication() {
    Log(LOG_LEVEL_PROGRESS, L"Zochain start", L"TandemServerPairService::ZochainServerAuthentication");
    HANDLE queue = CreateTimerQueue();
    bool authenticated = false;
    {
        // The PIN is renewed while this PC waits for a PC to prove it: an attempt is bounded by the
        // peer's silence and a silent peer is dropped, so the renewal runs across the attempts, but
        // never through a pause.
        PinRenewalClock renewal(queue);
        if (!renewal.Run())
            Log(LOG_LEVEL_ERROR, L"CreateTimerQueueTimer fail",
                L"TandemServerPairService::ZochainServerAuthentication");
        authenticated = TakeAttempts(renewal);
    }
    if (queue)
        DeleteTimerQueueEx(queue, INVALID_HANDLE_VALUE);
    Log(LOG_LEVEL_PROGRESS, L"Zochain end", L"TandemServerPairService::ZochainServerAuthentication");
    return authenticated;
}

bool TandemServerPairService::TakeAttempts(PinRenewalClock& renewal) {
    // The conversation's connection waits with any others: the attempt goes to the first PC that
    // sends its PIN, so a station's silent connections do not keep the old PC waiting in turn.
    PairLobby lobby(
        *pairListener_,
        [this] {
            if (!closed_ && pairListener_->StillPairing())
                return false;
            closed_ = true;
            return true;
        },
        [this] { Report(PAIR_EVENT_PROTOCOL_VERIFIED); });
    lobby.AddOpening(channel_.Release());
    for (;;) {
        const PairLobby::Taken next = lobby.Next();
        if (next.pick == PairLobby::Pick::Closed) {
            Log(LOG_LEVEL_PROGRESS, L"no next connection comes, pairing closed",
                L"TandemServerPairService::TakeAttempts");
            closed_ = true;
            return false;
        }
        if (next.pick == PairLobby::Pick::Refused) {
            // A PC of another version (told so on its connection), or a station: that connection only.
            // The host hears it once, and the old PC may still come.
            if (!otherVersionTold_.exchange(true))
                Report(PAIR_EVENT_PROTOCOL_MISMATCH);
            continue;
        }
        std::shared_ptr<MtpChannel> channel;
        bool tried = false;
        if (next.pick == PairLobby::Pick::Silent) {
            closesocket(next.socket);
        } else {
            const AttemptEnd end = TryPin(next.socket, channel, tried);
            if (end == AttemptEnd::Proven)
                return true;
            if (end == AttemptEnd::Closed)
                return false;
        }
        if (!CountFailedAttempt(lobby, renewal, channel, tried))
            return false;
    }
}

TandemServerPairService::AttemptEnd
TandemServerPairService::TryPin(SOCKET socket, std::shared_ptr<MtpChannel>& channel, bool& tried) {
    // The PC that speaks is the one the control channel lets on and the pair record names
    // while it tries its PIN.
    channel_.Adopt(socket, L"TandemServerPairService::TakeAttempts");
    pairListener_->NamePeer(socket);
    channel = Channel();
    if (channel)
        channel->SetSocketTimeOut(PEER_SILENCE_MS);
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    Log(LOG_LEVEL_PROGRESS, L"PIN attempt taken from " + DE::AnsiToWString(summary.peerIp),
        L"TandemServerPairService::TakeAttempts");
    // The attempt runs on its own copy of the PIN, so the renewal timer can replace the
    // record's PIN while the attempt reads it.
    PairAuthInfo attempt;
    attempt.pinCode = summary.pinCode;
    {
        locking::MutexLock lock(authLock_);
        AuthRecord().pinCode = summary.pinCode;
    }
    int result = attempt.RunServerAuthentication(channel.get());
    if (result == 0) {
        locking::MutexLock lock(authLock_);
        AuthRecord().sessionKey = attempt.sessionKey;
        return AttemptEnd::Proven;
    }
    if (closed_ || !pairListener_->StillPairing()) {
        // The pairing was closed, which ended the attempt's connection: nothing is counted,
        // and no next connection comes.
        closed_ = true;
        return AttemptEnd::Closed;
    }
    tried = ZoChainBaseManager::GetInstance().messagesTaken > 0;
    return AttemptEnd::Failed;
}

bool TandemServerPairService::CountFailedAttempt(PairLobby& lobby, PinRenewalClock& renewal,
                                                 const std::shared_ptr<MtpChannel>& channel, bool tried) {
    if (!tried) {
        // Nothing came within the peer's minute, or the peer went without a word: a station that
        // holds a connection so costs an attempt as a wrong PIN does, or a silent stream of
        // connections would hold the pairing without meeting a pause. The peer, silent or gone,
        // is told nothing.
        Log(LOG_LEVEL_PROGRESS, L"the peer tried no PIN, counted as a failed attempt",
            L"TandemServerPairService::TakeAttempts");
    }
    // A PIN was tried, or a message that stands for one: the attempt counts against the budget,
    // whatever became of it, and the peer goes with its connection.
    Report(PAIR_EVENT_SERVER_AUTH_FAILED);
    PinAttempts::Verdict verdict = attempts_.Failed();
    // The renewal is held while the verdict is carried out; the attempt answered ends any hold of
    // an earlier pause.
    renewal.Hold();
    // The pause's end is set before anyone hears of the pause: the PC of this attempt, the PCs told
    // later, the user and the pause itself all count to the same end.
    const uint64_t until =
        platform::clock::NowMs() + (verdict.pauseMs > 0 ? verdict.pauseMs : AUTH_FAILED_PAUSE_MS);
    AttemptNotice notice;
    notice.ended = verdict.spent;
    notice.newPin = verdict.newPin;
    const uint64_t drawnBefore = pinsDrawn_;
    if (verdict.newPin) {
        ResetPin();
        renewal.Restart();
    }
    notice.pinNumber = pinsDrawn_;
    // A draw that failed leaves the PIN on display the one that counts.
    const bool drewPin = pinsDrawn_ != drawnBefore;
    if (channel) {
        if (tried) {
            // What is left of the pause as the notice goes: the old PC's end, counted from its
            // arrival, is not before this PC's.
            const uint64_t now = platform::clock::NowMs();
            notice.retryAfterMs = verdict.pauseMs > 0 && until > now ? until - now : 0;
            std::string text = BuildAttemptNotice(notice);
            channel->Write(text.data(), static_cast<int>(text.size()));
        }
        channel->CloseSocket();
    }
    if (verdict.spent) {
        Log(LOG_LEVEL_ERROR, L"PIN attempts spent, pairing ended: " + std::to_wstring(attempts_.Failures()),
            L"TandemServerPairService::TakeAttempts");
        Report(PAIR_EVENT_PIN_ATTEMPTS_SPENT, std::to_string(attempts_.Failures()));
        return false;
    }
    // The connections told of the pause, until their PCs' openings have been read.
    PausedComers told;
    TellLobby(lobby, verdict.pauseMs, until, drewPin, told);
    if (!PauseAttempts(until, verdict.pauseMs > 0, drewPin, told))
        return false;
    // After a pause the PIN stays until the next attempt has been answered.
    if (verdict.pauseMs == 0)
        renewal.Run();
    return true;
}

void TandemServerPairService::TellLobby(PairLobby& lobby, uint64_t pauseMs, uint64_t until, bool drewPin,
                                        PausedComers& told) {
    if (pauseMs > 0) {
        Log(LOG_LEVEL_PROGRESS, L"PIN attempts paused, ms: " + std::to_wstring(pauseMs),
            L"TandemServerPairService::TakeAttempts");
        Report(PAIR_EVENT_PIN_PAUSED, std::to_string((pauseMs + 999) / 1000));
        // The PCs waiting in the lobby take no attempt before the pause ends either: each hears
        // it now, and comes again then.
        size_t waiting = 0;
        lobby.TellEach([&](SOCKET socket, PairLobby::Stage opened) {
            TellPaused(socket, until, drewPin, opened, true, told);
            ++waiting;
        });
        Log(LOG_LEVEL_PROGRESS, L"waiting connections told of the pause: " + std::to_wstring(waiting),
            L"TandemServerPairService::TakeAttempts");
    } else if (drewPin) {
        // A new PIN with no pause: a PC waiting with its head agreed has shown its user the PIN
        // before this one, and what the user types there would be checked against a PIN never
        // shown. Each hears now that a new PIN is drawn (a pause of nothing) and comes again with it;
        // a PC still at its opening shows its user the new PIN.
        const uint64_t now = platform::clock::NowMs();
        size_t waiting = 0;
        lobby.TellEach(
            [&](SOCKET socket, PairLobby::Stage opened) {
                TellPaused(socket, now, true, opened, true, told);
                ++waiting;
            },
            true);
        if (waiting > 0)
            Log(LOG_LEVEL_PROGRESS, L"waiting connections told of the new PIN: " + std::to_wstring(waiting),
                L"TandemServerPairService::TakeAttempts");
    }
}

bool TandemServerPairService::PauseAttempts(uint64_t until, bool tellComers, bool newPin,
                                            PausedComers& told) {
    // In short steps, so that a pairing closed meanwhile ends the pause at once.
    constexpr uint64_t STEP_MS = 200;
    // The connections told and not yet through hold the pause's end back by a second at most, all of
    // them together.
    constexpr uint64_t LAST_LOOK_MS = 1000;
    // Counted, not logged one by one: a station may come again and again.
    uint64_t count = 0;
    for (uint64_t now = platform::clock::NowMs(); now < until; now = platform::clock::NowMs()) {
        if (pairListener_ && !pairListener_->StillPairing()) {
            closed_ = true;
            return false;
        }
        told.Look();
        const uint64_t stepEnd = now + std::min(until - now, STEP_MS);
        uint64_t comer = INVALID_SOCKET;
        if (tellComers && pairListener_ && pairListener_->TakeConnection(comer, stepEnd - now)) {
            // The comer costs the write of its notice: its opening is read with the others', and no
            // comer waits behind another's.
            TellPaused(static_cast<SOCKET>(comer), until, newPin, PairLobby::Stage::Head, false, told);
            ++count;
            continue;
        }
        now = platform::clock::NowMs();
        if (now < stepEnd)
            Sleep(static_cast<DWORD>(stepEnd - now));
    }
    told.Finish(LAST_LOOK_MS);
    if (count > 0)
        Log(LOG_LEVEL_PROGRESS, L"connections told of the pause: " + std::to_wstring(count),
            L"TandemServerPairService::PauseAttempts");
    return !closed_;
}

void TandemServerPairService::TellPaused(SOCKET socket, uint64_t until, bool newPin, PairLobby::Stage opened,
                                         bool stageSent, PausedComers& told) {
    if (opened == PairLobby::Stage::Answer) {
        // A PC of a newer version that has not yet accepted this one's: it would not read a notice.
        closesocket(socket);
        return;
    }
    MtpChannel channel;
    if (channel.Create(socket) != 0) {
        closesocket(socket);
        return;
    }
    const uint64_t now = platform::clock::NowMs();
    AttemptNotice notice;
    notice.paused = true;
    notice.retryAfterMs = until > now ? until - now : 0;
    notice.newPin = newPin;
    notice.pinNumber = pinsDrawn_;
    // What of the head and the version this PC has not sent yet, as the head check sends them, with
    // the notice right behind them in the same write: a PC that agrees the head finds the notice
    // waiting, and a PC started during the pause hears it before it asks its user for the PIN.
    const size_t headLength = std::strlen(ProtocolHead::PROTOCOL_HEAD) + 1;
    std::string text;
    if (opened == PairLobby::Stage::Head && !stageSent)
        text.assign(ProtocolHead::PROTOCOL_HEAD, headLength);
    const uint32_t version = static_cast<uint32_t>(ProtocolHead::PROTOCOL_VERSION);
    if (opened != PairLobby::Stage::Agreed && !(opened == PairLobby::Stage::Version && stageSent))
        for (int shift = 24; shift >= 0; shift -= 8)
            text.push_back(static_cast<char>((version >> shift) & 0xFF));
    text += BuildAttemptNotice(notice);
    // A few dozen bytes on a new connection, which its buffer takes at once: the write waits for no
    // peer.
    channel.Write(text.data(), static_cast<int>(text.size()));
    // The peer's own head and version are read before the close: a close with them unread would
    // reset the connection under the notice.
    const size_t unread = (opened == PairLobby::Stage::Head ? headLength : 0) +
                          (opened != PairLobby::Stage::Agreed ? sizeof(version) : 0);
    const uint64_t left = until > now ? until - now : 0;
    told.Keep(channel.Release(), unread,
              now + std::min<uint64_t>(HEAD_TIME_OUT_MS, std::max<uint64_t>(1000, left)));
}

void TandemServerPairService::ResetPin() {
    std::string pin = CreatRandNum(6);
    if (pin.size() != 6) {
        // The PIN on display stays the one that counts.
        Log(LOG_LEVEL_ERROR, L"ResetPin draw failed, the PIN stays", L"TandemServerPairService::ResetPin");
        return;
    }
    PairDevicesManager::GetInstance().UpdatePairDevice(
        [&](DeviceSummary& summary) { summary.pinCode = pin; });
    ++pinsDrawn_;
    Report(PAIR_EVENT_PIN_RESET, pin);
    {
        locking::MutexLock lock(authLock_);
        AuthRecord().pinCode = pin;
    }
    ZoChainBaseManager::GetInstance().SetPinCode(pin);
}

void TandemServerPairService::AbilityAndPwdInteractive() {
    Log(LOG_LEVEL_PROGRESS, L"AbilityAndPwdInteractive start",
        L"TandemServerPairService::AbilityAndPwdInteractive");
    PairDevicesManager& record = PairDevicesManager::GetInstance();
    SoftAPInfo info;
    record.GetHotSpotInfo(info);
    std::string password = CreatRandNum(PWD_RANDOM_LEN);
    if (static_cast<int>(password.size()) != PWD_RANDOM_LEN) {
        Log(LOG_LEVEL_ERROR, L"AbilityAndPwdInteractive password draw failed",
            L"TandemServerPairService::AbilityAndPwdInteractive");
        return;
    }
    info.passphrase = password;
    record.SaveHotSpotInfo(info);
    std::string plain = info.ssid + password;
    std::vector<uint8_t> in(plain.begin(), plain.end());
    std::vector<uint8_t> frame(plain.size() + BaseCipher::GetExtraLength());
    int ret = BaseCipher::GetInstance().Encrypt(BaseCipher::Direction::NewToOld, in, 0,
                                                static_cast<int>(in.size()), frame, 0);
    std::fill(in.begin(), in.end(), 0);
    std::fill(plain.begin(), plain.end(), '\0');
    if (ret <= 0) {
        Log(LOG_LEVEL_ERROR, L"AbilityAndPwdInteractive Encrypt fail, ret = " + std::to_wstring(ret),
            L"TandemServerPairService::AbilityAndPwdInteractive");
        return;
    }
    HandleRevData();
    if (linkGone_ || closed_)
        return;
    if (std::shared_ptr<MtpChannel> channel = Channel())
        channel->SetSocketTimeOut(PEER_SILENCE_MS);
    HandleReplyResultThread(reinterpret_cast<char*>(frame.data()), ret);
    repliesOver_ = true;
}

void TandemServerPairService::HandleRevData() {
    std::vector<char> buffer(ONE_CHAR_FRAME_LENGTH);
    int failedReads = 0;
    // The PC that proved the PIN sends its ability at once and again every 100 ms: one that sends
    // nothing, or nothing that opens, for as long as a peer may be silent is gone.
    const uint64_t deadline = platform::clock::NowMs() + PEER_SILENCE_MS;
    for (;;) {
        std::shared_ptr<MtpChannel> channel = Channel();
        if (!channel)
            return;
        std::fill(buffer.begin(), buffer.end(), 0);
        int got = 0;
        FrameRead read = FrameRead::Gone;
        uint64_t now = platform::clock::NowMs();
        if (now < deadline) {
            channel->SetSocketTimeOut(static_cast<int>(deadline - now));
            read = ReadFrame(*channel, buffer.data(), ONE_CHAR_FRAME_LENGTH, got);
        }
        if (read != FrameRead::Whole) {
            Log(LOG_LEVEL_ERROR, L"HandleRevData, the link is gone",
                L"TandemServerPairService::HandleRevData");
            linkGone_ = true;
            return;
        }
        if (ParseRevData(buffer.data(), ONE_CHAR_FRAME_LENGTH))
            return;
        ++failedReads;
        Log(LOG_LEVEL_PROGRESS, L"HandleRevData, read count : " + std::to_wstring(failedReads),
            L"TandemServerPairService::HandleRevData");
    }
}

bool TandemServerPairService::ParseRevData(char* data, int length) {
    if (!data || length <= BaseCipher::GetExtraLength()) {
        Log(LOG_LEVEL_ERROR, L"ParseRevData fail, memcpy decryptKey fail.",
            L"TandemServerPairService::ParseRevData");
        return false;
    }
    std::vector<uint8_t> in(data, data + length);
    std::vector<uint8_t> out(static_cast<size_t>(length - BaseCipher::GetExtraLength()));
    int ret = BaseCipher::GetInstance().Decrypt(BaseCipher::Direction::OldToNew, in, 0, length, out, 0);
    if (ret <= 0) {
        Log(LOG_LEVEL_ERROR, L"ParseRevData fail, decrypt fail.", L"TandemServerPairService::ParseRevData");
        return false;
    }
    std::string plain = Plaintext(out, ret);
    bool is5G = IsAbility5G(plain);
    Log(LOG_LEVEL_PROGRESS, L"ParseRevData Begin, client is5G: " + DE::AnsiToWString(plain),
        L"TandemServerPairService::ParseRevData");
    Log(LOG_LEVEL_PROGRESS, L"ParseRevData Begin, peerWifi5GAbility: " + std::to_wstring(is5G ? 1 : 0),
        L"TandemServerPairService::ParseRevData");
    PairDevicesManager& record = PairDevicesManager::GetInstance();
    record.UpdatePairDevice([&](DeviceSummary& summary) { summary.peerSupport5G = is5G; });
    SoftAPInfo info;
    record.GetHotSpotInfo(info);
    info.use5G = is5G;
    record.SaveHotSpotInfo(info);
    Log(LOG_LEVEL_PROGRESS, L"ParseRevData Finish", L"TandemServerPairService::ParseRevData");
    return true;
}

void TandemServerPairService::HandleReplyResultThread(char* frame, int length) {
    while (sendCount_ < DATA_SENDED_FAILED_MAX_TIMES) {
        std::shared_ptr<MtpChannel> channel = Channel();
        if (!channel)
            return;
        channel->Write(frame, length);
        // A reader still waiting for its frame keeps its turn: two readers would split one frame.
        bool idle = false;
        if (readerBusy_.compare_exchange_strong(idle, true))
            std::thread([this, channel] { ReplyReader(channel); }).detach();
        if (replyFlag_) {
            Log(LOG_LEVEL_PROGRESS, L"reply result successed, times : " + std::to_wstring(sendCount_.load()),
                L"TandemServerPairService::HandleReplyResultThread");
            return;
        }
        if (replyLinkGone_) {
            Log(LOG_LEVEL_PROGRESS, L"reply link gone, times : " + std::to_wstring(sendCount_.load()),
                L"TandemServerPairService::HandleReplyResultThread");
            return;
        }
        Sleep(ONE_OF_TEN_SECOND);
        ++sendCount_;
    }
    Log(LOG_LEVEL_ERROR, L"send data failed, times : " + std::to_wstring(sendCount_.load()),
        L"TandemServerPairService::HandleReplyResultThread");
}

void TandemServerPairService::ReplyReader(std::shared_ptr<MtpChannel> channel) {
    std::vector<char> buffer(ONE_CHAR_FRAME_LENGTH, 0);
    // The old PC re-sends its ability until the credentials reach it, and each copy opens only once:
    // the copies that queued while this PC was slow come before the reply, which lies behind them. The
    // reader reads on past every frame that is not the reply, for as long as the sends wait for it.
    for (;;) {
        std::fill(buffer.begin(), buffer.end(), 0);
        int got = 0;
        FrameRead read = ReadFrame(*channel, buffer.data(), ONE_CHAR_FRAME_LENGTH, got);
        // Each wait is bounded by the channel's time-out; the reader waits again only while the sends
        // still wait for it.
        while (read == FrameRead::TimedOut && Channel() == channel && !repliesOver_)
            read = ReadFrame(*channel, buffer.data(), ONE_CHAR_FRAME_LENGTH, got);
        // A reader of an earlier conversation's channel, or one whose sends have ended, speaks for
        // nothing that runs now.
        bool current = Channel() == channel && !repliesOver_;
        if (read == FrameRead::TimedOut)
            break;
        if (read == FrameRead::Gone) {
            // The old PC may well hold the password and have left the first network already: the
            // sends stop, and the first network goes as it would after ten sends.
            if (current)
                replyLinkGone_ = true;
            break;
        }
        if (!current)
            break;
        if (IsReplyResultSuccessed(buffer.data(), ONE_CHAR_FRAME_LENGTH)) {
            replyFlag_ = true;
            break;
        }
    }
    if (Channel() == channel)
        readerBusy_ = false;
}

bool TandemServerPairService::IsReplyResultSuccessed(char* data, int length) {
    if (!data || length <= BaseCipher::GetExtraLength()) {
        Log(LOG_LEVEL_ERROR, L"IsReplyResultSuccessed fail, memcpy decryptKey fail.",
            L"TandemServerPairService::IsReplyResultSuccessed");
        return false;
    }
    std::vector<uint8_t> in(data, data + length);
    std::vector<uint8_t> out(static_cast<size_t>(length - BaseCipher::GetExtraLength()));
    int ret = BaseCipher::GetInstance().Decrypt(BaseCipher::Direction::OldToNew, in, 0, length, out, 0);
    if (ret <= 0) {
        Log(LOG_LEVEL_ERROR, L"IsReplyResultSuccessed fail, decrypt fail.",
            L"TandemServerPairService::IsReplyResultSuccessed");
        return false;
    }
    std::string plain = Plaintext(out, ret);
    if (plain.empty()) {
        Log(LOG_LEVEL_ERROR, L"IsReplyResultSuccessed result is empty.",
            L"TandemServerPairService::IsReplyResultSuccessed");
        return false;
    }
    return plain == replyText_ && IsReply(plain);
}

void TandemServerPairService::DestroyCurrentNetWork() {
    PairDevicesManager::GetInstance().SetBuildStage(BUILD_STAGE_DESTROY_LOW_WIFI);
    std::thread([] { Tandem::ConnectMgrImp::Instance().Disconnect(1); }).detach();
}

void TandemServerPairService::RequestSecondDataConnect() {
    Log(LOG_LEVEL_PROGRESS, L"Start Rebuild 5g net, data",
        L"TandemServerPairService::RequestSecondDataConnect");
    connectCreator_.ConnectByType(1);
}

void TandemServerPairService::DestorySocket() {
    std::shared_ptr<MtpChannel> channel = Channel();
    if (channel)
        channel->CloseSocket();
}
