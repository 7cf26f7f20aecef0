// The installer program's entry: command line, the enterprise-framework refusal, silent and windowed
// modes and the exit codes.
#pragma once

#include <string>

#include "minwindef.h"

enum SetupExitCode {
    SETUP_EXIT_BAD_START = -1,
    SETUP_EXIT_NOT_INSTALLED = 0,
    SETUP_EXIT_INSTALLED = 1,
    SETUP_EXIT_IT_VERSION = 2,
};

enum InstallMode {
    INSTALL_MODE_START_AFTER = 1,
    INSTALL_MODE_IMAGE = 2,
};

int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

// The maker's enterprise framework is installed (its "InstallPath" under the key of this Windows'
// bitness).
bool IsITVersion();
bool IsStartRelocra(int argc, LPWSTR* argv);
bool IsImageInstall(int argc, LPWSTR* argv);
// The silent installation; true when every file of the payload was put in place.
bool SilentInstall(int argc, LPWSTR* argv);
// The windowed run's result, read after the message loop: 1 when the installation was started and put
// every file in place.
int IsInstallRelocra();
