#include "QrProcessHelper.h"

#include <vector>

#include "handleapi.h"
#include "winbase_localmem.h"
#include "windows.h"
#include "wtsapi32.h"

namespace QRPROCESS::HELPER {
namespace {

// The session's user as the session's own token names it; a process that may not take the token (not
// a service) reads its own user instead.
std::wstring SamNameOfSession(DWORD session) {
    HANDLE token = nullptr;
    bool impersonated = false;
    if (WTSQueryUserToken(session, &token))
        impersonated = ImpersonateLoggedOnUser(token) != FALSE;
    wchar_t name[MAX_PATH] = {};
    ULONG size = MAX_PATH;
    BOOLEAN ok = GetUserNameExW(NameSamCompatible, name, &size);
    if (impersonated)
        RevertToSelf();
    if (token)
        CloseHandle(token);
    return ok ? std::wstring(name) : std::wstring();
}

std::wstring SidOfAccount(const std::wstring& account) {
    DWORD sidSize = 0;
    DWORD domainSize = 0;
    SID_NAME_USE use{};
    LookupAccountNameW(nullptr, account.c_str(), nullptr, &sidSize, nullptr, &domainSize, &use);
    if (sidSize == 0 || domainSize == 0)
        return std::wstring();
    std::vector<BYTE> sid(sidSize);
    std::vector<wchar_t> domain(domainSize);
    if (!LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sidSize, domain.data(), &domainSize, &use))
        return std::wstring();
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid.data(), &text) || !text)
        return std::wstring();
    std::wstring result = text;
    LocalFree(text);
    return result;
}

std::wstring SidOfSession(DWORD session) {
    std::wstring name = SamNameOfSession(session);
    return name.empty() ? std::wstring() : SidOfAccount(name);
}

} // namespace

std::wstring GetActiveSessionUserSid() {
    std::wstring sid = SidOfSession(WTSGetActiveConsoleSessionId());
    if (!sid.empty())
        return sid;
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count) || !sessions)
        return std::wstring();
    for (DWORD i = 0; i < count; ++i) {
        if (sessions[i].State == WTSActive) {
            sid = SidOfSession(sessions[i].SessionId);
            break;
        }
    }
    WTSFreeMemory(sessions);
    return sid;
}

} // namespace QRPROCESS::HELPER
