#include "TandemClientPairService.h"

#include <algorithm>
#include <new>
#include <thread>
#include <utility>

#include "BaseCipher.h"
#include "CommonAPI.h"
#include "ConnectMgrImp.h"
#include "MtpChannel.h"
#include "PairAuthInfo.h"
#include "PairChannelSlot.h"
#include "PairConversation.h"
#include "PairDevicesManager.h"
#include "PairLobby.h"
#include "ProtocolHead.h"
#include "RelocraDataReport.h"
#include "ServicesLog.h"
#include "WifiClientPairService.h"
#include "WifiNetworkService.h"
#include "ZoChainBaseManager.h"
#include "ZochainClientManager.h"
#include "platform/clock.h"
#include "synchapi.h"

using pair_conversation::ATTEMPT_MESSAGE_MS;
using pair_conversation::AttemptNotice;
using pair_conversation::FirstNetworkPassword;
using pair_conversation::FrameRead;
using pair_conversation::NoticeRead;
using pair_conversation::PEER_SILENCE_MS;
using pair_conversation::ReadFrame;
using pair_conversation::TakeCredentials;
using pair_conversation::TIME_OUTS_BEFORE_GONE;
using services_log::Log;

namespace {

constexpr int CLIENT_HEAD_TIME_OUT_MS = 10000;
// How long the old PC tries to agree the head with the new PC before it gives up: past the new PC's
// own bound for a peer that holds it (PEER_SILENCE_MS), with room for two more head checks, so that an
// old PC kept out by a station that held the new PC still gets its turn.
constexpr uint64_t HEAD_BOUND_MS = PEER_SILENCE_MS + 2 * CLIENT_HEAD_TIME_OUT_MS;
constexpr int FAILED_BEFORE_WARNING = 3;
constexpr DWORD ABILITY_RESEND_MS = 100;
constexpr DWORD WATCHDOG_INTERVAL_MS = 20000;
using Tandem::PAIR_PROC_REFUSED;
// How long the conversation waits for the reply to go out before leaving the first network.
constexpr DWORD REPLY_WAIT_MS = 1000;
// How long the old PC waits, after a wrong PIN, for the new PC's notice of when it takes the next
// attempt: the new PC sends it at once; one that sends none keeps the connection for the next attempt.
constexpr int NOTICE_WAIT_MS = 5000;
// How long the old PC looks, right after the head, for the notice of a new PC that pauses its
// attempts. The notice comes in the same write as the head's version, which this PC has just read, so
// it is here already: the look only takes what is there, and a new PC that takes attempts (and waits
// for this PC's first message, for as long as it lets a silent peer hold it) loses next to nothing.
constexpr int PAUSE_LOOK_MS = 50;
// How often the PIN prompt's wait looks for such a notice on the waiting connection.
constexpr uint64_t PROMPT_LOOK_MS = 200;
// How long the old PC waits for the new PC's answers to a PIN: the new PC checks one attempt at a time,
// each message of it bounded, and the attempts of the connections it holds ahead of this PC's, and the
// one under way, come first.
constexpr uint64_t PIN_ANSWER_BOUND_MS =
    (PairLobby::MOST + 1) * (ZoChainBaseManager::MAX_RECV_MESSAGES * ATTEMPT_MESSAGE_MS + 1000);
// A new PC free to take the attempt answers at once: an answer later than this waits behind another.
constexpr uint64_t ANSWER_LATE_MS = 3000;

// Seals a short text under the session key: the frame, or empty with the cipher's result in ret.
std::vector<uint8_t> Seal(const std::string& plain, int& ret) {
    std::vector<uint8_t> in(plain.begin(), plain.end());
    std::vector<uint8_t> frame(plain.size() + BaseCipher::GetExtraLength());
    ret = BaseCipher::GetInstance().Encrypt(BaseCipher::Direction::OldToNew, in, 0,
                                            static_cast<int>(in.size()), frame, 0);
    if (ret <= 0)
        frame.clear();
    else
        frame.resize(static_cast<size_t>(ret));
    return frame;
}

std::atomic<bool> g_watchdogRunning{false};

} // namespace

TandemClientPairService& TandemClientPairService::GetInstance() {
    static TandemClientPairService instance;
    return instance;
}

TandemClientPairService::TandemClientPairService() {
    InitPair();
}

TandemClientPairService::~TandemClientPairService() = default;

void TandemClientPairService::InitPair() {
    Log(LOG_LEVEL_PROGRESS, L"SupportDevice Start BtPairService.", L"TandemClientPairService::InitPair");
    if (Tandem::WifiClientPairService* service = Tandem::WifiClientPairService::GetInstance())
        InitIPairListenerServer(*service);
    if (!pinEvent_) {
        pinEvent_ = CreateEventW(nullptr, FALSE, FALSE, nullptr);
        if (!pinEvent_)
            Log(LOG_LEVEL_ERROR, L"zochainStartPair CreateEvent fail.", L"TandemClientPairService::InitPair");
    }
}

void TandemClientPairService::InitIPairListenerServer(Tandem::IPairListener& listener) {
    wifiClientPairListenerServer = &listener;
    listener.pairProcCb = [this](uint64_t& socket, Tandem::PairType type, std::string& mac) {
        return PairProc(socket, type, mac);
    };
    listener.rebuildNetProcCb = [this] { ReBuildConnection(); };
}

void TandemClientPairService::RegisterClientPairCallback(PairCallBack callback) {
    callback_.Register(callback);
}

void TandemClientPairService::Report(long code, const std::string& text) {
    callback_.Raise(code, text);
}

void TandemClientPairService::ScanDevices(std::vector<std::string>& names) {
    names.clear();
    if (auto* wlan = WifiConnectManage::WifiNetworkService::GetInstance())
        wlan->ScanTargetWifi(names);
}

void TandemClientPairService::GetSsidAndPwd(const std::string& name, std::string& ssid,
                                            std::string& password) {
    ssid = name;
    password = FirstNetworkPassword(name);
}

void TandemClientPairService::StartPair(std::string& name) {
    std::string ssid, password;
    GetSsidAndPwd(name, ssid, password);
    SoftAPInfo info;
    info.ssid = ssid;
    info.passphrase = password;
    info.use5G = false;
    PairDevicesManager& record = PairDevicesManager::GetInstance();
    record.SaveHotSpotInfo(info);
    record.UpdatePairDevice([&](DeviceSummary& summary) { summary.peerId = ssid; });
    record.SetConnectStage(CONNECT_STAGE_LOW_WIFI);
    std::thread([this] { connectCreator_.ConnectByType(4); }).detach();
    if (wifiClientPairListenerServer)
        wifiClientPairListenerServer->StartPair();
}

int TandemClientPairService::EnterPinCodeProc(std::string& pin) {
    PairDevicesManager::GetInstance().UpdatePairDevice(
        [&](DeviceSummary& summary) { summary.pinCode = pin; });
    if (pinEvent_)
        SetEvent(pinEvent_);
    return 0;
}

void TandemClientPairService::WakePinWait() {
    if (pinEvent_)
        SetEvent(pinEvent_);
}

std::shared_ptr<MtpChannel> TandemClientPairService::Channel() {
    return channel_.Get();
}

void TandemClientPairService::CloseLink() {
    if (std::shared_ptr<MtpChannel> channel = Channel())
        channel->CloseSocket();
}

// The opening (channel, head, verdict, record) runs as the new PC's PairProc does, kept in each: how
// a step's failure ends the conversation is each side's own (this side gives up on a silent peer).
int TandemClientPairService::PairProc(uint64_t& socket, Tandem::PairType, std::string& localMac) {
    ++conversation_;
    failedCount_ = 0;
    secondNetworkFlag_ = false;
    closed_ = false;
    linkGone_ = false;

    noAnswer_ = false;
    headAgreed_ = false;
    knownPin_ = 0;
    pinTyped_ = false;
    pinStale_ = false;
    ending_ = 0;
    WaitCreatePairChannel(socket);
    int verify = VerifyProtocolAndVersion(socket);
    if (noAnswer_)
        return GiveUp(socket);
    if (closed_)
        return EndConversation(socket);
    if (verify != ProtocolHead::VERIFY_OK) {
        HandleProtocolNotMatch(socket, verify);
        return PAIR_PROC_REFUSED;
    }
    Report(PAIR_EVENT_PROTOCOL_VERIFIED);
    headAgreed_ = true;
    SavePairDevice(localMac);
    if (!ZochainClientAuthentication()) {
        if (ending_ == 0 || closed_)
            return EndConversation(socket);
        // The PIN check ended on something other than a wrong PIN: the user hears what.
        EndConversation(socket);
        Report(ending_);
        return PAIR_PROC_REFUSED;
    }
    AbilityAndPwdInteractive();
    if (linkGone_) {
        EndConversation(socket);
        Report(PAIR_EVENT_CHANNEL_FAILED);
        RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_CHANNEL_FAILED);
        return PAIR_PROC_REFUSED;
    }
    PairDevicesManager::GetInstance().SetConnectStage(CONNECT_STAGE_LEAVE_LOW_WIFI);
    Tandem::ConnectMgrImp::Instance().Disconnect(4);
    HandleIpIncorrect();
    return 0;
}

int TandemClientPairService::WaitCreatePairChannel(uint64_t& socket) {
    return channel_.Open(socket, PAIR_PROC_REFUSED);
}

bool TandemClientPairService::CreatePairChannel(uint64_t& socket) {
    return channel_.Create(socket);
}

int TandemClientPairService::VerifyProtocolAndVersion(uint64_t&) {
    uint64_t deadline = platform::clock::NowMs() + HEAD_BOUND_MS;
    for (;;) {
        std::shared_ptr<MtpChannel> channel = Channel();
        // The old PC keeps this bound for the rest of the conversation.
        if (channel)
            channel->SetSocketTimeOut(CLIENT_HEAD_TIME_OUT_MS);
        ProtocolHead head;
        int32_t version = 0;
        int result = head.VerifyProtocol(channel.get(), version);
        if (result == ProtocolHead::VERIFY_OK) {
            uint64_t pauseMs = 0;
            bool unseenPin = false;
            if (!NewPcPauses(*channel, pauseMs, unseenPin))
                return result;
            // The new PC takes no attempt now: this PC waits for the pause's end and comes again. The
            // host hears it while it waits for the head; later, a typed PIN just waits, unless the pause
            // drew a PIN its user has not been told of: then it is not sent, and the host asks for the
            // new one once the head is agreed again.
            // Its end counts from the notice, before the host hears of it.
            const uint64_t pauseEnd = platform::clock::NowMs() + pauseMs;
            const std::string seconds = std::to_string((pauseMs + 999) / 1000);
            if (pinTyped_ && unseenPin) {
                pinTyped_ = false;
                pinStale_ = true;
                headAgreed_ = false;
                Report(PAIR_EVENT_NEW_PC_NEW_PIN, seconds);
            } else if (!headAgreed_) {
                Report(PAIR_EVENT_NEW_PC_PAUSED, seconds);
            }
            if (!WaitOutPause(pauseEnd))
                return ProtocolHead::VERIFY_IO_FAILED;
            deadline = platform::clock::NowMs() + HEAD_BOUND_MS;
            ReConnectSocket();
            if (closed_)
                return ProtocolHead::VERIFY_IO_FAILED;
            continue;
        }
        if (result != ProtocolHead::VERIFY_IO_FAILED)
            return result;
        if (platform::clock::NowMs() >= deadline) {
            Log(LOG_LEVEL_ERROR, L"the new PC did not agree the head within the bound",
                L"TandemClientPairService::VerifyProtocolAndVersion");
            noAnswer_ = true;
            return result;
        }
        ReConnectSocket();
        if (closed_)
            return result;
    }
}

bool TandemClientPairService::NewPcPauses(MtpChannel& channel, uint64_t& pauseMs, bool& unseenPin,
                                          NoticeRead* read) {
    // A new PC in a pause sends its notice in the same write as its head: it is here already, and the
    // short look costs a new PC that takes attempts next to nothing.
    AttemptNotice notice;
    NoticeRead heard = ReadAttemptNotice(channel, PAUSE_LOOK_MS, notice);
    channel.SetSocketTimeOut(CLIENT_HEAD_TIME_OUT_MS);
    if (read)
        *read = heard;
    if (heard != NoticeRead::Heard || !notice.paused)
        return false;
    if (notice.pauseBounded)
        Log(LOG_LEVEL_ERROR, L"the new PC asked for a pause past the longest, waited as the longest",
            L"TandemClientPairService::NewPcPauses");
    Log(LOG_LEVEL_PROGRESS,
        L"the new PC pauses its PIN attempts, ms: " + std::to_wstring(notice.retryAfterMs),
        L"TandemClientPairService::NewPcPauses");
    pauseMs = notice.retryAfterMs;
    // A new PC that numbers its PINs says which one the pause drew; one that does not is taken at its
    // word that the pause drew one.
    unseenPin = notice.newPin && (notice.pinNumber == 0 || notice.pinNumber != knownPin_);
    if (notice.newPin && notice.pinNumber > 0)
        knownPin_ = notice.pinNumber;
    return true;
}

bool TandemClientPairService::PausedMeanwhile(uint64_t& notBefore, bool& stale) {
    std::shared_ptr<MtpChannel> channel = Channel();
    if (!channel)
        return false;
    uint64_t pauseMs = 0;
    if (!NewPcPauses(*channel, pauseMs, stale))
        return false;
    // Its end counts from the notice, before the host hears of it.
    notBefore = platform::clock::NowMs() + pauseMs;
    if (stale) {
        // The user read the PIN before the new PC drew the one it checks after the pause: the host is
        // asked for the new one again once the head is agreed on the next connection.
        Log(LOG_LEVEL_PROGRESS, L"the pause drew a new PIN, the PIN typed is not sent",
            L"TandemClientPairService::PausedMeanwhile");
        headAgreed_ = false;
        Report(PAIR_EVENT_NEW_PC_NEW_PIN, std::to_string((pauseMs + 999) / 1000));
    } else {
        Report(PAIR_EVENT_NEW_PC_PAUSED, std::to_string((pauseMs + 999) / 1000));
    }
    channel->CloseSocket();
    return true;
}

bool TandemClientPairService::PausedAtThePrompt(uint64_t& notBefore, bool& watching) {
    std::shared_ptr<MtpChannel> channel = Channel();
    uint64_t pauseMs = 0;
    bool unseenPin = false;
    NoticeRead heard = NoticeRead::Closed;
    if (!channel || !NewPcPauses(*channel, pauseMs, unseenPin, &heard)) {
        // Nothing yet; or the new PC let the connection go (or said what is not a pause), which the
        // typed PIN finds out as before.
        watching = channel && heard == NoticeRead::Silent;
        return false;
    }
    watching = false;
    // Its end counts from the notice, before the host hears of it.
    notBefore = platform::clock::NowMs() + pauseMs;
    const std::string seconds = std::to_string((pauseMs + 999) / 1000);
    // The user hears it now, with the new PIN when the pause drew one: the PIN typed after this is the
    // one the user was told of.
    Log(LOG_LEVEL_PROGRESS, L"the new PC paused while the PIN prompt waited",
        L"TandemClientPairService::PausedAtThePrompt");
    Report(unseenPin ? PAIR_EVENT_NEW_PIN_AT_PROMPT : PAIR_EVENT_PAUSED_AT_PROMPT, seconds);
    channel->CloseSocket();
    return true;
}

bool TandemClientPairService::ComeAgainAtThePrompt() {
    ReConnectSocket();
    std::shared_ptr<MtpChannel> channel = Channel();
    if (closed_ || !channel)
        return false;
    channel->SetSocketTimeOut(CLIENT_HEAD_TIME_OUT_MS);
    ProtocolHead head;
    int32_t version = 0;
    if (head.VerifyProtocol(channel.get(), version) == ProtocolHead::VERIFY_OK)
        return true;
    // The PIN typed comes again as after a pause, with the head's whole bound.
    Log(LOG_LEVEL_PROGRESS, L"the head was not agreed again at the prompt",
        L"TandemClientPairService::ComeAgainAtThePrompt");
    channel->CloseSocket();
    return false;
}

bool TandemClientPairService::PausedInPlaceOfAnAnswer(uint64_t& notBefore, bool& stale) {
    AttemptNotice notice;
    if (!ParseAttemptNotice(ZoChainBaseManager::GetInstance().refusedText, notice) || !notice.paused)
        return false;
    if (notice.pauseBounded)
        Log(LOG_LEVEL_ERROR, L"the new PC asked for a pause past the longest, waited as the longest",
            L"TandemClientPairService::PausedInPlaceOfAnAnswer");
    Log(LOG_LEVEL_PROGRESS,
        L"the new PC paused before it checked the PIN, ms: " + std::to_wstring(notice.retryAfterMs),
        L"TandemClientPairService::PausedInPlaceOfAnAnswer");
    notBefore = platform::clock::NowMs() + notice.retryAfterMs;
    stale = notice.newPin && (notice.pinNumber == 0 || notice.pinNumber != knownPin_);
    if (notice.newPin && notice.pinNumber > 0)
        knownPin_ = notice.pinNumber;
    const std::string seconds = std::to_string((notice.retryAfterMs + 999) / 1000);
    if (stale) {
        headAgreed_ = false;
        Report(PAIR_EVENT_NEW_PC_NEW_PIN, seconds);
    } else {
        Report(PAIR_EVENT_NEW_PC_PAUSED, seconds);
    }
    if (std::shared_ptr<MtpChannel> channel = Channel())
        channel->CloseSocket();
    return true;
}

bool TandemClientPairService::WaitOutPause(uint64_t until) {
    if (std::shared_ptr<MtpChannel> channel = Channel())
        channel->CloseSocket();
    for (uint64_t now = platform::clock::NowMs(); now < until; now = platform::clock::NowMs()) {
        if (closed_ || PairDevicesManager::GetInstance().GetConnectStage() == CONNECT_STAGE_CLOSED) {
            closed_ = true;
            return false;
        }
        Sleep(static_cast<DWORD>(std::min<uint64_t>(until - now, 200)));
    }
    return !closed_;
}

void TandemClientPairService::ReConnectSocket() {
    if (!wifiClientPairListenerServer) {
        // No connection can come without the Wi-Fi pair service: the pairing cannot go on.
        Log(LOG_LEVEL_ERROR, L"wifiClientPairListenerServer is nullptr!",
            L"TandemClientPairService::ReConnectSocket");
        closed_ = true;
        return;
    }
    uint64_t connected = INVALID_SOCKET;
    wifiClientPairListenerServer->ResetPair(connected);
    if (connected == INVALID_SOCKET) {
        Log(LOG_LEVEL_PROGRESS, L"ResetPair gave no socket, pairing closed",
            L"TandemClientPairService::ReConnectSocket");
        closed_ = true;
        return;
    }
    channel_.Adopt(static_cast<SOCKET>(connected), L"TandemClientPairService::ReConnectSocket");
}

void TandemClientPairService::HandleProtocolNotMatch(uint64_t& socket, int result) {
    channel_.Close(socket);
    PairDevicesManager::GetInstance().SetConnectStage(CONNECT_STAGE_CLOSED);
    Tandem::ConnectMgrImp::Instance().Disconnect(4);
    if (result != ProtocolHead::VERIFY_OK)
        Report(result);
}

int TandemClientPairService::EndConversation(uint64_t& socket) {
    HandleProtocolNotMatch(socket, ProtocolHead::VERIFY_OK);
    return PAIR_PROC_REFUSED;
}

int TandemClientPairService::GiveUp(uint64_t& socket) {
    EndConversation(socket);
    Report(PAIR_EVENT_CHANNEL_FAILED);
    RelocraDataReport::GetInstance().ReportConnectError(PAIR_EVENT_CHANNEL_FAILED);
    return PAIR_PROC_REFUSED;
}

void TandemClientPairService::SavePairDevice(std::string& localMac) {
    pair_conversation::RecordPaired(localMac, false);
}

bool TandemClientPairService::ClosingSeen() {
    if (PairDevicesManager::GetInstance().GetConnectStage() != CONNECT_STAGE_CLOSED && !closed_)
        return false;
    closed_ = true;
    return true;
}

bool TandemClientPairService::AwaitTypedPin(PinRound& round) {
    round.stale = false;
    ResetEvent(pinEvent_);
    if (ClosingSeen())
        return false;
    // The new PC lets a connection that proves no PIN go after about as long: a PIN typed later
    // would go to a connection it no longer reads. Once it has closed the connection, the PIN
    // may come as late as its pause, and as long again after it.
    uint64_t asked = platform::clock::NowMs();
    uint64_t waitEnd = asked + PEER_SILENCE_MS + (round.notBefore > asked ? round.notBefore - asked : 0);
    // While the user is at the prompt, a pause the new PC says on the waiting connection is read
    // as it comes: what this PC says and waits counts from its arrival.
    bool watching = !round.reconnect;
    DWORD waited = WAIT_TIMEOUT;
    for (uint64_t now = asked; now < waitEnd; now = platform::clock::NowMs()) {
        const uint64_t step = watching ? std::min<uint64_t>(waitEnd - now, PROMPT_LOOK_MS) : waitEnd - now;
        waited = WaitForSingleObject(pinEvent_, static_cast<DWORD>(step));
        if (waited != WAIT_TIMEOUT)
            break;
        if (watching && PausedAtThePrompt(round.notBefore, watching)) {
            round.reconnect = true;
            waitEnd = std::max(waitEnd, round.notBefore + PEER_SILENCE_MS);
            // A new PIN with no pause: this PC comes again at once, so that what the new PC says
            // next (a pause, another PIN) is heard at the prompt too, and the PIN typed goes on a
            // connection that waits as long as the first.
            if (round.notBefore <= platform::clock::NowMs() && ComeAgainAtThePrompt()) {
                round.reconnect = false;
                watching = true;
                asked = platform::clock::NowMs();
                waitEnd = std::max(waitEnd, asked + PEER_SILENCE_MS);
            }
            if (closed_)
                break;
        }
    }
    if (waited == WAIT_TIMEOUT && !ClosingSeen()) {
        Log(LOG_LEVEL_ERROR, L"no PIN within the bound",
            L"TandemClientPairService::ZochainClientAuthentication");
        ending_ = PAIR_EVENT_PIN_TOO_LATE;
        return false;
    }
    if (waited != WAIT_OBJECT_0)
        return false;
    // A PIN that came past the bound (this PC slept, or was held) finds the connection gone.
    round.typedLate = !round.reconnect && platform::clock::NowMs() - asked >= PEER_SILENCE_MS;
    return true;
}

bool TandemClientPairService::ReachPeerForPin(PinRound& round) {
    if (ClosingSeen())
        return false;
    if (!round.reconnect && PausedMeanwhile(round.notBefore, round.stale)) {
        // The new PC paused its attempts while this PC waited for its user (another PC's wrong or
        // silent attempts): the typed PIN waits for the pause's end, on a new connection.
        round.reconnect = true;
    }
    if (!round.reconnect)
        return true;
    // The new PC takes no attempt before its pause ends: the PIN waits until then.
    for (uint64_t now = platform::clock::NowMs(); now < round.notBefore && !ClosingSeen();
         now = platform::clock::NowMs())
        Sleep(static_cast<DWORD>(std::min<uint64_t>(round.notBefore - now, 200)));
    if (ClosingSeen())
        return false;
    ReConnectSocket();
    if (closed_)
        return false;
    round.reconnect = false;
    // A new connection starts with the head, and a new PC that pauses again (another PC's wrong
    // PINs) says so there: the typed PIN waits for it.
    uint64_t unused = INVALID_SOCKET;
    pinTyped_ = !round.stale;
    int verify = VerifyProtocolAndVersion(unused);
    pinTyped_ = false;
    round.stale = pinStale_.exchange(false) || round.stale;
    if (ClosingSeen())
        return false;
    if (verify != ProtocolHead::VERIFY_OK) {
        ending_ = verify == ProtocolHead::VERIFY_IO_FAILED ? PAIR_EVENT_CHANNEL_FAILED : verify;
        return false;
    }
    return true;
}

bool TandemClientPairService::RunPinCheck(std::shared_ptr<MtpChannel>& channel) {
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    PairAuthInfo attempt;
    attempt.pinCode = summary.pinCode;
    {
        locking::MutexLock lock(authLock_);
        AuthRecord().pinCode = summary.pinCode;
    }
    channel = Channel();
    // The new PC checks one attempt at a time, each message of it bounded: this PC waits for its
    // answer as long as the attempts ahead of it may take, and says so once the answer is late.
    AnswerWait wait;
    wait.boundMs = PIN_ANSWER_BOUND_MS;
    wait.slowMs = ANSWER_LATE_MS;
    wait.onSlow = [this] {
        Log(LOG_LEVEL_PROGRESS, L"the PIN's answer is late, waiting behind another attempt",
            L"TandemClientPairService::ZochainClientAuthentication");
        Report(PAIR_EVENT_PIN_WAITS_ITS_TURN, std::to_string((PIN_ANSWER_BOUND_MS + 999) / 1000));
    };
    const int run = attempt.RunClientAuthentication(channel.get(), &wait);
    if (channel)
        channel->SetSocketTimeOut(CLIENT_HEAD_TIME_OUT_MS);
    if (run != 0)
        return false;
    locking::MutexLock lock(authLock_);
    AuthRecord().sessionKey = attempt.sessionKey;
    return true;
}

bool TandemClientPairService::HearCheckFailed(PinRound& round, const std::shared_ptr<MtpChannel>& channel) {
    if (closed_)
        return false;
    ZoChainBaseManager& manager = ZoChainBaseManager::GetInstance();
    if (manager.errorCode != ZOCHAIN_ERR_CONFIRMATION &&
        PausedInPlaceOfAnAnswer(round.notBefore, round.stale)) {
        // Another PC's attempt ahead of this one brought a pause: the PIN was not checked, and goes
        // again (or the new one is asked for) once the pause ends, on a new connection.
        round.reconnect = true;
        round.again = true;
        return true;
    }
    if (manager.errorCode != ZOCHAIN_ERR_CONFIRMATION) {
        // The PIN was not found wrong: the check itself failed, and the user hears why.
        Log(LOG_LEVEL_ERROR, L"RunStsClient fail, not on the PIN",
            L"TandemClientPairService::ZochainClientAuthentication");
        if (manager.linkLost || manager.sendFailed)
            ending_ = round.typedLate ? PAIR_EVENT_PIN_TOO_LATE : PAIR_EVENT_PIN_CHECK_DROPPED;
        else
            ending_ = PAIR_EVENT_PIN_ANSWER_MALFORMED;
        return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"RunStsClient fail", L"TandemClientPairService::ZochainClientAuthentication");
    return HearWrongPin(round, channel);
}

bool TandemClientPairService::HearWrongPin(PinRound& round, const std::shared_ptr<MtpChannel>& channel) {
    AttemptNotice notice;
    NoticeRead heard = channel ? ReadAttemptNotice(*channel, NOTICE_WAIT_MS, notice) : NoticeRead::Closed;
    if (heard == NoticeRead::Heard && notice.ended) {
        ending_ = PAIR_EVENT_NEW_PC_ENDED_PAIRING;
        return false;
    }
    ++failedCount_;
    // The new PC says whether the next attempt meets a new PIN; one that does not say draws one
    // after three failures.
    const bool newPin = heard == NoticeRead::Heard ? notice.newPin : failedCount_ == FAILED_BEFORE_WARNING;
    if (newPin)
        failedCount_ = 0;
    // The notice's pause is bounded by the longest of the schedule when it was read.
    const uint64_t pauseMs = heard == NoticeRead::Heard ? notice.retryAfterMs : 0;
    if (heard == NoticeRead::Heard && notice.pauseBounded)
        Log(LOG_LEVEL_ERROR, L"the new PC asked for a pause past the longest, waited as the longest",
            L"TandemClientPairService::ZochainClientAuthentication");
    round.notBefore = heard == NoticeRead::Heard ? platform::clock::NowMs() + pauseMs : 0;
    // The PIN the user is now told of: the one the notice says the next attempt meets.
    if (heard == NoticeRead::Heard && notice.pinNumber > 0)
        knownPin_ = notice.pinNumber;
    round.reconnect = heard != NoticeRead::Silent;
    if (round.reconnect && channel)
        channel->CloseSocket();
    // The wrong PIN, then what follows it; the pause comes last, even when there is none, so that
    // the host knows when it has heard all of it.
    Report(PAIR_EVENT_CLIENT_AUTH_FAILED);
    if (newPin)
        Report(PAIR_EVENT_AUTH_FAILED_3_TIMES);
    Report(PAIR_EVENT_NEW_PC_PAUSED, std::to_string((pauseMs + 999) / 1000) +
                                         (heard == NoticeRead::Heard && notice.pauseBounded ? "+" : ""));
    return true;
}

bool TandemClientPairService::ZochainClientAuthentication() {
    PinRound round;
    for (;;) {
        Log(LOG_LEVEL_PROGRESS, L"Zochian wait", L"TandemClientPairService::ZochainClientAuthentication");
        if (!pinEvent_) {
            Log(LOG_LEVEL_ERROR, L"no PIN event, the PIN cannot arrive",
                L"TandemClientPairService::ZochainClientAuthentication");
            return false;
        }
        round.typedLate = false;
        if (!std::exchange(round.again, false) && !AwaitTypedPin(round))
            return false;
        Log(LOG_LEVEL_PROGRESS, L"Zochian start", L"TandemClientPairService::ZochainClientAuthentication");
        if (!ReachPeerForPin(round))
            return false;
        if (round.stale) {
            // Nothing was checked, and no attempt spent: the new PIN is asked for on this connection, as
            // the first PIN was once the head was agreed.
            round.stale = false;
            headAgreed_ = true;
            Report(PAIR_EVENT_PROTOCOL_VERIFIED);
            continue;
        }
        std::shared_ptr<MtpChannel> channel;
        if (RunPinCheck(channel))
            break;
        if (!HearCheckFailed(round, channel))
            return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"Zochian end", L"TandemClientPairService::ZochainClientAuthentication");
    return true;
}

void TandemClientPairService::AbilityAndPwdInteractive() {
    Log(LOG_LEVEL_PROGRESS, L"AbilityAndPwdInteractive start",
        L"TandemClientPairService::AbilityAndPwdInteractive");
    DeviceSummary summary;
    PairDevicesManager::GetInstance().GetPairDevice(summary);
    int ret = 0;
    std::vector<uint8_t> frame = Seal(summary.support5G ? "1" : "0", ret);
    if (ret <= 0) {
        Log(LOG_LEVEL_ERROR, L"AbilityAndPwdInteractive Encrypt fail, ret = " + std::to_wstring(ret),
            L"TandemClientPairService::AbilityAndPwdInteractive");
        return;
    }
    char* sendData = new (std::nothrow) char[frame.size()];
    if (!sendData) {
        Log(LOG_LEVEL_ERROR, L"AbilityAndPwdInteractive sendData is nullptr.",
            L"TandemClientPairService::AbilityAndPwdInteractive");
        return;
    }
    std::copy(frame.begin(), frame.end(), sendData);
    if (!Channel()) {
        Log(LOG_LEVEL_ERROR, L"AbilityAndPwdInteractive pairChannel is nullptr.",
            L"TandemClientPairService::AbilityAndPwdInteractive");
        delete[] sendData;
        return;
    }
    HandleOldMacAbilityThread(sendData, ret);
    HandleRevData();
    // The first network is left right after this step; the reply goes out before that, or a new PC
    // still reading would find the link gone instead of the reply.
    for (DWORD waited = 0; credentialsState_ == CREDENTIALS_ACCEPTED && replySent_ != conversation_.load() &&
                           waited < REPLY_WAIT_MS;
         waited += 10)
        Sleep(10);
}

void TandemClientPairService::HandleOldMacAbilityThread(char* frame, int length) {
    // Cleared here, before the reader can set it: a sender that cleared it itself could wipe out an
    // acceptance that came first and then send for ever.
    credentialsState_ = CREDENTIALS_WAITING;
    std::shared_ptr<MtpChannel> channel = Channel();
    int mine = conversation_.load();
    std::thread([this, channel, frame, length, mine] {
        Log(LOG_LEVEL_PROGRESS, L"oldMacAbility thread start",
            L"TandemClientPairService::HandleOldMacAbilityThread");
        while (credentialsState_ == CREDENTIALS_WAITING && conversation_ == mine) {
            if (channel)
                channel->Write(frame, length);
            Sleep(ABILITY_RESEND_MS);
        }
        delete[] frame;
        if (credentialsState_ != CREDENTIALS_ACCEPTED || conversation_ != mine) {
            Log(LOG_LEVEL_PROGRESS, L"oldMacAbility thread end without reply",
                L"TandemClientPairService::HandleOldMacAbilityThread");
            return;
        }
        int ret = 0;
        std::vector<uint8_t> reply = Seal(replyText_, ret);
        if (ret <= 0) {
            Log(LOG_LEVEL_ERROR, L"HandleOldMacAbilityThread Encrypt fail, ret = " + std::to_wstring(ret),
                L"TandemClientPairService::HandleOldMacAbilityThread");
            return;
        }
        if (channel)
            channel->Write(reinterpret_cast<const char*>(reply.data()), ret);
        replySent_ = mine;
        Log(LOG_LEVEL_PROGRESS, L"oldMacAbility thread end",
            L"TandemClientPairService::HandleOldMacAbilityThread");
    }).detach();
}

void TandemClientPairService::HandleRevData() {
    Log(LOG_LEVEL_PROGRESS, L"HandleRevData start", L"TandemClientPairService::HandleRevData");
    SoftAPInfo info;
    PairDevicesManager::GetInstance().GetHotSpotInfo(info);
    const int length = BaseCipher::GetExtraLength() + static_cast<int>(info.ssid.size()) + PWD_RANDOM_LEN;
    Log(LOG_LEVEL_PROGRESS, L"HandleRevData, read data len :" + std::to_wstring(length),
        L"TandemClientPairService::HandleRevData");
    std::vector<char> buffer(static_cast<size_t>(length));
    int timeOuts = 0;
    bool accepted = false;
    while (!accepted) {
        std::shared_ptr<MtpChannel> channel = Channel();
        if (!channel)
            break;
        std::fill(buffer.begin(), buffer.end(), 0);
        int got = 0;
        FrameRead read = FrameRead::TimedOut;
        while (read == FrameRead::TimedOut && timeOuts < TIME_OUTS_BEFORE_GONE) {
            int before = got;
            read = ReadFrame(*channel, buffer.data(), length, got);
            if (read == FrameRead::TimedOut)
                timeOuts = got > before ? 1 : timeOuts + 1;
        }
        if (read != FrameRead::Whole)
            break;
        timeOuts = 0;
        accepted = ParseRevData(buffer.data(), length);
    }
    if (!accepted) {
        Log(LOG_LEVEL_ERROR, L"HandleRevData, the link is gone", L"TandemClientPairService::HandleRevData");
        linkGone_ = true;
        credentialsState_ = CREDENTIALS_LINK_GONE;
        return;
    }
    credentialsState_ = CREDENTIALS_ACCEPTED;
    Log(LOG_LEVEL_PROGRESS, L"HandleRevData success", L"TandemClientPairService::HandleRevData");
}

bool TandemClientPairService::ParseRevData(char* data, int length) {
    Log(LOG_LEVEL_PROGRESS, L"ParseRevData Begin", L"TandemClientPairService::ParseRevData");
    if (!data || length <= BaseCipher::GetExtraLength()) {
        Log(LOG_LEVEL_ERROR, L"ParseRevData fail, memcpy key fail.",
            L"TandemClientPairService::ParseRevData");
        return false;
    }
    std::vector<uint8_t> in(data, data + length);
    std::vector<uint8_t> out(static_cast<size_t>(length - BaseCipher::GetExtraLength()));
    int ret = BaseCipher::GetInstance().Decrypt(BaseCipher::Direction::NewToOld, in, 0, length, out, 0);
    if (ret <= 0) {
        Log(LOG_LEVEL_ERROR, L"ParseRevData fail, decrypt fail.", L"TandemClientPairService::ParseRevData");
        return false;
    }
    std::string plain(out.begin(), out.begin() + ret);
    std::fill(out.begin(), out.end(), 0);
    PairDevicesManager& record = PairDevicesManager::GetInstance();
    SoftAPInfo info;
    record.GetHotSpotInfo(info);
    std::string password;
    bool taken = TakeCredentials(plain, info.ssid, password);
    std::fill(plain.begin(), plain.end(), '\0');
    if (!taken)
        return false;
    info.passphrase = password;
    record.SaveHotSpotInfo(info);
    Log(LOG_LEVEL_PROGRESS, L"ParseRevData Finish", L"TandemClientPairService::ParseRevData");
    return true;
}

void TandemClientPairService::ReBuildConnection() {
    if (secondNetworkFlag_.exchange(true))
        return;
    Log(LOG_LEVEL_PROGRESS, L"Start ReConnect 5g net", L"TandemClientPairService::ReBuildConnection");
    connectCreator_.ConnectByType(4);
}

void HandleIpIncorrect() {
    if (g_watchdogRunning.exchange(true))
        return;
    std::thread([] {
        PairDevicesManager& record = PairDevicesManager::GetInstance();
        while (record.GetConnectStage() != CONNECT_STAGE_CLOSED) {
            Sleep(WATCHDOG_INTERVAL_MS);
            WIFI_CONNECT_STAGE stage = record.GetConnectStage();
            std::string ip = CommonAPI::GetIpAddr();
            if (ip.find("169.254") != std::string::npos && stage == CONNECT_STAGE_TRANSFER) {
                Log(LOG_LEVEL_PROGRESS, L"ip is incorrect, reconnect", L"HandleIpIncorrect");
                Tandem::ConnectMgrImp::Instance().Disconnect(4);
            }
        }
        g_watchdogRunning = false;
    }).detach();
}

void HandleExitToClient(const char*, unsigned int) {
    TandemClientPairService::GetInstance().Report(PAIR_EVENT_PEER_EXIT);
}
