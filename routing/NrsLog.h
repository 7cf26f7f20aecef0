// The routing client's own logger: it formats "[LEVEL][NRS_LOG] function[line]:message" and hands
// WARN, ERROR and FATAL lines to the maker's logger; DEBUG and INFO lines are never written.
#pragma once

enum NrsLogLevel {
    NRS_LOG_DEBUG = 0,
    NRS_LOG_INFO = 1,
    NRS_LOG_WARN = 2,
    NRS_LOG_ERROR = 3,
    NRS_LOG_FATAL = 4,
};

void NrsLog(int level, const char* tag, const char* function, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

#define NRS_LOGD(...) NrsLog(NRS_LOG_DEBUG, "NRS_LOG", __func__, __LINE__, __VA_ARGS__)
#define NRS_LOGI(...) NrsLog(NRS_LOG_INFO, "NRS_LOG", __func__, __LINE__, __VA_ARGS__)
#define NRS_LOGW(...) NrsLog(NRS_LOG_WARN, "NRS_LOG", __func__, __LINE__, __VA_ARGS__)
#define NRS_LOGE(...) NrsLog(NRS_LOG_ERROR, "NRS_LOG", __func__, __LINE__, __VA_ARGS__)
