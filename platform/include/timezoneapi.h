// File times in local time and in the MS-DOS date/time form, in the machine's time zone.
#pragma once

#include "minwindef.h"

extern "C" {
WINBASEAPI BOOL WINAPI FileTimeToLocalFileTime(const FILETIME* lpFileTime, LPFILETIME lpLocalFileTime);
WINBASEAPI BOOL WINAPI LocalFileTimeToFileTime(const FILETIME* lpLocalFileTime, LPFILETIME lpFileTime);
// MS-DOS date: day in bits 0-4, month in 5-8, years since 1980 in 9-15; time: seconds / 2 in bits
// 0-4, minutes in 5-10, hours in 11-15.
WINBASEAPI BOOL WINAPI DosDateTimeToFileTime(WORD wFatDate, WORD wFatTime, LPFILETIME lpFileTime);
WINBASEAPI BOOL WINAPI FileTimeToDosDateTime(const FILETIME* lpFileTime, LPWORD lpFatDate, LPWORD lpFatTime);
}
