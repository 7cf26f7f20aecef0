#include "AppMigrationUtil.h"

#include <mutex>

#include "AppLog.h"
#include "errhandlingapi.h"
#include "handleapi.h"
#include "processes.h"
#include "securitybaseapi.h"
#include "shellapi.h"
#include "synchapi.h"
#include "wincrypt.h"
#include "winuser_shell.h"

using cargo_app_log::Log;

namespace {

constexpr size_t kParameterChars = 260;

// One provider for the process, kept until the library unloads; acquired again on the next use when it
// could not be had.
HCRYPTPROV RandomProvider() {
    static std::mutex lock;
    static HCRYPTPROV provider = 0;
    std::lock_guard<std::mutex> guard(lock);
    if (!provider &&
        !CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT | CRYPT_SILENT))
        provider = 0;
    return provider;
}

} // namespace

namespace AppMigrationUtil {

bool PsVerifyAdminPrivilege() {
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                  0, 0, 0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    if (!CheckTokenMembership(nullptr, administrators, &member)) {
        Log(LOG_LEVEL_PROGRESS,
            L"PsVerifyAdminPrivilege CheckTokenMembership Ret:" + std::to_wstring(GetLastError()),
            L"AppMigrationUtil::PsVerifyAdminPrivilege");
        member = FALSE;
    }
    FreeSid(administrators);
    return member != FALSE;
}

bool RunInstaller(const wchar_t* path, const wchar_t* parameters, bool wait) {
    return RunInstaller(path, parameters, wait, nullptr);
}

bool RunInstaller(const wchar_t* path, const wchar_t* parameters, bool wait, DWORD* exitCode) {
    if (exitCode)
        *exitCode = STILL_ACTIVE;
    if (!path)
        return false;
    std::wstring arguments = parameters ? parameters : L"";
    if (arguments.size() >= kParameterChars)
        return false;
    if (!PsVerifyAdminPrivilege()) {
        arguments += L" -Admin";
        if (arguments.size() >= kParameterChars)
            return false;
    }
    // The installer runs in its own folder, where it finds the files it may bring beside it.
    std::wstring folder = path;
    size_t slash = folder.find_last_of(L"\\/");
    folder = slash == std::wstring::npos ? std::wstring() : folder.substr(0, slash);
    if (folder.size() == 2 && folder[1] == L':')
        folder += L'\\';

    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_NOCLOSEPROCESS;
    info.lpVerb = nullptr;
    info.lpFile = path;
    info.lpParameters = arguments.c_str();
    info.lpDirectory = folder.empty() ? nullptr : folder.c_str();
    info.nShow = SW_HIDE;
    ShellExecuteExW(&info);
    if (info.hProcess) {
        if (wait) {
            if (WaitForSingleObject(info.hProcess, INSTALLER_WAIT_MS) == WAIT_TIMEOUT)
                Log(LOG_LEVEL_ERROR,
                    L"installer still running after " + std::to_wstring(INSTALLER_WAIT_MS / 60000) +
                        L" minutes, no longer waited for: " + path,
                    L"AppMigrationUtil::RunInstaller");
            else if (exitCode && !GetExitCodeProcess(info.hProcess, exitCode))
                *exitCode = STILL_ACTIVE;
        }
        CloseHandle(info.hProcess);
    }
    return reinterpret_cast<intptr_t>(info.hInstApp) > 32;
}

std::string UrlEncode(const std::string& text) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size() * 3);
    for (unsigned char c : text) {
        bool keep = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                    c == '.' || c == '_' || c == '~';
        if (keep) {
            out += static_cast<char>(c);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 0x0F];
        }
    }
    return out;
}

std::string GenerateRandomString(int32_t length) {
    static const char digits[] = "0123456789";
    HCRYPTPROV provider = RandomProvider();
    std::string out;
    for (int32_t i = 0; i < length; ++i) {
        int32_t drawn = 0;
        // Without random numbers there is no random text: zeros passed off as one would give the same
        // name every time.
        if (!provider || !CryptGenRandom(provider, sizeof(drawn), reinterpret_cast<BYTE*>(&drawn))) {
            Log(LOG_LEVEL_ERROR,
                L"GenerateRandomString, no random numbers, errcode : " + std::to_wstring(GetLastError()),
                L"AppMigrationUtil::GenerateRandomString");
            return std::string();
        }
        // Widened with its sign, then taken as unsigned: the digit is that value modulo 10.
        auto index = static_cast<uint64_t>(static_cast<int64_t>(drawn)) % 10;
        out += digits[index];
    }
    return out;
}

} // namespace AppMigrationUtil
