// What tests read of the machine's launcher: every start it made, real or recorded, in order. Starts
// are kept in the machine's runtime record, so a test also sees those of its child processes.
#pragma once

#include <string>
#include <vector>

#include "minwindef.h"

namespace platform {

struct LaunchRecord {
    std::string api;          // "CreateProcessW", "CreateProcessAsUserW", "ShellExecuteW", ...
    std::wstring application; // the program's Windows path
    std::wstring commandLine; // as the caller gave it (the parameters for the shell)
    std::wstring verb;        // the shell's verb, empty for the CreateProcess functions
    std::wstring user;        // the account the program runs as
    std::wstring userSid;
    std::wstring workingDirectory; // empty when the caller gave none
    std::wstring desktop;          // the start-up information's desktop, empty when none
    DWORD session = 0;
    DWORD creationFlags = 0;
    DWORD logonFlags = 0;
    bool environment = false; // the caller passed an environment block
    bool elevated = false;
    int showWindow = -1; // -1 when the caller did not ask for a show state
    DWORD pid = 0;
    bool real = false; // a Linux process was started
};

PLATFORM_EXPORT std::vector<LaunchRecord> RecordedLaunches();

} // namespace platform
