// StrStrIA of the shell's light-weight API: a substring search that ignores letter case. Letters are
// folded through the wide form of each ANSI character, so the machine's code page decides what a
// letter is, as on Windows.
#include <cstring>
#include <string>

#include "platform/text.h"
#include "shlwapi.h"

extern "C" LPSTR StrStrIA(LPCSTR pszFirst, LPCSTR pszSrch) {
    if (!pszFirst || !pszSrch)
        return nullptr;
    size_t n = std::strlen(pszSrch);
    if (n == 0)
        return const_cast<LPSTR>(pszFirst);
    auto fold = [](char c) {
        unsigned char u = static_cast<unsigned char>(c);
        if (u < 0x80)
            return static_cast<wchar_t>(u >= 'a' && u <= 'z' ? u - 'a' + 'A' : u);
        std::wstring wide = platform::AnsiToWide(std::string_view(&c, 1));
        return wide.size() == 1 ? platform::UpcaseChar(wide[0]) : static_cast<wchar_t>(u);
    };
    for (const char* p = pszFirst; *p; ++p) {
        size_t i = 0;
        while (i < n && p[i] && fold(p[i]) == fold(pszSrch[i]))
            ++i;
        if (i == n)
            return const_cast<LPSTR>(p);
    }
    return nullptr;
}
