#include "NrsLog.h"

#include <cstdarg>
#include <cstdio>
#include <sstream>

#include "QrLogger.h"

void NrsLog(int level, const char* tag, const char* function, int line, const char* format, ...) {
    if (!tag || !function || !format)
        return;
    char message[1024];
    va_list args;
    va_start(args, format);
    int len = std::vsnprintf(message, sizeof(message), format, args);
    va_end(args);
    // A message that does not fit is dropped whole: a cut line could read as a different fact.
    if (len < 0 || static_cast<size_t>(len) >= sizeof(message))
        return;

    const char* prefix = nullptr;
    LOG_MESSAGE_LEVEL target = LOG_LEVEL_PROGRESS;
    switch (level) {
    case NRS_LOG_WARN:
        prefix = "[WARN][%s] %s[%d]:%s";
        target = LOG_LEVEL_PROGRESS;
        break;
    case NRS_LOG_ERROR:
        prefix = "[ERROR][%s] %s[%d]:%s";
        target = LOG_LEVEL_ERROR;
        break;
    case NRS_LOG_FATAL:
        prefix = "[FATAL][%s] %s[%d]:%s";
        target = LOG_LEVEL_FATAL;
        break;
    default:
        return; // debug and info notes are never written
    }
    char text[1024];
    len = std::snprintf(text, sizeof(text), prefix, tag, function, line, message);
    if (len < 0 || static_cast<size_t>(len) >= sizeof(text))
        return;

    std::wstringstream stream;
    for (const char* p = text; *p; ++p)
        stream << static_cast<wchar_t>(static_cast<unsigned char>(*p));
    stream << L"(NrsLog)";
    QrLogger::GetInstance()->Log(target, stream);
}
