// The program's start on Linux: Windows would call wWinMain with the command line.
#include "Uninstall.h"
#include "windows.h"

int main() {
    // Exit codes are bytes here: -1 reaches the parent as 255.
    return wWinMain(nullptr, nullptr, GetCommandLineW(), 1);
}
