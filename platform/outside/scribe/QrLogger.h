// The maker's process logger. Every line goes to <machine>/logs/<process>.log and to the "logger"
// capture sink.
#pragma once

#include <mutex>
#include <sstream>
#include <string>

#include "Scribe_export.h"
#include "platform/locking.h"

enum LOG_MESSAGE_LEVEL {
    LOG_LEVEL_TRACE = 0,
    LOG_LEVEL_DEBUG = 1,
    LOG_LEVEL_INFO = 2,
    LOG_LEVEL_PROGRESS = 3,
    LOG_LEVEL_ERROR = 4,
    LOG_LEVEL_FATAL = 5,
};

class SCRIBE_EXPORT QrLogger {
  public:
    static QrLogger* GetInstance();

    // Names the process's log file after the program (or the given name); lines logged before this
    // go to "relocra.log".
    bool InitProcessLogger(const wchar_t* processName = nullptr);
    void Log(LOG_MESSAGE_LEVEL level, std::wstringstream& message);
    void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message);

    std::string LogFileName() const;

  private:
    QrLogger() = default;
    mutable locking::Mutex mutex_;
    std::string fileName_ GUARDED_BY(mutex_) = "relocra.log";
};
