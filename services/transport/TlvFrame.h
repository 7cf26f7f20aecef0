// The frame of the control channel: a 6-byte head (16-bit type, 32-bit length or value, both
// little-endian) and, for data types, the payload. The file channel's settings exchange uses the same
// head. Which types exist, and whether each carries a payload or a value, is fixed by the type table.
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

enum TlvMsgType : uint16_t {
    MSG_RESERVED_1 = 0x1,
    MSG_RESERVED_5 = 0x5,
    MSG_RESERVED_6 = 0x6,
    MSG_RESERVED_7 = 0x7,
    MSG_NEW_PC_EXIT = 0x8,
    MSG_OLD_PC_EXIT = 0x9,
    MSG_RESERVED_1000 = 0x1000,
    MSG_RESERVED_1001 = 0x1001,
    MSG_CANCEL_TRANSFER = 0x1002,
    MSG_QUERY_APP_DATA_EXIST = 0x1003,
    MSG_APP_DATA_EXIST_REPLY = 0x1004,
    MSG_CONTINUE_APP_MIGRATION = 0x1005,
    MSG_INSTALL_APP_INFO = 0x1006,
    MSG_QUERY_APP_SAVE_PATH = 0x1007,
    MSG_APP_SAVE_PATH_REPLY = 0x1008,
    MSG_APP_DATA_MIGRATION = 0x1009,
    MSG_APP_SELECTED = 0x100A,
    MSG_APP_DOWNLOAD_PROGRESS = 0x100B,
    MSG_APP_MIGRATION_RESULT = 0x100C,
    MSG_DISK_INFO = 0x100E,
    MSG_READY_RECV_FILE = 0x100F,
    MSG_CHANNEL_CHECK = 0x1010,
    MSG_CHANNEL_CHECK_REPLY = 0x1011,
    MSG_CONTINUE_TRANSFER = 0x1012,
    MSG_USER_FOLDER_PATH_REPLY = 0x1013,
    MSG_FILE_TRANS_STATUS = 0x1014,
    MSG_ALL_FILE_RECV_FINISH = 0x1015,
    MSG_APP_DOWNLOAD_STATUS = 0x1016,
    MSG_LAST_TASK_SESSION = 0x1017,
    MSG_TASK_SESSION = 0x1018,
    MSG_USER_RETRANSFER_INFO = 0x1019,
    MSG_QUERY_USER_FOLDER_PATH = 0x101A,
    MSG_BASIC_INFO_REPORT = 0x101B,
    MSG_WIFI_BOUND_SPEED = 0x101C,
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

// The 34 valid types and their kinds; built before any other code of the library runs.
SERVICES_EXPORT const std::map<uint16_t, TlvKind>& TlvTypeTable();
