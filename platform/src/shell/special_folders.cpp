// SHGetSpecialFolderPathW, the older form of SHGetFolderPathW. No state.
#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "shlobj.h"
#include "winerror.h"

extern "C" BOOL SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate) {
    PLATFORM_FAIL_POINT("SHGetSpecialFolderPathW", FALSE);
    if (!pszPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int flags = (csidl & ~CSIDL_FLAG_MASK) | (fCreate ? CSIDL_FLAG_CREATE : 0);
    return SUCCEEDED(SHGetFolderPathW(hwnd, flags, nullptr, SHGFP_TYPE_CURRENT, pszPath)) ? TRUE : FALSE;
}
