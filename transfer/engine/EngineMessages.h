// The message types of the control channel that the transfer engine and the application side of a
// migration send and handle. Their kinds (payload or value) stand beside the handler tables in
// ControlMessages.cpp and are registered into the channel's type table when the library loads and
// again by each PC's registration of its handlers.
#pragma once

#include <cstdint>

#include "Cargoline_export.h"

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

namespace cargoline {

// The value MSG_NEW_PC_EXIT carries when the new PC leaves because it gave up waiting for the old PC
// (its bound passed while the old PC did not answer); 0 when its user stopped it.
constexpr uint32_t NEW_PC_GAVE_UP = 1;

// Registers the 34 types with their kinds into the channel's type table; false when any is refused.
CARGOLINE_EXPORT bool RegisterMessageKinds();

} // namespace cargoline
