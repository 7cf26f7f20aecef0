// relocra, the command-line host: it drives the system's libraries through their exports as the GUI
// host does, on the simulated machine and air that the environment or the options name.
#include <iostream>
#include <string>
#include <vector>

#include "HostMain.h"
#include "Interrupt.h"

int main(int argc, char** argv) {
    relocra_host::InstallInterruptWatcher();
    std::vector<std::string> args(argv + 1, argv + argc);
    int code = relocra_host::RunHost(args, std::cout, std::cerr);
    std::cout.flush();
    return code;
}
