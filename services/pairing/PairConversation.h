// What the two sides of the pairing conversation share beside the channel: the first network's
// password rule, the frames' lengths and the plaintext checks of the messages, the end of a link as
// the frame readers see it, the digits both sides draw and the pair record's entry of a head passed.
#pragma once

#include <cstdint>
#include <string>

#include "services_export.h"

class MtpChannel;

namespace pair_conversation {

// The length of the second network's password.
constexpr int PWD_RANDOM_LEN = 12;
// The length of the ability and reply frames: one character sealed.
constexpr int ONE_CHAR_FRAME_LENGTH = 33;
// Receive time-outs in a row after which the old PC takes the link as gone.
constexpr int TIME_OUTS_BEFORE_GONE = 3;
// How long, in simulated milliseconds, the new PC hears nothing of its use from the PC it talks with
// before it drops the connection and takes the next one: about the PIN exchange's own time (the old
// PC's user reads the PIN and types it). Anyone in range can join the first network and answer the
// head, so a peer that has not proven the PIN holds the pairing this long at most, per attempt; a
// peer that has proven it and then goes silent is dropped after as long. The old PC's waits on the
// new PC stay within about the same.
constexpr int PEER_SILENCE_MS = 60000;
// How long, in simulated milliseconds, the new PC reads each message of a PIN attempt once its PC has
// begun to send: a real old PC sends each whole at once, so a peer that holds an attempt (a byte now
// and then) keeps the PCs whose attempts wait behind it no longer than a few seconds per message.
constexpr int ATTEMPT_MESSAGE_MS = 5000;

// The fixed four characters after the first network's four digits. Both PCs read the same setting:
// machine.json "/pairing/passwordSuffix", four printable ASCII characters; anything else keeps
// the built-in default. Never logged.
SERVICES_EXPORT std::string FirstNetworkPasswordSuffix();

// The first network's password for a network name: the part after its last hyphen (the whole name
// without one) followed by the suffix.
SERVICES_EXPORT std::string FirstNetworkPassword(const std::string& ssid);

// `count` decimal digits from the system's generator, each drawn without bias (a value in the
// generator's uneven top range is drawn again). False, with `out` empty, when the generator fails:
// a failed draw never passes for a digit. Count 0 gives true and an empty text.
bool DrawDigits(int count, std::string& out);

// The old PC's 5 GHz ability: exactly the one character "1".
SERVICES_EXPORT bool IsAbility5G(const std::string& plaintext);
// The credentials message: the joined network's name followed by exactly twelve decimal digits; the
// digits go to `password`.
SERVICES_EXPORT bool TakeCredentials(const std::string& plaintext, const std::string& ssid,
                                     std::string& password);
// The reply: exactly "1".
SERVICES_EXPORT bool IsReply(const std::string& plaintext);

// How one fixed-size frame read ended.
enum class FrameRead {
    Whole,    // the buffer holds the frame
    TimedOut, // a receive time-out; the bytes read so far stay counted in `got`
    Gone,     // the peer closed, or the socket failed
};
// What the new PC tells the peer of a failed PIN authentication before it closes that connection:
// when it takes the next attempt (on a new connection), whether the next one is tried against a new
// PIN and which of the pairing's PINs that is, or that the pairing ended. One JSON text and its zero
// byte, as the authentication's messages are:
// {"newPin":true,"pinAttempt":"failed","pinNumber":3,"retryAfterMs":30000} or {"pinAttempt":"ended"}.
// A peer that does not know it reads it as a message that ends its run, which the closed connection
// ends anyway.
struct AttemptNotice {
    bool ended = false;
    bool newPin = false;
    uint64_t retryAfterMs = 0;
    // Not an answer to a PIN: the new PC pauses its attempts and takes none on this connection; it
    // takes the next one after retryAfterMs, and newPin says that the pause drew a new PIN
    // ({"newPin":true,"pinAttempt":"paused","pinNumber":3,"retryAfterMs":...}).
    bool paused = false;
    // Read from a pause this PC cannot use (past the longest the new PC makes, or not a number of
    // milliseconds): retryAfterMs holds the longest instead.
    bool pauseBounded = false;
    // Which of the pairing's PINs the next attempt is checked against, the first one shown being 1:
    // a PC whose user typed a PIN tells by it whether a pause drew a PIN the user has not been told
    // of. 0 when the notice does not say.
    uint64_t pinNumber = 0;
};
// The longest pause a new PC makes between its PIN attempts; the old PC waits no longer for one.
SERVICES_EXPORT uint64_t LongestPauseMs();
SERVICES_EXPORT std::string BuildAttemptNotice(const AttemptNotice& notice);
// The notice in text (without its zero byte); false for anything else.
SERVICES_EXPORT bool ParseAttemptNotice(const std::string& text, AttemptNotice& notice);
// Reads the notice that follows a failed authentication, for boundMs at most: Heard with it; Closed
// when the connection ended without one; Silent when nothing came (a new PC that keeps the
// connection for the next attempt).
enum class NoticeRead { Heard, Closed, Silent };
SERVICES_EXPORT NoticeRead ReadAttemptNotice(MtpChannel& channel, int boundMs, AttemptNotice& notice);

// Reads the rest of one frame of `size` bytes into buffer after the `got` bytes already there.
SERVICES_EXPORT FrameRead ReadFrame(MtpChannel& channel, char* buffer, int size, int& got);

// The pair record after the head was accepted: paired, the old PC known by its address and the new PC
// by its network's name, with this PC's 5 GHz ability.
void RecordPaired(const std::string& oldPcMac, bool thisIsTheNewPc);

} // namespace pair_conversation
