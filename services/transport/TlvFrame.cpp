#include "TlvFrame.h"

#include <array>
#include <atomic>
#include <cstring>

TlvFrameHeader TlvFrameHeader::Parse(const unsigned char* head) {
    TlvFrameHeader h{};
    h.type = static_cast<uint16_t>(head[0] | (head[1] << 8));
    h.length = static_cast<uint32_t>(head[2]) | (static_cast<uint32_t>(head[3]) << 8) |
               (static_cast<uint32_t>(head[4]) << 16) | (static_cast<uint32_t>(head[5]) << 24);
    return h;
}

void TlvFrameHeader::Write(unsigned char* head) const {
    head[0] = static_cast<unsigned char>(type & 0xFF);
    head[1] = static_cast<unsigned char>(type >> 8);
    for (int i = 0; i < 4; ++i)
        head[2 + i] = static_cast<unsigned char>((length >> (8 * i)) & 0xFF);
}

std::vector<char> TlvFrame::BuildValue(uint16_t type, uint32_t value) {
    std::vector<char> frame(TlvFrameHeader::SIZE);
    TlvFrameHeader{type, value}.Write(reinterpret_cast<unsigned char*>(frame.data()));
    return frame;
}

std::vector<char> TlvFrame::BuildData(uint16_t type, const void* data, uint32_t length) {
    std::vector<char> frame(TlvFrameHeader::SIZE + static_cast<size_t>(length));
    TlvFrameHeader{type, length}.Write(reinterpret_cast<unsigned char*>(frame.data()));
    if (length > 0 && data)
        std::memcpy(frame.data() + TlvFrameHeader::SIZE, data, length);
    return frame;
}

namespace {

// One slot per possible type, read without a lock by every session's parser while a late registration
// may still write another slot: 0 is a type never registered, otherwise the kind plus one. Zeroed before
// any code runs, so a library's registration at its load finds it ready.
std::array<std::atomic<uint8_t>, 65536> g_kinds{};

} // namespace

bool TlvRegisterType(uint16_t type, TlvKind kind) {
    if (type == 0 || (kind != TLV_KIND_DATA && kind != TLV_KIND_VALUE))
        return false;
    uint8_t expected = 0;
    const auto wanted = static_cast<uint8_t>(kind + 1);
    return g_kinds[type].compare_exchange_strong(expected, wanted) || expected == wanted;
}

TlvKind TlvTypeKind(uint16_t type) {
    uint8_t held = g_kinds[type].load(std::memory_order_acquire);
    return held == 0 ? TLV_KIND_UNKNOWN : static_cast<TlvKind>(held - 1);
}

std::map<uint16_t, TlvKind> TlvTypeTable() {
    std::map<uint16_t, TlvKind> table;
    for (uint32_t type = 1; type < 65536; ++type) {
        TlvKind kind = TlvTypeKind(static_cast<uint16_t>(type));
        if (kind != TLV_KIND_UNKNOWN)
            table.emplace(static_cast<uint16_t>(type), kind);
    }
    return table;
}
