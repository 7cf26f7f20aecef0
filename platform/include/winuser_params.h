// The user's system parameters (SystemParametersInfoW) for the mouse and the keyboard, the swapped
// mouse buttons (GetSystemMetrics(SM_SWAPBUTTON)) and the caret's blink time. Values are the user's,
// kept in the machine's registry under the Control Panel keys Windows uses.
#pragma once

#include "minwindef.h"

#define SPI_GETKEYBOARDSPEED 0x000A
#define SPI_SETKEYBOARDSPEED 0x000B
#define SPI_GETKEYBOARDDELAY 0x0016
#define SPI_SETKEYBOARDDELAY 0x0017
#define SPI_SETMOUSEBUTTONSWAP 0x0021
#define SPI_SETMOUSETRAILS 0x005D
#define SPI_GETMOUSETRAILS 0x005E
#define SPI_GETSNAPTODEFBUTTON 0x005F
#define SPI_SETSNAPTODEFBUTTON 0x0060
#define SPI_GETWHEELSCROLLLINES 0x0068
#define SPI_SETWHEELSCROLLLINES 0x0069
#define SPI_GETWHEELSCROLLCHARS 0x006C
#define SPI_SETWHEELSCROLLCHARS 0x006D
#define SPI_GETMOUSESPEED 0x0070
#define SPI_SETMOUSESPEED 0x0071
#define SPI_GETMOUSEWHEELROUTING 0x201C
#define SPI_SETMOUSEWHEELROUTING 0x201D

#define SPIF_UPDATEINIFILE 0x0001
#define SPIF_SENDWININICHANGE 0x0002

#define SM_SWAPBUTTON 23

extern "C" {
// FALSE with ERROR_INVALID_PARAMETER for an action this machine does not know, a null pvParam of a
// query, or a value outside Windows' range (mouse speed 1-20, keyboard speed 0-31, delay 0-3). A set
// lasts for the session; with SPIF_UPDATEINIFILE it is also written into the user's profile.
WINBASEAPI BOOL WINAPI SystemParametersInfoW(UINT uiAction, UINT uiParam, PVOID pvParam, UINT fWinIni);
// Milliseconds; INFINITE for a caret that does not blink; 0 on failure.
WINBASEAPI UINT WINAPI GetCaretBlinkTime(void);
// For the session only: the profile's "CursorBlinkRate" is left as it is.
WINBASEAPI BOOL WINAPI SetCaretBlinkTime(UINT uMSeconds);
}

#define SystemParametersInfo SystemParametersInfoW
