// The frame of the control channel: a 6-byte head (16-bit type, 32-bit length or value, both
// little-endian) and, for data types, the payload. The file channel's settings exchange uses the same
// head. Which types exist, and whether each carries a payload or a value, is what the users of the
// channel register in the type table: the channel frames and dispatches types, it defines none.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

#include "services_export.h"

enum TlvKind : uint32_t {
    TLV_KIND_DATA = 0,    // the 4-byte field is a payload length and the payload follows
    TLV_KIND_VALUE = 1,   // the 4-byte field is a value; no payload follows
    TLV_KIND_UNKNOWN = 2, // type 0 or a type outside the table
};

#pragma pack(push, 1)
// The head as it lies on the wire (little-endian fields; read and write it with Parse and Write).
struct SERVICES_EXPORT TlvFrameHeader {
    uint16_t type;
    uint32_t length; // payload length of a data type, the value of a value type

    static constexpr uint32_t SIZE = 6;
    static TlvFrameHeader Parse(const unsigned char* head);
    void Write(unsigned char* head) const;
};
#pragma pack(pop)
static_assert(sizeof(TlvFrameHeader) == 6, "the frame head is 6 bytes on the wire");

struct SERVICES_EXPORT TlvFrame {
    // A frame, head included, is at most this long; a longer one is refused by the receiver.
    static constexpr uint32_t MAX_FRAME_LENGTH = 131072;
    static constexpr uint32_t MAX_PAYLOAD_LENGTH = MAX_FRAME_LENGTH - TlvFrameHeader::SIZE;

    // The 6-byte frame of a value type (every sender writes the value 0).
    static std::vector<char> BuildValue(uint16_t type, uint32_t value = 0);
    // Head and payload in one buffer of length + 6 bytes; the length is not checked against the limit.
    static std::vector<char> BuildData(uint16_t type, const void* data, uint32_t length);
};

// The type table: the types the parser accepts and their kinds. The library that defines the messages
// registers them before its peer can send one. A type is refused when it is 0, when the kind is not
// TLV_KIND_DATA or TLV_KIND_VALUE, or when the type is already held with the other kind (registering
// the same kind again holds).
SERVICES_EXPORT bool TlvRegisterType(uint16_t type, TlvKind kind);
// The kind of a type; TLV_KIND_UNKNOWN for one never registered.
SERVICES_EXPORT TlvKind TlvTypeKind(uint16_t type);
// The registered types and their kinds, as they stand now.
SERVICES_EXPORT std::map<uint16_t, TlvKind> TlvTypeTable();
