#include "TlvFrame.h"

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

const std::map<uint16_t, TlvKind>& TlvTypeTable() {
    static const std::map<uint16_t, TlvKind> table = {
        {MSG_RESERVED_1, TLV_KIND_DATA},
        {MSG_RESERVED_5, TLV_KIND_VALUE},
        {MSG_RESERVED_6, TLV_KIND_DATA},
        {MSG_RESERVED_7, TLV_KIND_VALUE},
        {MSG_NEW_PC_EXIT, TLV_KIND_VALUE},
        {MSG_OLD_PC_EXIT, TLV_KIND_VALUE},
        {MSG_RESERVED_1000, TLV_KIND_VALUE},
        {MSG_RESERVED_1001, TLV_KIND_VALUE},
        {MSG_CANCEL_TRANSFER, TLV_KIND_VALUE},
        {MSG_QUERY_APP_DATA_EXIST, TLV_KIND_DATA},
        {MSG_APP_DATA_EXIST_REPLY, TLV_KIND_DATA},
        {MSG_CONTINUE_APP_MIGRATION, TLV_KIND_DATA},
        {MSG_INSTALL_APP_INFO, TLV_KIND_DATA},
        {MSG_QUERY_APP_SAVE_PATH, TLV_KIND_DATA},
        {MSG_APP_SAVE_PATH_REPLY, TLV_KIND_DATA},
        {MSG_APP_DATA_MIGRATION, TLV_KIND_DATA},
        {MSG_APP_SELECTED, TLV_KIND_DATA},
        {MSG_APP_DOWNLOAD_PROGRESS, TLV_KIND_DATA},
        {MSG_APP_MIGRATION_RESULT, TLV_KIND_DATA},
        {MSG_DISK_INFO, TLV_KIND_DATA},
        {MSG_READY_RECV_FILE, TLV_KIND_DATA},
        {MSG_CHANNEL_CHECK, TLV_KIND_DATA},
        {MSG_CHANNEL_CHECK_REPLY, TLV_KIND_DATA},
        {MSG_CONTINUE_TRANSFER, TLV_KIND_DATA},
        {MSG_USER_FOLDER_PATH_REPLY, TLV_KIND_DATA},
        {MSG_FILE_TRANS_STATUS, TLV_KIND_DATA},
        {MSG_ALL_FILE_RECV_FINISH, TLV_KIND_DATA},
        {MSG_APP_DOWNLOAD_STATUS, TLV_KIND_DATA},
        {MSG_LAST_TASK_SESSION, TLV_KIND_DATA},
        {MSG_TASK_SESSION, TLV_KIND_DATA},
        {MSG_USER_RETRANSFER_INFO, TLV_KIND_DATA},
        {MSG_QUERY_USER_FOLDER_PATH, TLV_KIND_DATA},
        {MSG_BASIC_INFO_REPORT, TLV_KIND_DATA},
        {MSG_WIFI_BOUND_SPEED, TLV_KIND_DATA},
    };
    return table;
}

namespace {
// Builds the table at load, before any caller can reach it from another thread.
[[maybe_unused]] const auto& g_tableAtLoad = TlvTypeTable();
} // namespace
