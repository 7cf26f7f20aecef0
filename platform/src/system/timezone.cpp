// Local time is the machine's fixed bias from UTC (machine.json "timeZone"); FILETIME counts 100 ns
// since 1601-01-01 UTC.
#include <chrono>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "timezoneapi.h"
#include "winerror.h"

namespace {

constexpr int64_t kTicksPerSecond = 10'000'000;
// Days from 1601-01-01 to 1970-01-01.
constexpr int64_t kDays1601To1970 = 134774;

ULONGLONG Ticks(const FILETIME& ft) {
    return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

void SetTicks(FILETIME& ft, ULONGLONG ticks) {
    ft.dwLowDateTime = static_cast<DWORD>(ticks);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
}

// Shifts by the bias, refusing results outside the FILETIME range.
BOOL Shift(const FILETIME* in, LPFILETIME out, int64_t biasMinutes) {
    if (in == nullptr || out == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t delta = biasMinutes * 60 * kTicksPerSecond;
    ULONGLONG ticks = Ticks(*in);
    if (ticks > static_cast<ULONGLONG>(INT64_MAX) || (delta < 0 && ticks < static_cast<ULONGLONG>(-delta)) ||
        (delta > 0 && static_cast<int64_t>(ticks) > INT64_MAX - delta)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    SetTicks(*out, static_cast<ULONGLONG>(static_cast<int64_t>(ticks) + delta));
    return TRUE;
}

} // namespace

extern "C" BOOL FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime) {
    PLATFORM_FAIL_POINT("FileTimeToLocalFileTime", FALSE);
    return Shift(lpFileTime, lpLocalFileTime,
                 -static_cast<int64_t>(platform::Machine::Current().TimeZoneBias()));
}

extern "C" BOOL LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime) {
    PLATFORM_FAIL_POINT("LocalFileTimeToFileTime", FALSE);
    return Shift(lpLocalFileTime, lpFileTime, platform::Machine::Current().TimeZoneBias());
}

extern "C" BOOL DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime) {
    PLATFORM_FAIL_POINT("DosDateTimeToFileTime", FALSE);
    using namespace std::chrono;
    unsigned day = wFatDate & 0x1F, month = (wFatDate >> 5) & 0x0F;
    int year = 1980 + (wFatDate >> 9);
    unsigned seconds = (wFatTime & 0x1F) * 2, minutes = (wFatTime >> 5) & 0x3F, hours = wFatTime >> 11;
    year_month_day date{std::chrono::year{year}, std::chrono::month{month}, std::chrono::day{day}};
    if (lpFileTime == nullptr || !date.ok() || hours > 23 || minutes > 59 || seconds > 59) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t days = sys_days(date).time_since_epoch().count() + kDays1601To1970;
    int64_t secs = days * 86400 + hours * 3600 + minutes * 60 + seconds;
    SetTicks(*lpFileTime, static_cast<ULONGLONG>(secs) * kTicksPerSecond);
    return TRUE;
}

extern "C" BOOL FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime) {
    PLATFORM_FAIL_POINT("FileTimeToDosDateTime", FALSE);
    using namespace std::chrono;
    if (lpFileTime == nullptr || lpFatDate == nullptr || lpFatTime == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t secs = static_cast<int64_t>(Ticks(*lpFileTime) / kTicksPerSecond);
    int64_t days = secs / 86400 - kDays1601To1970, rest = secs % 86400;
    year_month_day date{sys_days{std::chrono::days{days}}};
    int year = static_cast<int>(date.year());
    // The MS-DOS form holds the years 1980 to 2107 only.
    if (year < 1980 || year > 2107) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *lpFatDate = static_cast<WORD>(((year - 1980) << 9) | (static_cast<unsigned>(date.month()) << 5) |
                                   static_cast<unsigned>(date.day()));
    *lpFatTime = static_cast<WORD>(((rest / 3600) << 11) | (((rest / 60) % 60) << 5) | ((rest % 60) / 2));
    return TRUE;
}
