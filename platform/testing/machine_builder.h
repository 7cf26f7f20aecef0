// The test kit's machines: the platform's machine builder under the kit's names, every machine a test
// builds trusting the kit's test CA, and a machine that lives for one test.
#pragma once

#include <filesystem>
#include <string>

#include "platform/machine_builder.h"

namespace platform::testing {

using machines::BinDir;
using machines::MachineBuilder;
using machines::MakeTempDir;
using machines::MakeTempDirOnDisk;
using machines::ReadBytes;
using machines::SourceDir;
using machines::WriteBytes;

// Has every machine built afterwards trust the test CA, as a PC trusts the roots of its store. Every
// program that includes this header does so before its main runs, so that no test machine lacks it.
bool TrustTestCaInEveryMachine();
inline const bool testCaTrusted = TrustTestCaInEveryMachine();

// A machine for one test: built and used on construction; on destruction removed, and the machine that
// was current before (RELOCRA_MACHINE too) is current again, so that later tests of the process never
// run in a removed folder.
class ScopedMachine {
  public:
    explicit ScopedMachine(MachineBuilder builder = MachineBuilder());
    ~ScopedMachine();
    ScopedMachine(const ScopedMachine&) = delete;
    ScopedMachine& operator=(const ScopedMachine&) = delete;

    const std::filesystem::path& Root() const { return root_; }
    // The Linux path of a Windows path on this machine.
    std::filesystem::path Map(const std::wstring& windowsPath) const;

  private:
    std::filesystem::path root_;
};

} // namespace platform::testing
