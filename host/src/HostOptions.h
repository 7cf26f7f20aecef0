// The command line of the host: one command with its words, and the options that may stand anywhere
// after the program's name. Parsing only reads the words; nothing is checked against the machine.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace relocra_host {

// Missing: no command was given (wrong use); Help: the usage was asked for.
enum class Command { Help, Missing, MachineCreate, NewPc, OldPc, History };

struct Invocation {
    Command command = Command::Help;
    std::string machine;                // --machine DIR, else RELOCRA_MACHINE
    std::string air;                    // --air DIR, else RELOCRA_AIR
    std::string target;                 // machine create: the folder to build
    std::string sample;                 // machine create: "old", "new" or empty
    uint64_t sampleMegabytes = 0;       // machine create: the old PC's user files, 0 = the default
    uint16_t appServerPort = 0;         // machine create --sample new: the app-server stand-in's port
    std::string appServerCa;            // machine create --sample new: its CA certificate (PEM file)
    std::string sampleFiles;            // machine create: --sample-files DIR, else beside the program
    std::optional<std::string> select;  // old-pc: the selection, given instead of typed
    std::optional<std::string> network; // old-pc: the network to join, given instead of chosen
    std::optional<bool> resume;         // old-pc: the answer to an offer to resume, given up front
};

// The parsed command line, or the plain message that says what is wrong with it.
struct ParseResult {
    std::optional<Invocation> invocation;
    std::string error;
};

ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The usage text that `relocra help` prints.
std::string UsageText();

} // namespace relocra_host
