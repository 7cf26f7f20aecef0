#include "QrProcessHelper.h"

#include <memory>
#include <sstream>
#include <vector>

#include "DEStringHelpers.h"
#include "QrLogger.h"
#include "handleapi.h"
#include "securec.h"
#include "windows.h"

namespace QRPROCESS {
namespace {

void Log(LOG_MESSAGE_LEVEL level, const std::wstring& message, const wchar_t* function) {
    std::wstringstream line;
    line << message << L" (" << function << L")";
    QrLogger::GetInstance()->Log(level, line);
}

constexpr size_t kAsUserCommandChars = 260;
constexpr size_t kTokenCommandChars = 512;
constexpr wchar_t kDesktop[] = L"winsta0\\default";

using CreateProcessWithTokenWFunction = BOOL(WINAPI*)(HANDLE, DWORD, LPCWSTR, LPWSTR, DWORD, LPVOID, LPCWSTR,
                                                      LPSTARTUPINFOW, LPPROCESS_INFORMATION);

// The program's folder: the path up to its last backslash, the whole path when it has none.
std::wstring FolderOf(const std::wstring& program) {
    auto slash = program.find_last_of(L'\\');
    return slash == std::wstring::npos ? program : program.substr(0, slash);
}

} // namespace

bool CreateUserProcess(const wchar_t* program, const wchar_t* parameters) {
    if (SrvOpenProcessAsUser(program, parameters))
        return true;
    DWORD error = GetLastError();
    Log(LOG_LEVEL_ERROR, L"SrvOpenProcessAsUser failed, code=" + std::to_wstring(error),
        L"QRPROCESS::CreateUserProcess");
    if (error == ERROR_PRIVILEGE_NOT_HELD || error == ERROR_BAD_IMPERSONATION_LEVEL) {
        Log(LOG_LEVEL_PROGRESS, L"create process with token.", L"QRPROCESS::CreateUserProcess");
        if (CreateProcessNormalEx(program, parameters))
            return true;
        Log(LOG_LEVEL_ERROR, L"CreateProcessNormalEx failed, code=" + std::to_wstring(GetLastError()),
            L"QRPROCESS::CreateUserProcess");
        return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"no the right err, do not retry.", L"QRPROCESS::CreateUserProcess");
    return false;
}

bool SrvOpenProcessAsUser(const wchar_t* program, const wchar_t* parameters) {
    if (!program)
        return false;
    HANDLE token = DupExplorerToken();
    LPVOID environment = nullptr;
    bool haveEnvironment = CreateEnvironmentBlock(&environment, token, FALSE) != FALSE;
    wchar_t commandLine[kAsUserCommandChars] = {};
    bool ok = false;
    DWORD error = ERROR_INVALID_PARAMETER;
    // A parameter text that does not fit the buffer with its terminator starts nothing.
    if (!parameters || wcslen(parameters) < kAsUserCommandChars) {
        if (parameters)
            wcsncpy_s(commandLine, kAsUserCommandChars, parameters, wcslen(parameters));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        startup.lpDesktop = const_cast<LPWSTR>(kDesktop);
        std::wstring folder = FolderOf(program);
        PROCESS_INFORMATION info{};
        DWORD flags = CREATE_PRESERVE_CODE_AUTHZ_LEVEL | (haveEnvironment ? CREATE_UNICODE_ENVIRONMENT : 0);
        ok = CreateProcessAsUserW(token, program, commandLine, nullptr, nullptr, FALSE, flags,
                                  haveEnvironment ? environment : nullptr, folder.c_str(), &startup,
                                  &info) != FALSE;
        error = GetLastError();
        if (ok) {
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
    if (haveEnvironment)
        DestroyEnvironmentBlock(environment);
    if (token)
        CloseHandle(token);
    SetLastError(ok ? ERROR_SUCCESS : error);
    return ok;
}

bool CreateProcessNormalEx(const wchar_t* program, const wchar_t* parameters) {
    OSVERSIONINFOEXW version{};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = 6;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    bool vistaOrLater =
        VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) !=
        FALSE;
    if (!vistaOrLater || !HELPER::IsUserAdmin()) {
        HINSTANCE result = ShellExecuteW(nullptr, L"open", program, parameters, nullptr, SW_SHOWNORMAL);
        return reinterpret_cast<INT_PTR>(result) > 32;
    }
    HANDLE token = DupExplorerToken();
    if (!token)
        return false;
    // The token-based start is taken from the system's own ADVAPI32.dll at run time; its path must fit
    // the path buffer.
    wchar_t library[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(library, MAX_PATH);
    if (length == 0 || length >= MAX_PATH || wcscat_s(library, MAX_PATH, L"\\ADVAPI32.dll") != 0) {
        CloseHandle(token);
        return false;
    }
    HMODULE advapi = LoadLibraryW(library);
    auto createWithToken = advapi ? reinterpret_cast<CreateProcessWithTokenWFunction>(
                                        GetProcAddress(advapi, "CreateProcessWithTokenW"))
                                  : nullptr;
    bool ok = false;
    if (createWithToken && (!parameters || wcslen(parameters) < kTokenCommandChars)) {
        wchar_t commandLine[kTokenCommandChars] = {};
        if (parameters)
            wcsncpy_s(commandLine, kTokenCommandChars, parameters, wcslen(parameters));
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        PROCESS_INFORMATION info{};
        ok = createWithToken(token, LOGON_WITH_PROFILE, program, parameters ? commandLine : nullptr,
                             NORMAL_PRIORITY_CLASS, nullptr, nullptr, &startup, &info) != FALSE;
        if (ok) {
            CloseHandle(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
    DWORD error = GetLastError();
    if (advapi)
        FreeLibrary(advapi);
    CloseHandle(token);
    SetLastError(error);
    return ok;
}

HANDLE DupExplorerToken() {
    const wchar_t* here = L"QRPROCESS::DupExplorerToken";
    HWND tray = FindWindowW(L"Shell_TrayWnd", nullptr);
    if (!tray) {
        Log(LOG_LEVEL_ERROR, L"FindWindow Failed: " + std::to_wstring(GetLastError()), here);
        return nullptr;
    }
    DWORD pid = 0;
    GetWindowThreadProcessId(tray, &pid);
    if (pid == 0) {
        Log(LOG_LEVEL_ERROR, L"GetWindowThreadProcessId Failed: " + std::to_wstring(GetLastError()), here);
        return nullptr;
    }
    HANDLE process = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, pid);
    if (!process) {
        Log(LOG_LEVEL_ERROR, L"OpenProcess Failed: " + std::to_wstring(GetLastError()), here);
        return nullptr;
    }
    HANDLE token = nullptr;
    if (!OpenProcessToken(process, TOKEN_DUPLICATE, &token)) {
        Log(LOG_LEVEL_ERROR, L"OpenProcessToken Failed: " + std::to_wstring(GetLastError()), here);
        CloseHandle(process);
        return nullptr;
    }
    CloseHandle(process);
    HANDLE duplicate = nullptr;
    if (!DuplicateTokenEx(token, TOKEN_ALL_ACCESS, nullptr, SecurityImpersonation, TokenPrimary,
                          &duplicate)) {
        Log(LOG_LEVEL_ERROR, L"DuplicateTokenEx Failed: " + std::to_wstring(GetLastError()), here);
        duplicate = nullptr;
    }
    CloseHandle(token);
    return duplicate;
}

namespace HELPER {

bool IsUserAdmin() {
    SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0,
                                  0, &administrators))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member))
        member = FALSE;
    FreeSid(administrators);
    return member != FALSE;
}

std::wstring GetSessionUserName(DWORD session) {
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

std::wstring GetUserSidByName(const std::wstring& account) {
    BYTE sid[MAX_PATH] = {};
    DWORD sidSize = sizeof(sid);
    wchar_t domain[MAX_PATH] = {};
    DWORD domainSize = MAX_PATH;
    SID_NAME_USE use{};
    if (!LookupAccountNameW(nullptr, account.c_str(), sid, &sidSize, domain, &domainSize, &use))
        return std::wstring();
    LPWSTR text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text) || !text)
        return std::wstring();
    std::wstring result = text;
    LocalFree(text);
    return result;
}

std::wstring GetActiveSessionUserName() {
    std::wstring sid = GetUserSidByName(GetSessionUserName(WTSGetActiveConsoleSessionId()));
    if (!sid.empty())
        return sid;
    PWTS_SESSION_INFOW sessions = nullptr;
    DWORD count = 0;
    if (!WTSEnumerateSessionsW(WTS_CURRENT_SERVER_HANDLE, 0, 1, &sessions, &count) || !sessions)
        return std::wstring();
    for (DWORD i = 0; i < count; ++i) {
        if (sessions[i].State == WTSActive) {
            sid = GetUserSidByName(GetSessionUserName(sessions[i].SessionId));
            break;
        }
    }
    WTSFreeMemory(sessions);
    return sid;
}

int VerifyFileSigner(const wchar_t* filePath, const wchar_t* signerName) {
    if (!filePath || !signerName)
        return 0;
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof(file);
    file.pcwszFilePath = filePath;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    HWND none = reinterpret_cast<HWND>(static_cast<INT_PTR>(-1));
    // The signature and its chain are judged first; only a verified signer's name counts.
    int result = 0;
    if (WinVerifyTrust(none, &action, &data) == 0) {
        CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
        CRYPT_PROVIDER_SGNR* signer =
            provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
        CRYPT_PROVIDER_CERT* cert = signer ? WTHelperGetProvCertFromChain(signer, 0) : nullptr;
        if (cert && cert->pCert) {
            DWORD chars =
                CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
            std::vector<wchar_t> name(chars ? chars : 1);
            CertGetNameStringW(cert->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), chars);
            result = std::wstring(name.data()) == signerName ? 1 : 0;
        }
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(none, &action, &data);
    return result;
}

bool GetFileSignerName(std::wstring filePath, std::wstring& signerName) {
    if (filePath.empty())
        return false;
    DWORD encoding = 0, contentType = 0, formatType = 0;
    HCERTSTORE store = nullptr;
    HCRYPTMSG message = nullptr;
    bool ok = false;
    PCCERT_CONTEXT cert = nullptr;
    std::vector<BYTE> signerInfo;
    if (CryptQueryObject(CERT_QUERY_OBJECT_FILE, filePath.c_str(), CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                         CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &contentType, &formatType, &store,
                         &message, nullptr)) {
        DWORD size = 0;
        if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size) && size > 0) {
            signerInfo.assign(size, 0);
            if (CryptMsgGetParam(message, CMSG_SIGNER_INFO_PARAM, 0, signerInfo.data(), &size)) {
                auto* info = reinterpret_cast<CMSG_SIGNER_INFO*>(signerInfo.data());
                CERT_INFO wanted{};
                wanted.Issuer = info->Issuer;
                wanted.SerialNumber = info->SerialNumber;
                cert =
                    CertFindCertificateInStore(store, encoding, 0, CERT_FIND_SUBJECT_CERT, &wanted, nullptr);
            }
        }
        if (cert) {
            DWORD chars = CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
            if (chars > 0) {
                std::vector<wchar_t> name(chars, L'\0');
                if (CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), chars) >
                    0) {
                    signerName = name.data();
                    ok = true;
                }
            }
        }
    }
    if (cert)
        CertFreeCertificateContext(cert);
    if (store)
        CertCloseStore(store, 0);
    if (message)
        CryptMsgClose(message);
    return ok;
}

int FindProcessIdByName(const std::wstring& imageName, std::vector<DWORD>& processIds) {
    processIds.clear();
    if (!imageName.empty()) {
        HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
        if (snapshot != INVALID_HANDLE_VALUE) {
            PROCESSENTRY32W entry{};
            entry.dwSize = sizeof(entry);
            for (BOOL more = Process32FirstW(snapshot, &entry); more;
                 more = Process32NextW(snapshot, &entry)) {
                if (entry.th32ProcessID == 0 || entry.th32ProcessID == 4)
                    continue;
                if (imageName == entry.szExeFile) {
                    processIds.push_back(entry.th32ProcessID);
                    break;
                }
            }
            CloseHandle(snapshot);
        }
    }
    return processIds.empty() ? 2 : 0;
}

bool QueryServicePathByName(const std::string& serviceName, std::string& path) {
    // Reading a service's configuration needs no more than the query rights, which every caller has.
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager)
        return false;
    std::wstring wideName = DE::AnsiToWide(serviceName);
    SC_HANDLE service = OpenServiceW(manager, wideName.c_str(), SERVICE_QUERY_CONFIG);
    bool ok = false;
    if (service) {
        DWORD needed = 0;
        if (!QueryServiceConfigW(service, nullptr, 0, &needed) &&
            GetLastError() == ERROR_INSUFFICIENT_BUFFER && needed > 0) {
            std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[needed]());
            auto* config = reinterpret_cast<LPQUERY_SERVICE_CONFIGW>(block.get());
            if (block && QueryServiceConfigW(service, config, needed, &needed) && config->lpBinaryPathName) {
                std::wstring binary = config->lpBinaryPathName;
                size_t exe = binary.find(L".exe");
                if (exe != std::wstring::npos) {
                    size_t start = !binary.empty() && binary[0] == L'"' ? 1 : 0;
                    path = DE::WideToAnsi(binary.substr(start, exe + 4 - start));
                    std::wstringstream line;
                    line << L"PathName=" << binary.substr(start, exe + 4 - start);
                    Log(LOG_LEVEL_PROGRESS, line.str(), L"QRPROCESS::HELPER::QueryServicePathByName");
                    ok = true;
                }
            }
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return ok;
}

} // namespace HELPER
} // namespace QRPROCESS
