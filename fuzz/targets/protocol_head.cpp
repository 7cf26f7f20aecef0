// The protocol head checks that open a pairing connection. The peer's side of the handshake is the
// input: its bytes arrive on a real socket and the peer then stops sending. The check must end with
// one of its three codes, and agree only when the peer sent exactly the head and version 80.
#include <cstring>
#include <string>

#include "FuzzSockets.h"
#include "FuzzSupport.h"
#include "MtpChannel.h"
#include "ProtocolHead.h"

namespace {

constexpr const char* NAME = "protocol_head";

bool StartsWith(const uint8_t* data, size_t size, const char* head) {
    size_t n = std::strlen(head) + 1;
    return size >= n && std::memcmp(data, head, n) == 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size < 1)
        return 0;
    const int check = data[0] % 3;
    const uint8_t* peerBytes = data + 1;
    const size_t peerSize = size - 1;

    auto [peer, mine] = fuzz::ConnectedPair();
    fuzz::SendAll(peer, peerBytes, peerSize);
    shutdown(peer, SD_SEND); // the peer says nothing more, and still takes what we send

    MtpChannel channel;
    channel.Create(mine);
    channel.SetSocketTimeOut(2000);
    ProtocolHead head;
    if (check == 0) {
        int32_t version = 0;
        int result = head.VerifyProtocol(&channel, version);
        fuzz::Check(result == ProtocolHead::VERIFY_OK || result == ProtocolHead::VERIFY_IO_FAILED ||
                        result == ProtocolHead::VERIFY_REFUSED,
                    NAME, "a result outside the documented codes: " + std::to_string(result));
        if (result == ProtocolHead::VERIFY_OK) {
            fuzz::Check(version == ProtocolHead::PROTOCOL_VERSION, NAME, "agreed on another version");
            fuzz::Check(StartsWith(peerBytes, peerSize, ProtocolHead::PROTOCOL_HEAD), NAME,
                        "agreed without the protocol head");
        }
    } else {
        const char* expected = check == 1 ? ProtocolHead::CMD_CHANNEL_HEAD : ProtocolHead::DATA_CHANNEL_HEAD;
        bool ok = check == 1 ? head.VerifyCmdChannel(&channel) : head.VerifyDataChannel(&channel);
        fuzz::Check(ok == StartsWith(peerBytes, peerSize, expected), NAME, "a channel head judged wrongly");
    }
    channel.CloseSocket();
    closesocket(peer);
    return 0;
}
