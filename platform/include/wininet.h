// WinINet's online test: whether the machine has a route to the Internet. The machine's fact
// "/internet/online" (true when absent) answers it; a connected machine reports a LAN connection.
#pragma once

#include "minwindef.h"

#define INTERNET_CONNECTION_MODEM 0x01
#define INTERNET_CONNECTION_LAN 0x02
#define INTERNET_CONNECTION_PROXY 0x04
#define INTERNET_CONNECTION_OFFLINE 0x20
#define INTERNET_CONNECTION_CONFIGURED 0x40

extern "C" {
WINBASEAPI BOOL WINAPI InternetGetConnectedState(LPDWORD lpdwFlags, DWORD dwReserved);
}
