#include "TallymanLog.h"

#include "platform/text.h"

namespace Tallyman::detail {

void Log(LOG_MESSAGE_LEVEL level, const std::string& message, const wchar_t* where) {
    QrLogger::GetInstance()->Log(level, platform::AnsiToWide(message) + L" (" + where + L")");
}

} // namespace Tallyman::detail
