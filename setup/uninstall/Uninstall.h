// The uninstaller program's entry: the switch table, the silent removal sequence and the exit codes.
#pragma once

#include "minwindef.h"

enum UninstallExitCode {
    UNINSTALL_EXIT_BAD_COMMAND_LINE = -1,
    UNINSTALL_EXIT_DONE = 0,
    // Run from outside the product folder (that AppPath or the uninstall entry names), nothing was removed;
    // or files of the product are left (the log names them), and its uninstall entry stays.
    UNINSTALL_EXIT_NOT_REMOVED = 1,
};

int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

// The removal without a window. An install that follows keeps the product's registry keys, the common
// data and the batch file; deleteRootPath removes the emptied folders of the install tree as well. False,
// with nothing changed, when this uninstaller may not remove the product (UninstallUtils::MayRemoveProduct);
// false too when files of the product are left, whose registry keys then stay, and no batch file starts.
bool SilentUninstall(const bool& beforeInstall, const bool& deleteRootPath);
