// Access tokens and the security identifiers they hold (advapi32 token functions, userenv's
// environment block). State: none of its own; the process's token follows the machine's facts
// ("elevated", "isService", the console session). OpenProcessToken lives beside OpenProcess, which owns
// the process table, so that the kernel depends on accounts and never the other way round.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "security/accounts_internal.h"
#include "securitybaseapi.h"
#include "userenv.h"
#include "winbase_localmem.h"
#include "winerror.h"
#include "wtsapi32.h"

namespace {

using platform::Fail;
using platform::security::Token;
using platform::security::User;

HANDLE const kCurrentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

bool RunsAsService() {
    return platform::Machine::Current().Fact<bool>("/isService", false);
}

// The binary SIDs a token holds enabled: its user, the groups every interactive user is in, and the
// Administrators alias only when the token is elevated (a filtered admin token holds it deny-only).
std::vector<std::wstring> EnabledSids(const Token& token) {
    std::vector<std::wstring> sids{token.user.sid, L"S-1-1-0", L"S-1-5-32-545", L"S-1-5-11", L"S-1-5-4"};
    if (token.elevated)
        sids.push_back(L"S-1-5-32-544");
    return sids;
}

std::wstring SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text) || !text)
        return std::wstring();
    std::wstring result = text;
    LocalFree(text);
    return result;
}

std::vector<BYTE> SidBytes(const std::wstring& text) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(text.c_str(), &sid) || !sid)
        return {};
    std::vector<BYTE> bytes(static_cast<const BYTE*>(sid), static_cast<const BYTE*>(sid) + GetLengthSid(sid));
    LocalFree(sid);
    return bytes;
}

// The size protocol of the token queries: report the size, and fail when the caller's buffer is short.
bool FitsOrReport(DWORD needed, DWORD length, LPVOID buffer, PDWORD returnLength) {
    *returnLength = needed;
    if (!buffer || length < needed) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return false;
    }
    return true;
}

} // namespace

namespace platform::security {

std::shared_ptr<Token> ProcessToken() {
    auto& m = platform::Machine::Current();
    auto token = std::make_shared<Token>(User{m.UserName(), m.UserSid()});
    bool service = RunsAsService();
    token->elevated = service || m.Fact<bool>("/elevated", false);
    token->sessionId = service ? 0 : WTSGetActiveConsoleSessionId();
    return token;
}

} // namespace platform::security

extern "C" HANDLE GetCurrentProcess(void) {
    return kCurrentProcess;
}

extern "C" BOOL DuplicateTokenEx(HANDLE hExistingToken, DWORD dwDesiredAccess, LPSECURITY_ATTRIBUTES,
                                 SECURITY_IMPERSONATION_LEVEL ImpersonationLevel, TOKEN_TYPE TokenType,
                                 PHANDLE phNewToken) {
    PLATFORM_FAIL_POINT("DuplicateTokenEx", FALSE);
    if (!phNewToken || (TokenType != TokenPrimary && TokenType != TokenImpersonation) ||
        ImpersonationLevel < SecurityAnonymous || ImpersonationLevel > SecurityDelegation)
        return Fail(ERROR_INVALID_PARAMETER);
    *phNewToken = nullptr;
    auto source = platform::LookupHandleAs<Token>(hExistingToken);
    if (!source)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(source->access & TOKEN_DUPLICATE))
        return Fail(ERROR_ACCESS_DENIED);
    // An impersonation token lends no more than its own level; a primary token needs at least the
    // impersonation level.
    if (!source->primary && ImpersonationLevel > source->impersonationLevel)
        return Fail(ERROR_BAD_IMPERSONATION_LEVEL);
    if (!source->primary && TokenType == TokenPrimary && source->impersonationLevel < SecurityImpersonation)
        return Fail(ERROR_BAD_IMPERSONATION_LEVEL);
    auto copy = std::make_shared<Token>(*source);
    copy->primary = TokenType == TokenPrimary;
    copy->impersonationLevel = ImpersonationLevel;
    copy->access = dwDesiredAccess == 0                 ? source->access
                   : dwDesiredAccess == MAXIMUM_ALLOWED ? TOKEN_ALL_ACCESS
                                                        : dwDesiredAccess;
    *phNewToken = platform::RegisterHandle(copy);
    return TRUE;
}

extern "C" BOOL GetTokenInformation(HANDLE TokenHandle, TOKEN_INFORMATION_CLASS TokenInformationClass,
                                    LPVOID TokenInformation, DWORD TokenInformationLength,
                                    PDWORD ReturnLength) {
    PLATFORM_FAIL_POINT("GetTokenInformation", FALSE);
    if (!ReturnLength)
        return Fail(ERROR_INVALID_PARAMETER);
    std::shared_ptr<Token> token =
        TokenHandle == kCurrentProcess ? nullptr : platform::LookupHandleAs<Token>(TokenHandle);
    if (!token)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(token->access & TOKEN_QUERY))
        return Fail(ERROR_ACCESS_DENIED);
    auto putDword = [&](DWORD value) -> BOOL {
        if (!FitsOrReport(sizeof(DWORD), TokenInformationLength, TokenInformation, ReturnLength))
            return FALSE;
        std::memcpy(TokenInformation, &value, sizeof(DWORD));
        return TRUE;
    };
    switch (TokenInformationClass) {
    case TokenUser: {
        std::vector<BYTE> sid = SidBytes(token->user.sid);
        if (sid.empty())
            return Fail(ERROR_INVALID_SID);
        DWORD needed = static_cast<DWORD>(sizeof(TOKEN_USER) + sid.size());
        if (!FitsOrReport(needed, TokenInformationLength, TokenInformation, ReturnLength))
            return FALSE;
        auto* out = static_cast<TOKEN_USER*>(TokenInformation);
        BYTE* sidAt = static_cast<BYTE*>(TokenInformation) + sizeof(TOKEN_USER);
        std::memcpy(sidAt, sid.data(), sid.size());
        out->User.Sid = sidAt;
        out->User.Attributes = 0;
        return TRUE;
    }
    case TokenType:
        return putDword(token->primary ? TokenPrimary : TokenImpersonation);
    case TokenImpersonationLevel:
        if (token->primary)
            return Fail(ERROR_INVALID_PARAMETER);
        return putDword(static_cast<DWORD>(token->impersonationLevel));
    case TokenSessionId:
        return putDword(token->sessionId);
    case TokenElevation:
        return putDword(token->elevated ? 1 : 0);
    default:
        return Fail(ERROR_INVALID_PARAMETER);
    }
}

extern "C" BOOL CheckTokenMembership(HANDLE TokenHandle, PSID SidToCheck, PBOOL IsMember) {
    PLATFORM_FAIL_POINT("CheckTokenMembership", FALSE);
    if (!IsMember || !SidToCheck || !IsValidSid(SidToCheck))
        return Fail(ERROR_INVALID_PARAMETER);
    *IsMember = FALSE;
    std::shared_ptr<Token> token;
    if (!TokenHandle) {
        // The thread's own token: while it impersonates someone else, that user's (filtered) token.
        token = platform::security::ProcessToken();
        User acting = platform::security::ThreadUser();
        if (!platform::EqualsNoCase(acting.sid, token->user.sid)) {
            token = std::make_shared<Token>(acting);
        }
    } else {
        token = platform::LookupHandleAs<Token>(TokenHandle);
        if (!token)
            return Fail(ERROR_INVALID_HANDLE);
        if (token->primary)
            return Fail(ERROR_NO_IMPERSONATION_TOKEN);
        if (!(token->access & TOKEN_QUERY))
            return Fail(ERROR_ACCESS_DENIED);
    }
    std::wstring wanted = SidText(SidToCheck);
    for (auto& sid : EnabledSids(*token))
        if (!sid.empty() && platform::EqualsNoCase(sid, wanted))
            *IsMember = TRUE;
    return TRUE;
}

extern "C" BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY pIdentifierAuthority,
                                         BYTE nSubAuthorityCount, DWORD s0, DWORD s1, DWORD s2, DWORD s3,
                                         DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* pSid) {
    if (!pIdentifierAuthority || !pSid || nSubAuthorityCount == 0 || nSubAuthorityCount > 8)
        return Fail(ERROR_INVALID_PARAMETER);
    DWORD sub[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
    size_t size = 8 + 4 * static_cast<size_t>(nSubAuthorityCount);
    auto* sid = static_cast<BYTE*>(std::calloc(1, size));
    if (!sid)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    sid[0] = 1;
    sid[1] = nSubAuthorityCount;
    std::memcpy(sid + 2, pIdentifierAuthority->Value, 6);
    for (int i = 0; i < nSubAuthorityCount; ++i)
        for (int b = 0; b < 4; ++b)
            sid[8 + 4 * i + b] = static_cast<BYTE>((sub[i] >> (8 * b)) & 0xFF);
    *pSid = sid;
    return TRUE;
}

extern "C" PVOID FreeSid(PSID pSid) {
    std::free(pSid);
    return nullptr;
}

extern "C" BOOL EqualSid(PSID pSid1, PSID pSid2) {
    if (!IsValidSid(pSid1) || !IsValidSid(pSid2))
        return Fail(ERROR_INVALID_SID);
    DWORD n = GetLengthSid(pSid1);
    SetLastError(ERROR_SUCCESS);
    return n == GetLengthSid(pSid2) && std::memcmp(pSid1, pSid2, n) == 0;
}

extern "C" BOOL CreateEnvironmentBlock(LPVOID* lpEnvironment, HANDLE hToken, BOOL) {
    PLATFORM_FAIL_POINT("CreateEnvironmentBlock", FALSE);
    if (!lpEnvironment)
        return Fail(ERROR_INVALID_PARAMETER);
    *lpEnvironment = nullptr;
    auto& m = platform::Machine::Current();
    std::vector<std::pair<std::wstring, std::wstring>> vars{
        {L"ALLUSERSPROFILE", L"C:\\ProgramData"},
        {L"COMPUTERNAME", m.ComputerName()},
        {L"ProgramData", L"C:\\ProgramData"},
        {L"ProgramFiles", L"C:\\Program Files"},
        {L"ProgramFiles(x86)", L"C:\\Program Files (x86)"},
        {L"SystemDrive", L"C:"},
        {L"SystemRoot", L"C:\\Windows"},
        {L"windir", L"C:\\Windows"},
    };
    if (hToken) {
        auto token = platform::LookupHandleAs<Token>(hToken);
        if (!token)
            return Fail(ERROR_INVALID_HANDLE);
        const std::wstring& name = token->user.name;
        std::wstring profile = L"C:\\Users\\" + name;
        vars.insert(vars.end(), {{L"APPDATA", profile + L"\\AppData\\Roaming"},
                                 {L"HOMEDRIVE", L"C:"},
                                 {L"HOMEPATH", L"\\Users\\" + name},
                                 {L"LOCALAPPDATA", profile + L"\\AppData\\Local"},
                                 {L"TEMP", profile + L"\\AppData\\Local\\Temp"},
                                 {L"TMP", profile + L"\\AppData\\Local\\Temp"},
                                 {L"USERDOMAIN", m.ComputerName()},
                                 {L"USERNAME", name},
                                 {L"USERPROFILE", profile}});
    }
    std::wstring block;
    for (auto& [key, value] : vars)
        block += key + L"=" + value + L'\0';
    block += L'\0';
    auto* out = static_cast<WCHAR*>(std::calloc(block.size() + 1, sizeof(WCHAR)));
    if (!out)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(out, block.data(), block.size() * sizeof(WCHAR));
    *lpEnvironment = out;
    return TRUE;
}

extern "C" BOOL DestroyEnvironmentBlock(LPVOID lpEnvironment) {
    if (!lpEnvironment)
        return Fail(ERROR_INVALID_PARAMETER);
    std::free(lpEnvironment);
    return TRUE;
}
