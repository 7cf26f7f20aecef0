// Character stepping in ANSI text (IsDBCSLeadByte, CharNextA) under the machine's ANSI code page.
// No state.
#include "platform/machine.h"
#include "winuser_text.h"

extern "C" BOOL IsDBCSLeadByte(BYTE TestChar) {
    UINT cp = platform::Machine::Current().AnsiCodePage();
    switch (cp) {
    case 936: // GBK
    case 949:
    case 950:
        return TestChar >= 0x81 && TestChar <= 0xFE;
    case 932:
        return (TestChar >= 0x81 && TestChar <= 0x9F) || (TestChar >= 0xE0 && TestChar <= 0xFC);
    default:
        return FALSE;
    }
}

extern "C" LPSTR CharNextA(LPCSTR lpsz) {
    if (!lpsz)
        return nullptr;
    if (!*lpsz)
        return const_cast<LPSTR>(lpsz);
    if (IsDBCSLeadByte(static_cast<BYTE>(*lpsz)) && lpsz[1])
        return const_cast<LPSTR>(lpsz + 2);
    return const_cast<LPSTR>(lpsz + 1);
}
