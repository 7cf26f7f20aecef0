// The pairing conversation's own messages as the peer sends them after the authentication: fixed-size
// frames read whole off the channel, opened under the session key, and their plaintexts checked (the
// old PC's 5 GHz ability and reply on the new PC, the credentials on the old PC). The input's first
// byte chooses the side (bit 0: the old PC reading credentials) and whether the rest is sent as it is
// or first sealed under the session key piece by piece (bit 1; pieces end at a 0xFF byte), so the
// plaintext checks see what a peer holding the key can send. A read gives a whole frame or ends; the
// frames are the bytes sent, in order; a plaintext accepted is exactly what its check asks for.
#include <string>
#include <vector>

#include "BaseCipher.h"
#include "FuzzSockets.h"
#include "FuzzSupport.h"
#include "MtpChannel.h"
#include "PairAuthInfo.h"
#include "PairConversation.h"

namespace {

constexpr const char* NAME = "pair_frames";
const std::string SSID = "Tessary-Fuzz-1234";

std::string Seal(BaseCipher::Direction way, const std::string& plain) {
    std::vector<uint8_t> in(plain.begin(), plain.end());
    std::vector<uint8_t> out(plain.size() + BaseCipher::GetExtraLength());
    int n = BaseCipher::GetInstance().Encrypt(way, in, 0, static_cast<int>(in.size()), out, 0);
    if (n <= 0)
        return std::string();
    return std::string(out.begin(), out.begin() + n);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size < 1)
        return 0;
    const bool oldPc = data[0] & 1;
    const bool seal = data[0] & 2;
    // The frames are counted per session key: every input is a session of its own (AES reads the
    // first 16 bytes; the rest makes the key new).
    static unsigned long long session = 0;
    GetPairAuthInfo().sessionKey = std::string("0123456789abcdef") + std::to_string(++session);
    // The frames the side reads come from the other PC.
    const BaseCipher::Direction way =
        oldPc ? BaseCipher::Direction::NewToOld : BaseCipher::Direction::OldToNew;

    std::string sent;
    const std::string rest(reinterpret_cast<const char*>(data + 1), size - 1);
    if (seal) {
        size_t start = 0;
        while (start <= rest.size()) {
            size_t end = rest.find('\xff', start);
            if (end == std::string::npos)
                end = rest.size();
            sent += Seal(way, rest.substr(start, end - start));
            start = end + 1;
        }
    } else {
        sent = rest;
    }

    auto [peer, mine] = fuzz::ConnectedPair();
    fuzz::SendAll(peer, reinterpret_cast<const uint8_t*>(sent.data()), sent.size());
    closesocket(peer);

    MtpChannel channel;
    fuzz::Check(channel.Create(mine) == 0, NAME, "a connected socket was not adopted");
    channel.SetSocketTimeOut(2000);
    const int frameLength = oldPc ? BaseCipher::GetExtraLength() + static_cast<int>(SSID.size()) +
                                        pair_conversation::PWD_RANDOM_LEN
                                  : pair_conversation::ONE_CHAR_FRAME_LENGTH;
    std::string received;
    std::vector<char> frame(static_cast<size_t>(frameLength));
    for (;;) {
        int got = 0;
        pair_conversation::FrameRead read =
            pair_conversation::ReadFrame(channel, frame.data(), frameLength, got);
        fuzz::Check(got >= 0 && got <= frameLength, NAME, "a frame count outside 0..length");
        received.append(frame.data(), static_cast<size_t>(got));
        fuzz::Check(received == sent.substr(0, received.size()), NAME, "the frames are not the bytes sent");
        if (read != pair_conversation::FrameRead::Whole) {
            fuzz::Check(read == pair_conversation::FrameRead::Gone, NAME, "a closed link timed out");
            fuzz::Check(got < frameLength, NAME, "a whole frame was reported as an end");
            break;
        }
        fuzz::Check(got == frameLength, NAME, "a frame was reported whole before it was");
        std::vector<uint8_t> in(frame.begin(), frame.end());
        std::vector<uint8_t> out(static_cast<size_t>(frameLength - BaseCipher::GetExtraLength()));
        int n = BaseCipher::GetInstance().Decrypt(way, in, 0, frameLength, out, 0);
        fuzz::Check(n <= static_cast<int>(out.size()), NAME, "a plaintext longer than its frame");
        if (n <= 0)
            continue;
        std::string plain(out.begin(), out.begin() + n);
        if (oldPc) {
            std::string password = "unchanged";
            bool taken = pair_conversation::TakeCredentials(plain, SSID, password);
            if (taken) {
                fuzz::Check(plain == SSID + password && password.size() == 12, NAME,
                            "credentials accepted that are not the name and twelve characters");
                for (char c : password)
                    fuzz::Check(c >= '0' && c <= '9', NAME, "a password accepted with a non-digit");
            } else {
                fuzz::Check(password == "unchanged", NAME, "refused credentials changed the password");
            }
        } else {
            fuzz::Check(pair_conversation::IsAbility5G(plain) == (plain == "1"), NAME,
                        "the 5 GHz ability is not exactly \"1\"");
            fuzz::Check(pair_conversation::IsReply(plain) == (plain == "1"), NAME,
                        "the reply is not exactly \"1\"");
        }
    }
    fuzz::Check(received == sent, NAME, "bytes were left unread");
    return 0;
}
