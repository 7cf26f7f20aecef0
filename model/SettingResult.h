// The result of one setting, which its model keeps (only ever raising it), the task database stores
// and the host is told.
#pragma once

#include <cstdint>

namespace Model::Setting {

enum SettingResultType : int32_t {
    SETTING_RESULT_NONE = 0,
    SETTING_RESULT_TRANSFERRING = 1,
    SETTING_RESULT_SUCCESS = 2,
    SETTING_RESULT_SET_FAILED = 3,
    SETTING_RESULT_GET_FAILED = 4,
    SETTING_RESULT_CANCELED = 5,
};

} // namespace Model::Setting
