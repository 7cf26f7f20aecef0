// What tests use to steer and observe the platform layer.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "minwindef.h"

namespace platform::testing {

// The next call of the named platform function (e.g. "CreateEventW") fails with error.
PLATFORM_EXPORT void FailNext(const std::string& function, DWORD error);
PLATFORM_EXPORT void ClearFailures();

// The programs this process starts from now on (and the programs they start) that are named program (a
// file name such as "RelocraSetup.exe") are killed at the call-th call of the named function's fail point,
// as a power cut or a crash there would end them; ClearKillPoints ends that for later starts. With
// starterToo the program that started it (a program of the machine, such as an installer that waits for the
// uninstaller it started) is killed with it, as the same power cut would end both.
PLATFORM_EXPORT void KillProgramAt(const std::wstring& program, const std::string& function, int call,
                                   bool starterToo = false);
PLATFORM_EXPORT void ClearKillPoints();

// The value of RELOCRA_HOLD_AT for a program to start: the program named program holds every thread that
// reaches the named function's fail point, from its call-th call on, until the file gate (a Linux path)
// exists; the first thread held makes the file gate + ".held".
PLATFORM_EXPORT std::string HoldPointOf(const std::wstring& program, const std::string& function, int call,
                                        const std::string& gate);

// The C runtime's seconds-since-1970 clock (_time64) answers seconds until UnpinUnixTime.
PLATFORM_EXPORT void PinUnixTime(long long seconds);
PLATFORM_EXPORT void UnpinUnixTime();

struct CapturedLine {
    int level;
    std::wstring text;
};
PLATFORM_EXPORT std::vector<CapturedLine> Captured(const std::string& sink);
PLATFORM_EXPORT std::vector<std::wstring> CapturedTexts(const std::string& sink);
PLATFORM_EXPORT void ClearCaptured(const std::string& sink);

// The device-information requests DisplayConfigSetDeviceInfo received, each as its bytes.
PLATFORM_EXPORT std::vector<std::string> DisplayConfigRequests();
PLATFORM_EXPORT void ClearDisplayConfigRequests();

// The profile XML texts WlanSetProfile received in this process, oldest first, as they were given.
PLATFORM_EXPORT std::vector<std::wstring> WlanProfilesSet();
PLATFORM_EXPORT void ClearWlanProfilesSet();

// The machine restarts: the file operations scheduled with MOVEFILE_DELAY_UNTIL_REBOOT are carried out
// in order (a deletion removes a file or an empty folder) and the list is emptied.
PLATFORM_EXPORT void RestartMachine();
// The reboot requests (ExitWindowsEx with EWX_REBOOT) any process of the current machine made.
PLATFORM_EXPORT int RestartRequests();

// The pinned items of the machine's user (the Start menu's and the taskbar's): PinToTaskbar pins a
// file or folder as the user would; PinnedItems gives the paths of every pinned item.
PLATFORM_EXPORT void PinToTaskbar(const std::wstring& path);
PLATFORM_EXPORT std::vector<std::wstring> PinnedItems();

// A full disk: from now on the files on the drive may grow by bytes in all through the C runtime's
// streams opened for writing, then a write fails with ENOSPC; GetDiskFreeSpaceExW reports no more than
// what is left. nullopt gives the drive its own space again.
PLATFORM_EXPORT void SetDriveRoom(char letter, std::optional<unsigned long long> bytes);

// How many times the waits of this process looked at the objects they wait for: once at the start, then
// once per wake-up.
PLATFORM_EXPORT unsigned long long WaitLooks();
// How many times WaitPrepared looked at the event and the program it waits for.
PLATFORM_EXPORT unsigned long long PreparedWaitLooks();

} // namespace platform::testing
