// TandemClientPairService: the old PC's pair service. It lists the pairing networks in reach, joins the
// one the user chose, takes the PIN the user types, runs the old PC's side of the pairing
// conversation on the connection the Wi-Fi pair service opens (head check, PIN authentication, 5 GHz
// ability, credentials, reply), leaves the first network, joins the second one and watches the
// link's address afterwards. The host's pairing callback for the old PC lives here; the Wi-Fi pair
// connecter and the Wi-Fi pair service report through it too.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "ConnectCreator.h"
#include "IPairListener.h"
#include "platform/locking.h"
#include "PairAuthInfo.h"
#include "PairCallBack.h"
#include "PairChannelSlot.h"
#include "PairConversation.h"
#include "services_export.h"
#include "windows.h"

class MtpChannel;

class SERVICES_EXPORT TandemClientPairService {
  public:
    static constexpr int PWD_RANDOM_LEN = 12;

    static TandemClientPairService& GetInstance();
    virtual ~TandemClientPairService();
    TandemClientPairService(const TandemClientPairService&) = delete;
    TandemClientPairService& operator=(const TandemClientPairService&) = delete;

    void InitPair();
    void RegisterClientPairCallback(PairCallBack callback);
    void ScanDevices(std::vector<std::string>& names);
    void StartPair(std::string& ssid);
    // Stores the PIN and releases the waiting authentication; always 0.
    int EnterPinCodeProc(std::string& pin);
    void ReConnectSocket();
    // Wakes a conversation waiting for the PIN; with the connect stage closed it ends.
    void WakePinWait();

    // Passes a code to the host's callback; dropped when none is registered.
    void Report(long code, const std::string& text = std::string());

  protected:
    int PairProc(uint64_t& socket, Tandem::PairType type, std::string& localMac);
    int WaitCreatePairChannel(uint64_t& socket);
    bool CreatePairChannel(uint64_t& socket);
    int VerifyProtocolAndVersion(uint64_t& socket);
    void HandleProtocolNotMatch(uint64_t& socket, int result);
    void SavePairDevice(std::string& localMac);
    bool ZochainClientAuthentication();
    void AbilityAndPwdInteractive();
    void HandleOldMacAbilityThread(char* frame, int length);
    void HandleRevData();
    bool ParseRevData(char* data, int length);
    void GetSsidAndPwd(const std::string& name, std::string& ssid, std::string& password);
    void ReBuildConnection();
    void InitIPairListenerServer(Tandem::IPairListener& listener);

  private:
    friend struct PairServiceProbe;
    TandemClientPairService();

    std::shared_ptr<MtpChannel> Channel();
    // Closes the conversation's connection, leaving the channel to the next one.
    void CloseLink();
    // The conversation cannot go on: ends it as a refused head does, without a code.
    int EndConversation(uint64_t& socket);
    // The new PC did not answer within the bound (head, or the PIN's turn): the conversation ends
    // and the host hears that the pairing connection failed.
    int GiveUp(uint64_t& socket);
    // Right after the head: whether the new PC said that it pauses its PIN attempts, and for how long
    // (bounded by the longest pause there is); unseenPin says that the pause drew a PIN other than the
    // one the user was last told of, which it becomes.
    // read, when given, tells how the look ended.
    bool NewPcPauses(MtpChannel& channel, uint64_t& pauseMs, bool& unseenPin,
                     pair_conversation::NoticeRead* read = nullptr);
    // While the PIN prompt waits: whether the new PC said on the waiting connection that it pauses;
    // then the host hears it at once, notBefore is the pause's end (counted from the notice) and the
    // connection goes. watching turns false once nothing more can come on that connection.
    bool PausedAtThePrompt(uint64_t& notBefore, bool& watching);
    // Told at the prompt of a new PIN with no pause: connects again and agrees the head, so that the
    // prompt waits on a connection again; false (the connection closed) when that failed.
    bool ComeAgainAtThePrompt();
    // After a run that failed on what is not the framework's: whether it was the new PC's notice of a
    // pause in place of the answer (another PC's attempt ahead brought the pause); then the host hears
    // it, notBefore is its end and the connection goes. stale says that the pause drew a PIN the user
    // has not been told of.
    bool PausedInPlaceOfAnAnswer(uint64_t& notBefore, bool& stale);
    // Once the user typed the PIN: whether the new PC said meanwhile, on the waiting connection, that
    // it pauses; then the host hears it, notBefore is the pause's end and the connection goes. stale
    // says that the pause drew a new PIN: the one typed is not sent, and the host hears that instead.
    bool PausedMeanwhile(uint64_t& notBefore, bool& stale);
    // Lets the connection go and waits until then (on this PC's clock); false when the pairing was
    // closed meanwhile.
    bool WaitOutPause(uint64_t until);

    // What the PIN check carries from one attempt to the next.
    struct PinRound {
        // When the new PC takes the next attempt (its notice after a wrong PIN says), on this PC's
        // clock, and whether that attempt needs a connection of its own (the new PC closed the last one).
        uint64_t notBefore = 0;
        bool reconnect = false;
        // The PIN on its way met a pause in place of its answer: it goes again once the pause ends,
        // without the user typing it anew (unless the pause drew a new PIN: stale then, and that one is
        // asked for).
        bool again = false;
        // The typed PIN is stale: a pause drew a new PIN before it could be checked.
        bool stale = false;
        // This attempt's PIN came past the bound of the connection it was typed for.
        bool typedLate = false;
    };
    // Closing the pairing wakes the PIN's waits with the stage closed. A close whose wake-up the reset
    // drops has closed the stage before it: the look after the reset finds it. True once closed.
    bool ClosingSeen();
    // The user's PIN, within the bound the new PC keeps the connection for; false when none came or
    // the pairing closed.
    bool AwaitTypedPin(PinRound& round);
    // Brings the typed PIN to a connection the new PC takes it on (after its pause, on a new one when
    // the last went); false when the pairing closed or the new connection's head failed.
    bool ReachPeerForPin(PinRound& round);
    // Runs the PIN's check on the conversation's connection, which channel is set to; true when the
    // PIN was proven (the session key is then in the record).
    bool RunPinCheck(std::shared_ptr<MtpChannel>& channel);
    // After a check that failed: true when a next attempt follows, false when the check ends.
    bool HearCheckFailed(PinRound& round, const std::shared_ptr<MtpChannel>& channel);
    // The new PC found the PIN wrong: what it says of the next attempt, told to the host.
    bool HearWrongPin(PinRound& round, const std::shared_ptr<MtpChannel>& channel);

    // What the ability sender waits for.
    enum CredentialsState : int {
        CREDENTIALS_WAITING = 0,
        CREDENTIALS_ACCEPTED = 1,
        CREDENTIALS_LINK_GONE = 2
    };

    PairCallBackSlot callback_;
    // A link lost during the PIN check ends that check, and the user hears of it: the connection is
    // closed, not renewed.
    PairChannelSlot channel_{L"TandemClientPairService", [this] { CloseLink(); }};
    HANDLE pinEvent_ = nullptr;
    std::atomic<int> credentialsState_{CREDENTIALS_WAITING};
    std::atomic<bool> secondNetworkFlag_{false};
    Tandem::ConnectCreator connectCreator_;
    Tandem::IPairListener* wifiClientPairListenerServer = nullptr;
    const std::string replyText_ = "1";
    std::atomic<int> failedCount_{0};

    std::atomic<bool> closed_{false};
    // Set when a wait of the conversation reached its bound.
    std::atomic<bool> noAnswer_{false};
    // Set once the host has heard that the head was agreed (and cleared while it waits to hear it
    // again, once a typed PIN turned out stale).
    std::atomic<bool> headAgreed_{false};
    // Which of the new PC's PINs the user was last told of, as its notices number them; 0 for the one
    // shown when the PIN was first asked for.
    std::atomic<uint64_t> knownPin_{0};
    // Set while a typed PIN waits for its connection's head; a pause met then that drew a new PIN
    // sets pinStale_, and the PIN is not sent.
    std::atomic<bool> pinTyped_{false};
    std::atomic<bool> pinStale_{false};
    // The code that tells the host why the PIN check ended, when it ended on something other than a
    // wrong PIN or a close; 0 otherwise.
    std::atomic<long> ending_{0};
    std::atomic<bool> linkGone_{false};
    // Counts conversations, so an ability sender of an earlier one stops.
    std::atomic<int> conversation_{0};
    // The conversation whose reply went out last.
    std::atomic<int> replySent_{0};
    // Held around each write of the authentication record's PIN and key.
    locking::Mutex authLock_;
    PairAuthInfo& AuthRecord() REQUIRES(authLock_) { return GetPairAuthInfo(); }
};

// Starts the link watchdog, unless one already runs in this process.
SERVICES_EXPORT void HandleIpIncorrect();

// The control channel's handler of the new PC's exit notice (type 8): tells the host the peer left.
SERVICES_EXPORT void HandleExitToClient(const char* data, unsigned int length);
