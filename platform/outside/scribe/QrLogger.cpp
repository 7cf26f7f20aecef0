// Scribe, the maker's logging library: QrLogger writes leveled lines through the platform's log
// files under <machine>/logs/ and the capture sinks. State: the process name set at initialisation.
#include "QrLogger.h"

#include <cstdio>

#include "windows.h"
#include "platform/diag.h"
#include "platform/text.h"
#include "platform/locking.h"

QrLogger* QrLogger::GetInstance() {
    static QrLogger* logger = new QrLogger();
    return logger;
}

bool QrLogger::InitProcessLogger(const wchar_t* processName) {
    std::wstring name;
    if (processName && *processName) {
        name = processName;
    } else {
        WCHAR path[MAX_PATH] = {};
        DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
        name.assign(path, n);
        auto slash = name.find_last_of(L"\\/");
        if (slash != std::wstring::npos)
            name = name.substr(slash + 1);
        auto dot = name.rfind(L'.');
        if (dot != std::wstring::npos && dot > 0)
            name = name.substr(0, dot);
    }
    if (name.empty())
        return false;
    for (auto& c : name)
        if (c == L'/' || c == L'\\')
            c = L'_';
    locking::MutexLock lock(mutex_);
    fileName_ = platform::WideToUtf8(name) + ".log";
    return true;
}

std::string QrLogger::LogFileName() const {
    locking::MutexLock lock(mutex_);
    return fileName_;
}

void QrLogger::Log(LOG_MESSAGE_LEVEL level, std::wstringstream& message) {
    Log(level, message.str());
}

void QrLogger::Log(LOG_MESSAGE_LEVEL level, const std::wstring& message) {
    SYSTEMTIME st{};
    GetLocalTime(&st);
    char head[96];
    std::snprintf(head, sizeof(head), "%04u-%02u-%02u %02u:%02u:%02u.%03u [%u] [%lu:%lu] ", st.wYear,
                  st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, st.wMilliseconds,
                  static_cast<unsigned>(level), static_cast<unsigned long>(GetCurrentProcessId()),
                  static_cast<unsigned long>(GetCurrentThreadId()));
    platform::diag::Capture("logger", static_cast<int>(level), message);
    platform::diag::AppendToLog(LogFileName(), head + platform::WideToUtf8(message) + "\n");
}
