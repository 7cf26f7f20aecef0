// The process functions of the product library: starting a program as the user at the console, the
// console user's token, name and security identifier, administrator rights, the signer of a file,
// finding a process by its program name and reading a service's program path. Stateless; any thread.
#pragma once

#include <string>
#include <vector>

#include "Quillet_export.h"
#include "minwindef.h"

namespace QRPROCESS {

// Starts the program as the console user: first with the user's token and environment, then, when the
// caller lacks the privilege for that (1314) or the token's level (1346), through the token-based
// start or the shell.
QUILLET_EXPORT bool CreateUserProcess(const wchar_t* program, const wchar_t* parameters);
// Leaves the failed creation's error for the caller (GetLastError).
QUILLET_EXPORT bool SrvOpenProcessAsUser(const wchar_t* program, const wchar_t* parameters);
QUILLET_EXPORT bool CreateProcessNormalEx(const wchar_t* program, const wchar_t* parameters);
// A primary token of the console user's shell (the owner of the taskbar window); the caller closes it.
QUILLET_EXPORT HANDLE DupExplorerToken();

namespace HELPER {

QUILLET_EXPORT bool IsUserAdmin();
// The account name (domain\user) of the session's user; the caller's own when the session's token is
// out of reach.
QUILLET_EXPORT std::wstring GetSessionUserName(DWORD session);
QUILLET_EXPORT std::wstring GetUserSidByName(const std::wstring& account);
// The console user's security identifier as text (it names the user's hive under HKEY_USERS); empty
// when no user is found.
QUILLET_EXPORT std::wstring GetActiveSessionUserName();
// The same answer under the name the registry readers of the product library use.
inline std::wstring GetActiveSessionUserSid() {
    return GetActiveSessionUserName();
}
// 1 when the file's signature verifies and its signer's display name is exactly signerName, else 0.
QUILLET_EXPORT int VerifyFileSigner(const wchar_t* filePath, const wchar_t* signerName);
// The signer's display name as the file's signature tells it, without judging the signature.
QUILLET_EXPORT bool GetFileSignerName(std::wstring filePath, std::wstring& signerName);
// 0 with the first process whose program name is exactly imageName (letter case included), else 2.
QUILLET_EXPORT int FindProcessIdByName(const std::wstring& imageName, std::vector<DWORD>& processIds);
QUILLET_EXPORT bool QueryServicePathByName(const std::string& serviceName, std::string& path);

} // namespace HELPER
} // namespace QRPROCESS
