// The trust framework's envelopes on the pairing channel (ZoChainBaseManager): the input is what the
// peer sends, taken envelope by envelope as the receive loop takes it (its first byte sets how much the
// receive buffer holds before a text without its end is taken whole), each text handed to
// ProcessZochainData with a scripted framework in place of the real one. An envelope taken is the
// bytes before its NUL and leaves exactly those and the NUL; the loop ends; an accepted envelope
// reaches the framework once, with message data that is JSON and the length the peer sent.
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "FuzzSupport.h"
#include "ZoChainBaseManager.h"

namespace {

constexpr const char* NAME = "zochain_envelope";

struct Received {
    int calls = 0;
    std::string data;
    uint32_t length = 0;
};
Received g_received;

int32_t Process(int64_t requestId, const char*, const char* data, uint32_t length) {
    ++g_received.calls;
    g_received.data = data ? data : "";
    g_received.length = length;
    return requestId == ZoChainBaseManager::REQUEST_ID ? 0 : 1;
}

ZochainGroupManager Table() {
    ZochainGroupManager table{};
    table.processMessage = Process;
    return table;
}
const ZochainGroupManager TABLE = Table();

void Handle(const std::string& text) {
    ZoChainBaseManager& manager = ZoChainBaseManager::GetInstance();
    g_received = Received();
    bool accepted = manager.ProcessZochainData(text, ZoChainBaseManager::REQUEST_ID);
    fuzz::Check(g_received.calls == (accepted ? 1 : 0), NAME,
                "the framework's answer and the envelope's verdict disagree");
    if (!accepted)
        return;
    // What the framework gets is JSON, and the length is the peer's member as sent.
    nlohmann::json data = nlohmann::json::parse(g_received.data, nullptr, false);
    fuzz::Check(!data.is_discarded(), NAME, "the framework was handed data that is not JSON");
    nlohmann::json envelope = nlohmann::json::parse(text, nullptr, false);
    fuzz::Check(envelope.is_object() && envelope.contains("dataLength") && envelope["dataLength"].is_number(),
                NAME, "an envelope without a numeric length was accepted");
    // The length is the decimal integer that leads the member's JSON text as written out (12.5 gives
    // 12, 1e3 gives 1000), and it fits 32 bits.
    std::string lengthText = envelope["dataLength"].dump();
    char* end = nullptr;
    long long sent = std::strtoll(lengthText.c_str(), &end, 10);
    fuzz::Check(end != lengthText.c_str() && sent >= INT32_MIN && sent <= INT32_MAX, NAME,
                "a length that is no 32-bit number was accepted");
    fuzz::Check(g_received.length == static_cast<uint32_t>(static_cast<int32_t>(sent)), NAME,
                "the framework was handed another length than the peer sent");
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::EnsureMachine();
    if (size == 0)
        return 0;
    ZoChainBaseManager::GetInstance().zochainGroupManager = &TABLE;
    // 0xff is the loop's own buffer; smaller rooms take a text without its end sooner.
    const size_t room = data[0] == 0xff ? static_cast<size_t>(ZoChainBaseManager::RECV_BUFFER_SIZE)
                                        : 1 + static_cast<size_t>(data[0]) * 16;
    const std::string input(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::string pending;
    size_t offset = 0;
    int rounds = 0;
    for (;;) {
        fuzz::Check(++rounds <= 2 * static_cast<int>(size) + 2, NAME, "the receive loop does not end");
        std::string before = pending;
        std::string text;
        bool final = pending.size() >= room;
        if (!ZoChainBaseManager::TakeEnvelope(pending, text, final)) {
            fuzz::Check(pending == before, NAME, "waiting for more bytes changed the received ones");
            if (offset == input.size())
                break;
            // The next read, no more than the buffer has room for.
            size_t n = std::min(room - pending.size(), input.size() - offset);
            pending.append(input, offset, n);
            offset += n;
            continue;
        }
        size_t end = before.find('\0');
        if (end != std::string::npos) {
            fuzz::Check(text == before.substr(0, end) && pending == before.substr(end + 1), NAME,
                        "an envelope is not the bytes before its end");
        } else {
            fuzz::Check(final && text == before && pending.empty(), NAME,
                        "a text without its end was taken before the buffer was full");
        }
        if (!text.empty())
            Handle(text);
    }
    return 0;
}
