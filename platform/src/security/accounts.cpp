// Accounts, the console session and tokens (WTS, advapi32 SIDs, impersonation). State: the user a
// thread impersonates; users come from the machine's facts.
#include <cstring>
#include <optional>
#include <vector>

#include "errhandlingapi.h"
#include "files/files_internal.h"
#include "security/accounts_internal.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "shlobj.h"
#include "winbase_files.h"
#include "winerror.h"
#include "wtsapi32.h"

namespace {

using platform::security::ThreadUser;
using platform::security::Token;
using platform::security::User;

User ProcessUser() {
    auto& m = platform::Machine::Current();
    return User{m.UserName(), m.UserSid()};
}

// A string fact, or fallback when it is missing or of another type.
std::string AccountTextOf(const nlohmann::json& j, const char* key, const std::string& fallback) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}

std::vector<User> KnownUsers() {
    std::vector<User> users{ProcessUser()};
    nlohmann::json facts = platform::Machine::Current().Facts();
    if (facts.contains("users") && facts["users"].is_array())
        for (auto& u : facts["users"])
            if (u.is_object())
                users.push_back(User{platform::Utf8ToWide(AccountTextOf(u, "name", "")),
                                     platform::Utf8ToWide(AccountTextOf(u, "sid", ""))});
    return users;
}

std::optional<User> FindUser(const std::wstring& name) {
    for (auto& u : KnownUsers())
        if (!u.name.empty() && platform::EqualsNoCase(u.name, name))
            return u;
    return std::nullopt;
}

User ConsoleUser() {
    std::wstring name = platform::Machine::Current().WideFact("/consoleUser");
    if (!name.empty())
        if (auto u = FindUser(name))
            return *u;
    return ProcessUser();
}

thread_local std::optional<User> t_impersonated;

using platform::Fail;

// ---- security identifiers in their binary form ----

std::optional<std::vector<BYTE>> SidFromString(const std::wstring& text) {
    if (text.size() < 4 || (text[0] != L'S' && text[0] != L's') || text[1] != L'-')
        return std::nullopt;
    std::vector<unsigned long long> parts;
    size_t start = 2;
    while (start <= text.size()) {
        size_t dash = text.find(L'-', start);
        std::wstring field =
            text.substr(start, dash == std::wstring::npos ? std::wstring::npos : dash - start);
        if (field.empty() || field.find_first_not_of(L"0123456789") != std::wstring::npos ||
            field.size() > 15)
            return std::nullopt;
        parts.push_back(std::stoull(field));
        if (dash == std::wstring::npos)
            break;
        start = dash + 1;
    }
    if (parts.size() < 2 || parts[0] != 1 || parts.size() - 2 > 15 || parts[1] > 0xFFFFFFFFFFFFULL)
        return std::nullopt;
    std::vector<BYTE> sid;
    sid.push_back(1);
    sid.push_back(static_cast<BYTE>(parts.size() - 2));
    for (int i = 5; i >= 0; --i)
        sid.push_back(static_cast<BYTE>((parts[1] >> (8 * i)) & 0xFF));
    for (size_t i = 2; i < parts.size(); ++i) {
        if (parts[i] > 0xFFFFFFFFULL)
            return std::nullopt;
        for (int b = 0; b < 4; ++b)
            sid.push_back(static_cast<BYTE>((parts[i] >> (8 * b)) & 0xFF));
    }
    return sid;
}

bool ValidSid(const BYTE* sid) {
    return sid && sid[0] == 1 && sid[1] <= 15;
}

DWORD SidLength(const BYTE* sid) {
    return 8 + 4 * static_cast<DWORD>(sid[1]);
}

} // namespace

extern "C" DWORD WTSGetActiveConsoleSessionId(void) {
    return platform::Machine::Current().Fact<DWORD>("/consoleSessionId", 1);
}

extern "C" BOOL WTSQueryUserToken(ULONG SessionId, PHANDLE phToken) {
    PLATFORM_FAIL_POINT("WTSQueryUserToken", FALSE);
    if (!phToken)
        return Fail(ERROR_INVALID_PARAMETER);
    *phToken = nullptr;
    // Only the local system account (a service) holds the privilege to take another session's token.
    if (!platform::Machine::Current().Fact<bool>("/isService", false))
        return Fail(ERROR_PRIVILEGE_NOT_HELD);
    if (SessionId != WTSGetActiveConsoleSessionId())
        return Fail(ERROR_NO_TOKEN);
    // An empty "consoleUser": the console shows the logon screen, nobody is logged on.
    auto& facts = platform::Machine::Current();
    if (facts.Facts().contains("consoleUser") && facts.WideFact("/consoleUser").empty())
        return Fail(ERROR_NO_TOKEN);
    auto token = std::make_shared<Token>(ConsoleUser());
    token->sessionId = SessionId;
    *phToken = platform::RegisterHandle(token);
    return TRUE;
}

extern "C" BOOL WTSEnumerateSessionsW(HANDLE hServer, DWORD Reserved, DWORD Version,
                                      PWTS_SESSION_INFOW* ppSessionInfo, DWORD* pCount) {
    PLATFORM_FAIL_POINT("WTSEnumerateSessionsW", FALSE);
    if (hServer != WTS_CURRENT_SERVER_HANDLE || Reserved != 0 || Version != 1 || !ppSessionInfo || !pCount)
        return Fail(ERROR_INVALID_PARAMETER);
    static const wchar_t* names[] = {L"Services", L"Console"};
    DWORD console = WTSGetActiveConsoleSessionId();
    size_t bytes = 2 * sizeof(WTS_SESSION_INFOW) + (9 + 8) * sizeof(WCHAR);
    auto* block = static_cast<BYTE*>(std::calloc(1, bytes));
    if (!block)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    auto* info = reinterpret_cast<WTS_SESSION_INFOW*>(block);
    auto* text = reinterpret_cast<WCHAR*>(block + 2 * sizeof(WTS_SESSION_INFOW));
    DWORD ids[] = {0, console};
    WTS_CONNECTSTATE_CLASS states[] = {WTSDisconnected, WTSActive};
    for (int i = 0; i < 2; ++i) {
        info[i].SessionId = ids[i];
        info[i].State = states[i];
        info[i].pWinStationName = text;
        size_t n = wcslen(names[i]);
        std::copy(names[i], names[i] + n, text);
        text += n + 1;
    }
    *ppSessionInfo = info;
    *pCount = 2;
    return TRUE;
}

extern "C" void WTSFreeMemory(PVOID pMemory) {
    std::free(pMemory);
}

extern "C" BOOL ImpersonateLoggedOnUser(HANDLE hToken) {
    PLATFORM_FAIL_POINT("ImpersonateLoggedOnUser", FALSE);
    auto token = platform::LookupHandleAs<Token>(hToken);
    if (!token)
        return Fail(ERROR_INVALID_HANDLE);
    t_impersonated = token->user;
    return TRUE;
}

extern "C" BOOL RevertToSelf(void) {
    t_impersonated.reset();
    return TRUE;
}

extern "C" BOOLEAN GetUserNameExW(EXTENDED_NAME_FORMAT NameFormat, LPWSTR lpNameBuffer, PULONG nSize) {
    PLATFORM_FAIL_POINT("GetUserNameExW", FALSE);
    if (!nSize)
        return Fail(ERROR_INVALID_PARAMETER);
    if (NameFormat != NameSamCompatible && NameFormat != NameDisplay)
        return Fail(ERROR_NONE_MAPPED);
    User u = ThreadUser();
    std::wstring name = NameFormat == NameSamCompatible
                            ? platform::Machine::Current().ComputerName() + L"\\" + u.name
                            : u.name;
    if (!lpNameBuffer || *nSize <= name.size()) {
        *nSize = static_cast<ULONG>(name.size() + 1);
        return Fail(ERROR_MORE_DATA);
    }
    std::copy(name.begin(), name.end(), lpNameBuffer);
    lpNameBuffer[name.size()] = L'\0';
    *nSize = static_cast<ULONG>(name.size());
    return TRUE;
}

extern "C" BOOL GetUserNameW(LPWSTR lpBuffer, LPDWORD pcbBuffer) {
    PLATFORM_FAIL_POINT("GetUserNameW", FALSE);
    if (!pcbBuffer)
        return Fail(ERROR_INVALID_PARAMETER);
    // A service runs as the local system account until it impersonates someone.
    std::wstring name = !t_impersonated && platform::Machine::Current().Fact<bool>("/isService", false)
                            ? std::wstring(L"SYSTEM")
                            : ThreadUser().name;
    if (!lpBuffer || *pcbBuffer <= name.size()) {
        *pcbBuffer = static_cast<DWORD>(name.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(name.begin(), name.end(), lpBuffer);
    lpBuffer[name.size()] = L'\0';
    *pcbBuffer = static_cast<DWORD>(name.size() + 1);
    return TRUE;
}

extern "C" BOOL LookupAccountNameW(LPCWSTR lpSystemName, LPCWSTR lpAccountName, PSID Sid, LPDWORD cbSid,
                                   LPWSTR ReferencedDomainName, LPDWORD cchReferencedDomainName,
                                   PSID_NAME_USE peUse) {
    PLATFORM_FAIL_POINT("LookupAccountNameW", FALSE);
    if (!lpAccountName || !cbSid || !cchReferencedDomainName)
        return Fail(ERROR_INVALID_PARAMETER);
    std::wstring computer = platform::Machine::Current().ComputerName();
    if (lpSystemName && *lpSystemName && !platform::EqualsNoCase(lpSystemName, computer))
        return Fail(ERROR_BAD_NETPATH);
    std::wstring account = lpAccountName;
    auto slash = account.find(L'\\');
    if (slash != std::wstring::npos) {
        if (!platform::EqualsNoCase(account.substr(0, slash), computer))
            return Fail(ERROR_NONE_MAPPED);
        account = account.substr(slash + 1);
    }
    auto user = FindUser(account);
    if (!user)
        return Fail(ERROR_NONE_MAPPED);
    auto binary = SidFromString(user->sid);
    if (!binary)
        return Fail(ERROR_NONE_MAPPED);
    bool small = *cbSid < binary->size() || *cchReferencedDomainName <= computer.size() || !Sid ||
                 !ReferencedDomainName;
    if (small) {
        *cbSid = static_cast<DWORD>(binary->size());
        *cchReferencedDomainName = static_cast<DWORD>(computer.size() + 1);
        return Fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(Sid, binary->data(), binary->size());
    *cbSid = static_cast<DWORD>(binary->size());
    std::copy(computer.begin(), computer.end(), ReferencedDomainName);
    ReferencedDomainName[computer.size()] = L'\0';
    *cchReferencedDomainName = static_cast<DWORD>(computer.size());
    if (peUse)
        *peUse = SidTypeUser;
    return TRUE;
}

extern "C" BOOL IsValidSid(PSID pSid) {
    return ValidSid(static_cast<const BYTE*>(pSid)) ? TRUE : FALSE;
}

extern "C" DWORD GetLengthSid(PSID pSid) {
    auto* sid = static_cast<const BYTE*>(pSid);
    return ValidSid(sid) ? SidLength(sid) : 0;
}

extern "C" BOOL ConvertSidToStringSidW(PSID Sid, LPWSTR* StringSid) {
    PLATFORM_FAIL_POINT("ConvertSidToStringSidW", FALSE);
    auto* sid = static_cast<const BYTE*>(Sid);
    if (!StringSid || !ValidSid(sid))
        return Fail(ERROR_INVALID_SID);
    unsigned long long authority = 0;
    for (int i = 0; i < 6; ++i)
        authority = (authority << 8) | sid[2 + i];
    std::wstring text = L"S-1-" + std::to_wstring(authority);
    for (int i = 0; i < sid[1]; ++i) {
        const BYTE* p = sid + 8 + 4 * i;
        uint32_t v = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        text += L"-" + std::to_wstring(v);
    }
    auto* out = static_cast<LPWSTR>(LocalAlloc(LPTR, (text.size() + 1) * sizeof(WCHAR)));
    if (!out)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::copy(text.begin(), text.end(), out);
    *StringSid = out;
    return TRUE;
}

extern "C" BOOL ConvertStringSidToSidW(LPCWSTR StringSid, PSID* Sid) {
    if (!StringSid || !Sid)
        return Fail(ERROR_INVALID_PARAMETER);
    auto binary = SidFromString(StringSid);
    if (!binary)
        return Fail(ERROR_INVALID_SID);
    auto* out = static_cast<BYTE*>(LocalAlloc(LPTR, binary->size()));
    if (!out)
        return Fail(ERROR_NOT_ENOUGH_MEMORY);
    std::memcpy(out, binary->data(), binary->size());
    *Sid = out;
    return TRUE;
}

namespace platform::security {

User ThreadUser() {
    return t_impersonated ? *t_impersonated : ProcessUser();
}

} // namespace platform::security
