// The uninstaller program's entry: the switch table, the silent removal sequence and the exit codes.
#pragma once

#include "minwindef.h"

enum UninstallExitCode {
    UNINSTALL_EXIT_BAD_COMMAND_LINE = -1,
    UNINSTALL_EXIT_DONE = 0,
    // Run from outside the product folder that AppPath names: nothing was removed.
    UNINSTALL_EXIT_NOT_REMOVED = 1,
};

int wWinMain(HINSTANCE instance, HINSTANCE previous, LPWSTR commandLine, int show);

// The removal without a window. An install that follows keeps the product's registry keys, the common
// data and the batch file; deleteRootPath removes the emptied folders of the install tree as well. False,
// with nothing changed, when this uninstaller may not remove the product (UninstallUtils::MayRemoveProduct).
bool SilentUninstall(const bool& beforeInstall, const bool& deleteRootPath);
