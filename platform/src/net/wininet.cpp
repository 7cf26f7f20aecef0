// WinINet's online test over the machine's facts; no state of its own.
#include "wininet.h"

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "winerror.h"

extern "C" BOOL InternetGetConnectedState(LPDWORD lpdwFlags, DWORD /*dwReserved*/) {
    PLATFORM_FAIL_POINT("InternetGetConnectedState", FALSE);
    bool online = platform::Machine::Current().Fact<bool>("/internet/online", true);
    if (lpdwFlags)
        *lpdwFlags = online ? INTERNET_CONNECTION_LAN | INTERNET_CONNECTION_CONFIGURED
                            : INTERNET_CONNECTION_OFFLINE | INTERNET_CONNECTION_CONFIGURED;
    ::SetLastError(online ? ERROR_SUCCESS : ERROR_NOT_CONNECTED);
    return online ? TRUE : FALSE;
}
