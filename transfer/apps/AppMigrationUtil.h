// Small operations of application migration: starting a downloaded installer hidden (with " -Admin"
// when this process is not an elevated administrator), percent-encoding for the application server's
// request, and random decimal texts for the new names of moved folders.
#pragma once

#include <cstdint>
#include <string>

#include "Cargoline_export.h"
#include "minwindef.h"

namespace AppMigrationUtil {

CARGOLINE_EXPORT bool PsVerifyAdminPrivilege();
// The longest wait for an installer to end. A silent install takes minutes; one that is still running
// after this long waits for an answer nobody can give (it ignored the silent switch) or hangs, and is
// left to itself while the next application goes on.
constexpr DWORD INSTALLER_WAIT_MS = 30 * 60 * 1000;
// Starts the installer hidden, in its own folder; waits for it to end only when asked. True when the
// shell started it. Parameters of 260 characters or more (with " -Admin") start nothing.
CARGOLINE_EXPORT bool RunInstaller(const wchar_t* path, const wchar_t* parameters, bool wait);
// The same; when it waits (at most INSTALLER_WAIT_MS), the installer's exit code goes to exitCode
// (STILL_ACTIVE when none could be read, as when it did not start or did not end in time).
CARGOLINE_EXPORT bool RunInstaller(const wchar_t* path, const wchar_t* parameters, bool wait,
                                   DWORD* exitCode);
// Letters, digits and "-._~" stay; every other byte becomes %XX (upper-case hexadecimal).
CARGOLINE_EXPORT std::string UrlEncode(const std::string& text);
// length random decimal digits from the system's cryptographic provider; empty when it cannot give them.
CARGOLINE_EXPORT std::string GenerateRandomString(int32_t length);

} // namespace AppMigrationUtil
