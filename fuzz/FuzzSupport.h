// What the fuzz targets share: the simulated machine they run on, its Windows paths, invariant
// checks that stop the run with a message. Socket helpers are in FuzzSockets.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fuzz {

// Makes sure the process runs on a machine: the one RELOCRA_MACHINE names, else a fresh one built
// on the first call and removed when the process ends. Every target calls it first; it also drops
// the log lines captured while the previous input ran.
void EnsureMachine();

// Gives the process an air of its own, made on the first call: its networks and addresses meet no
// other run's.
void EnsureAir();

// The Linux path of a Windows path on the machine.
std::filesystem::path Map(const std::wstring& windowsPath);

// Ends the process with the target's name and what did not hold; the fuzzer keeps the input as a crash.
[[noreturn]] void Fail(const char* target, const std::string& what);

inline void Check(bool holds, const char* target, const std::string& what) {
    if (!holds)
        Fail(target, what);
}

} // namespace fuzz
