// TandemServerPairService: the new PC's pair service. It makes the first network's name, password and
// PIN, has the network built and the listener started, runs the new PC's side of the pairing
// conversation on the connection the Wi-Fi pair service accepts (head check, PIN authentication,
// ability and credentials), renews the PIN, and tears the first network down once the old PC holds
// the second network's password. The host's pairing callback for the new PC lives here; the Wi-Fi
// connecter and the Wi-Fi pair service report through it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <winsock2.h>

#include "ConnectCreator.h"
#include "IPairListener.h"
#include "platform/locking.h"
#include "PairAuthInfo.h"
#include "PairCallBack.h"
#include "PairChannelSlot.h"
#include "PairLobby.h"
#include "PausedComers.h"
#include "PinAttempts.h"
#include "services_export.h"

class MtpChannel;
class PinRenewalClock;

class SERVICES_EXPORT TandemServerPairService {
  public:
    static constexpr int PWD_RANDOM_LEN = 12;
    static constexpr int DATA_SENDED_FAILED_MAX_TIMES = 10;
    static constexpr int ONE_OF_TEN_SECOND = 200;

    static TandemServerPairService& GetInstance();
    virtual ~TandemServerPairService();
    TandemServerPairService(const TandemServerPairService&) = delete;
    TandemServerPairService& operator=(const TandemServerPairService&) = delete;

    // The services stop: a pairing this PC opened stops (nothing of it starts any more), and the
    // threads it started have been joined when this returns. Makes nothing when no pairing was asked
    // for.
    static void StopPairing();

    void InitPair();
    void RegisterServerPairCallback(PairCallBack callback);
    // The first network's name and PIN; both empty when no digits could be drawn (nothing is built).
    void RequestDataConnect(std::string& ssid, std::string& pin);
    void StartPair();
    void ClosePair();
    void RequestSecondDataConnect();
    void ResetPin();
    void DestorySocket();
    void GetSystemModel(std::wstring& model);
    std::string UrlEncode(const std::string& text);
    unsigned char ToHex(unsigned char value);

    // Passes a code to the host's callback; dropped when none is registered.
    void Report(long code, const std::string& text = std::string());
    bool HasCallback() const { return callback_.Get() != nullptr; }

  protected:
    int PairProc(uint64_t& socket, Tandem::PairType type, std::string& peerMac);
    int WaitCreatePairChannel(uint64_t& socket);
    bool CreatePairChannel(uint64_t& socket);
    void HandleProtocolNotMatch(uint64_t& socket, int result);
    void SavePairDevice(std::string& peerMac);
    bool ZochainServerAuthentication();
    void AbilityAndPwdInteractive();
    void HandleRevData();
    bool ParseRevData(char* data, int length);
    void HandleReplyResultThread(char* frame, int length);
    bool IsReplyResultSuccessed(char* data, int length);
    void DestroyCurrentNetWork();
    std::string CreatRandNum(int count);
    void InitIPairListenerServer(Tandem::IPairListener& listener);

  private:
    friend struct PairServiceProbe;
    TandemServerPairService();

    std::shared_ptr<MtpChannel> Channel();
    // Closes the conversation's connection, leaving the channel to the next one.
    void CloseLink();
    // Joins the pairing starts that have returned, or all of them (waking those that still wait).
    void JoinPairStarts(bool all);
    // The conversation cannot go on (link gone, pairing closed): ends it as a refused head does, but
    // without a code.
    int EndConversation(uint64_t& socket);
    void ReplyReader(std::shared_ptr<MtpChannel> channel);
    // The attempts until one proves the PIN (true), or the pairing ends (false).
    bool TakeAttempts(PinRenewalClock& renewal);
    // How one PC's attempt on its connection ended.
    enum class AttemptEnd { Proven, Closed, Failed };
    // Runs the attempt of the PC that spoke on socket, which channel becomes; tried says (when it
    // failed) that the peer sent what stands for a PIN.
    AttemptEnd TryPin(SOCKET socket, std::shared_ptr<MtpChannel>& channel, bool& tried);
    // Counts a failed attempt and carries out its verdict (the notice on channel, a new PIN, the pause
    // told to the PCs waiting and met); false when the pairing ends with it.
    bool CountFailedAttempt(PairLobby& lobby, PinRenewalClock& renewal,
                            const std::shared_ptr<MtpChannel>& channel, bool tried);
    // Tells the PCs waiting in the lobby of a pause, or of a new PIN drawn without one.
    void TellLobby(PairLobby& lobby, uint64_t pauseMs, uint64_t until, bool drewPin, PausedComers& told);
    // No attempt is taken before until (on this PC's clock): false (the pairing closed) when the
    // pairing ended meanwhile. With tellComers, a PC that connects meanwhile is told the pause (and
    // whether it drew a new PIN) and let go; told holds the connections told already, which go by the
    // pause's end.
    bool PauseAttempts(uint64_t until, bool tellComers, bool newPin, PausedComers& told);
    // Tells the PC of a connection taken during a pause that no attempt is taken before until (on
    // this PC's clock), and whether the pause drew a new PIN, after what of the opening (head,
    // version) it has not been sent yet (stageSent: this PC's part of the stage `opened` went out);
    // told closes the connection once the PC's own opening has come.
    void TellPaused(SOCKET socket, uint64_t until, bool newPin, PairLobby::Stage opened, bool stageSent,
                    PausedComers& told);

    PairCallBackSlot callback_;
    // A link lost during the authentication ends that connection only: the authentication decides
    // when to take the next (a tried PIN may be followed by a pause).
    PairChannelSlot channel_{L"TandemServerPairService", [this] { CloseLink(); }};
    Tandem::ConnectCreator connectCreator_;
    Tandem::IPairListener* pairListener_ = nullptr;
    // The PIN attempts of this pairing, across its conversations and connections; a new pairing
    // (RequestDataConnect) starts a new budget. Only the pairing thread counts.
    PinAttempts attempts_;
    // How many PINs this pairing has drawn (the first shown is 1): the notices name the one in force,
    // so an old PC tells a pause that drew a PIN its user has not seen from one it was told of.
    std::atomic<uint64_t> pinsDrawn_{0};
    const std::string replyText_ = "1";
    std::atomic<int> sendCount_{0};
    std::atomic<bool> replyFlag_{false};

    // Set when the listener's ResetPair gave no socket: the pairing was closed.
    std::atomic<bool> closed_{false};
    // Set once the host has heard, in this pairing, that a PC of another version tried.
    std::atomic<bool> otherVersionTold_{false};
    // Set when the ability read found the link gone.
    std::atomic<bool> linkGone_{false};
    // Set when a reply reader found the link gone.
    std::atomic<bool> replyLinkGone_{false};
    // Held around each write of the authentication record's PIN and key, which the renewal timer
    // writes too.
    locking::Mutex authLock_;
    PairAuthInfo& AuthRecord() REQUIRES(authLock_) { return GetPairAuthInfo(); }
    // One reply reader at a time, so no reader takes part of another's frame.
    std::atomic<bool> readerBusy_{false};
    // Set when the sends of the credentials have ended without a reply: a reader still reading stops.
    std::atomic<bool> repliesOver_{false};
    // The StartPair threads RequestDataConnect starts, each with whether it has returned.
    struct PairStart {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> returned;
    };
    locking::Mutex pairStartsLock_;
    std::vector<PairStart> pairStarts_ GUARDED_BY(pairStartsLock_);
};
