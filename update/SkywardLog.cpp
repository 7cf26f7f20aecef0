#include "SkywardLog.h"

#include "DEStringHelpers.h"
#include "platform/text.h"

namespace Skyward::detail {

namespace {
void Write(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* where) {
    QrLogger::GetInstance()->Log(level, L"[Skyward] " + message + L" (" + where + L")");
}
} // namespace

void Log(LOG_MESSAGE_LEVEL level, const std::string& message, const wchar_t* where) {
    Write(level, DE::AnsiToWide(message), where);
}

void LogUtf8(LOG_MESSAGE_LEVEL level, const std::string& message, const wchar_t* where) {
    Write(level, platform::Utf8ToWide(message), where);
}

} // namespace Skyward::detail
