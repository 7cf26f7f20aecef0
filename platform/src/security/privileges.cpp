// Token changes: a token's session (SetTokenInformation) and its privileges (LookupPrivilegeValueW,
// AdjustTokenPrivileges). State: none beyond the token objects. Changing a session takes the TCB
// privilege, which only a process running as SYSTEM (a service) holds; the debug privilege is held by
// elevated tokens.
#include <cstring>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "security/accounts_internal.h"
#include "winerror.h"
#include "winnt_exceptions.h"

namespace {

using platform::Fail;
using platform::security::Token;

struct Privilege {
    const wchar_t* name;
    DWORD luid;
};

// The well-known LUIDs Windows gives its privileges.
const Privilege kPrivileges[] = {
    {L"SeCreateTokenPrivilege", 2},   {L"SeAssignPrimaryTokenPrivilege", 3}, {L"SeTcbPrivilege", 7},
    {L"SeSecurityPrivilege", 8},      {L"SeTakeOwnershipPrivilege", 9},      {L"SeBackupPrivilege", 17},
    {L"SeRestorePrivilege", 18},      {L"SeShutdownPrivilege", 19},          {L"SeDebugPrivilege", 20},
    {L"SeChangeNotifyPrivilege", 23}, {L"SeImpersonatePrivilege", 29},
};

bool RunsAsSystem() {
    return platform::Machine::Current().Fact<bool>("/isService", false);
}

// What a token holds: every user SeChangeNotify and SeShutdown; an elevated token the administrators'
// privileges; SYSTEM all of them.
bool HoldsPrivilege(const Token& token, DWORD luid) {
    if (luid == 23 || luid == 19)
        return true;
    if (RunsAsSystem())
        return true;
    return token.elevated && luid != 2 && luid != 3 && luid != 7;
}

} // namespace

extern "C" BOOL SetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                    LPVOID TokenInformation, DWORD TokenInformationLength) {
    PLATFORM_FAIL_POINT("SetTokenInformation", FALSE);
    auto token = platform::LookupHandleAs<Token>(TokenHandle);
    if (!token)
        return Fail(ERROR_INVALID_HANDLE);
    if (TokenInformationClass != TokenSessionId)
        return Fail(ERROR_INVALID_PARAMETER);
    if (!TokenInformation || TokenInformationLength < sizeof(DWORD))
        return Fail(ERROR_BAD_LENGTH);
    if (!(token->access & TOKEN_ADJUST_DEFAULT))
        return Fail(ERROR_ACCESS_DENIED);
    if (!RunsAsSystem())
        return Fail(ERROR_PRIVILEGE_NOT_HELD);
    DWORD session = 0;
    std::memcpy(&session, TokenInformation, sizeof(session));
    token->sessionId = session;
    SetLastError(ERROR_SUCCESS);
    return TRUE;
}

extern "C" BOOL LookupPrivilegeValueW(LPCWSTR lpSystemName, LPCWSTR lpName, PLUID lpLuid) {
    PLATFORM_FAIL_POINT("LookupPrivilegeValueW", FALSE);
    if (!lpName || !lpLuid)
        return Fail(ERROR_INVALID_PARAMETER);
    if (lpSystemName && *lpSystemName)
        return Fail(ERROR_NO_SUCH_PRIVILEGE); // other computers' privileges are not known here
    for (const auto& p : kPrivileges) {
        if (platform::EqualsNoCase(p.name, lpName)) {
            lpLuid->LowPart = p.luid;
            lpLuid->HighPart = 0;
            SetLastError(ERROR_SUCCESS);
            return TRUE;
        }
    }
    return Fail(ERROR_NO_SUCH_PRIVILEGE);
}

// Succeeds when the call is well formed; ERROR_NOT_ALL_ASSIGNED (with TRUE, as on Windows) when the
// token lacks a privilege it was asked to enable.
extern "C" BOOL AdjustTokenPrivileges(HANDLE TokenHandle, BOOL DisableAllPrivileges,
                                      PTOKEN_PRIVILEGES NewState, DWORD, PTOKEN_PRIVILEGES PreviousState,
                                      PDWORD ReturnLength) {
    PLATFORM_FAIL_POINT("AdjustTokenPrivileges", FALSE);
    auto token = platform::LookupHandleAs<Token>(TokenHandle);
    if (!token)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(token->access & TOKEN_ADJUST_PRIVILEGES))
        return Fail(ERROR_ACCESS_DENIED);
    if (!DisableAllPrivileges && !NewState)
        return Fail(ERROR_INVALID_PARAMETER);
    if (PreviousState || ReturnLength) {
        if (ReturnLength)
            *ReturnLength = 0;
        if (PreviousState)
            PreviousState->PrivilegeCount = 0;
    }
    DWORD result = ERROR_SUCCESS;
    if (!DisableAllPrivileges) {
        for (DWORD i = 0; i < NewState->PrivilegeCount; ++i) {
            const auto& p = NewState->Privileges[i];
            if ((p.Attributes & SE_PRIVILEGE_ENABLED) && !HoldsPrivilege(*token, p.Luid.LowPart))
                result = ERROR_NOT_ALL_ASSIGNED;
        }
    }
    SetLastError(result);
    return TRUE;
}
