// The pairing channel's reads over a real socket. The input is what the peer sends before it closes,
// read in pieces whose sizes the input's first byte chooses: every read gives a count within what
// was asked, the bytes arrive whole and in order, and a closed link reads as closed.
#include <string>
#include <vector>

#include "FuzzSockets.h"
#include "FuzzSupport.h"
#include "MtpChannel.h"

namespace {

constexpr const char* NAME = "mtp_channel";

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size < 1)
        return 0;
    const int piece = data[0] % 64 + 1;
    const bool waitAll = data[0] & 0x80;
    const std::string sent(reinterpret_cast<const char*>(data + 1), size - 1);

    auto [peer, mine] = fuzz::ConnectedPair();
    fuzz::SendAll(peer, data + 1, size - 1);
    closesocket(peer);

    MtpChannel channel;
    fuzz::Check(channel.Create(mine) == 0, NAME, "a connected socket was not adopted");
    channel.SetSocketTimeOut(2000);
    std::string received;
    std::vector<char> buffer(static_cast<size_t>(piece));
    for (;;) {
        int n = channel.Read(buffer.data(), piece, waitAll ? MSG_WAITALL : 0);
        fuzz::Check(n >= -1 && n <= piece, NAME, "a read count outside 0..size: " + std::to_string(n));
        if (n <= 0) {
            fuzz::Check(n == 0, NAME, "a peer that closed read as an error");
            break;
        }
        received.append(buffer.data(), static_cast<size_t>(n));
        fuzz::Check(received.size() <= sent.size(), NAME, "more bytes read than were sent");
    }
    fuzz::Check(received == sent, NAME, "the bytes read are not the bytes sent");
    char one = 0;
    fuzz::Check(channel.ReadMtpData(&one, 1) == -22, NAME, "a closed link did not read as broken");
    channel.CloseSocket();
    fuzz::Check(channel.Read(&one, 1, 0) == -1, NAME, "a closed channel still read");
    return 0;
}
