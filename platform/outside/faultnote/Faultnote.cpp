// Faultnote, the maker's crash-report program, as a stand-in: started by a crashing program with
// "faultnote /bug:<event>:<pid>:<tid>:<pointers>:<thread>:<flag1>:<flag2>:<value1>:<value2>:<name>:
// <failure text>:<version>", it records the command line it received and then does what the machine's
// <machine>/faultnote/mode says:
//   signal (default)  signals the event by its inherited handle, then stays until released;
//   exit              ends without signalling;
//   hold              waits until released, then signals the event and ends.
// It also lists the descriptors it received into <machine>/faultnote/descriptors.txt.
// Released means <machine>/faultnote/release exists. Every wait ends after a minute, so a test that
// fails never leaves the stand-in behind.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <windows.h>

#include "platform/machine.h"
#include "open_descriptors.h"
#include "platform/text.h"

namespace {

std::filesystem::path Folder() {
    return platform::Machine::Current().Root() / "faultnote";
}

std::string Mode() {
    std::ifstream in(Folder() / "mode");
    std::string mode;
    in >> mode;
    return mode.empty() ? "signal" : mode;
}

void WaitForRelease() {
    auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (!std::filesystem::exists(Folder() / "release") && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
}

// The event handle: the first field after "/bug:", 16 hexadecimal digits.
HANDLE EventOf(const std::string& commandLine) {
    auto bug = commandLine.find("/bug:");
    if (bug == std::string::npos)
        return nullptr;
    return reinterpret_cast<HANDLE>(
        static_cast<uintptr_t>(std::strtoull(commandLine.c_str() + bug + 5, nullptr, 16)));
}

} // namespace

int main(int argc, char** argv) {
    std::string commandLine;
    for (int i = 1; i < argc; ++i) {
        if (i > 1)
            commandLine += ' ';
        commandLine += argv[i];
    }
    std::filesystem::create_directories(Folder());
    {
        // What it received of the crashing process, for the tests that check it got only its handles.
        const std::string descriptors = platform::testing::OpenDescriptors();
        std::ofstream(Folder() / "descriptors.txt", std::ios::app) << descriptors;
        std::ofstream out(Folder() / "calls.txt", std::ios::app);
        out << commandLine << '\n';
    }
    std::string mode = Mode();
    if (mode == "exit")
        return 0;
    if (mode == "hold") {
        WaitForRelease();
        SetEvent(EventOf(commandLine));
        return 0;
    }
    bool signalled = SetEvent(EventOf(commandLine)) != FALSE;
    {
        std::ofstream out(Folder() / "signals.txt", std::ios::app);
        out << (signalled ? "signalled" : "failed") << '\n';
    }
    WaitForRelease();
    return 0;
}
