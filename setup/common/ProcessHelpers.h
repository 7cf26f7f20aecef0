// Helpers the installer and the uninstaller share: DPI awareness at start-up, the administrator test,
// starting the product elevated, stopping running instances of the product, and lower-casing.
#pragma once

#include <string>

namespace QRPROCESS6 {
// Whether the caller's effective token holds the Administrators group enabled (an unelevated
// administrator under User Account Control does not).
int PsVerifyAdminPrivilege();
} // namespace QRPROCESS6

// Per-monitor DPI awareness from Windows 8.1 on (Shcore); silently nothing on older systems.
void EnableDpiAwareness();

// Starts the program through the shell with "runas" and the arguments "Silent" (" -Admin" added when
// the caller is no administrator), hidden; true when the shell accepted the start.
bool RunElevated(const std::wstring& program, const std::wstring& workingFolder);
// The same with a folder, quoted, after "Silent": what the started batch file is to act on.
bool RunElevated(const std::wstring& program, const std::wstring& workingFolder, const std::wstring& folder);

// A folder that lies outside every folder of the product, for the installer and the programs it starts to
// stand in: a process holds its current folder, which then can be neither removed nor renamed. The system
// folder; the Windows folder or the root of the system drive on a machine without it.
std::wstring FolderOutsideProduct();

// A byte-wise tolower copy (the C locale changes only A to Z).
std::string ToLowerAnsi(const std::string& text);

namespace RelocraSetUp {
// Terminates every process whose image name is exactly "Relocra.exe"; false when the process list
// cannot be read.
bool KillRelocraProcess();
} // namespace RelocraSetUp
