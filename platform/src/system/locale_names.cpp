// Locale names (GetUserDefaultLocaleName, GetSystemDefaultLocaleName) from the machine's facts
// ("/locale/localeName" for the user, "/locale/systemLocaleName" for the system); no state of its own.
#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "winerror.h"
#include "winnls_locale.h"

namespace {

int CopyLocaleName(const std::wstring& name, LPWSTR buffer, int cch) {
    if (!buffer || cch <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    if (name.size() + 1 > static_cast<size_t>(cch)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    name.copy(buffer, name.size());
    buffer[name.size()] = L'\0';
    return static_cast<int>(name.size() + 1);
}

} // namespace

extern "C" int GetUserDefaultLocaleName(LPWSTR lpLocaleName, int cchLocaleName) {
    PLATFORM_FAIL_POINT("GetUserDefaultLocaleName", 0);
    return CopyLocaleName(platform::Machine::Current().WideFact("/locale/localeName", L"en-US"), lpLocaleName,
                          cchLocaleName);
}

extern "C" int GetSystemDefaultLocaleName(LPWSTR lpLocaleName, int cchLocaleName) {
    PLATFORM_FAIL_POINT("GetSystemDefaultLocaleName", 0);
    return CopyLocaleName(platform::Machine::Current().WideFact("/locale/systemLocaleName", L"en-US"),
                          lpLocaleName, cchLocaleName);
}
