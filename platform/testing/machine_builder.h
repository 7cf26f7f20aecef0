// The test kit's machines: the platform's machine builder under the kit's names, every machine a test
// builds trusting the kit's test CA and installing this build's product files in the kit's temporary
// folder, and a machine that lives for one test.
#pragma once

#include <filesystem>
#include <string>

#include "platform/machine_builder.h"

namespace platform::testing {

using machines::MachineBuilder;
using machines::ReadBytes;
using machines::WriteBytes;

// The repository's checkout (for fixtures and config\).
std::filesystem::path SourceDir();
// The build's programs: RELOCRA_BIN_DIR when set, else this build's bin/.
std::filesystem::path BinDir();

// A new empty folder for a test, in memory where the system offers it: a machine's registry and files
// are written with the product's own durability, which a disk pays for in syncs that a throw-away
// machine does not need. RELOCRA_TEST_TMPDIR chooses another folder.
std::filesystem::path MakeTempDir(const std::string& prefix);
// The same on a disk (RELOCRA_TEST_DISKDIR, else /var/tmp, else the system's temporary folder).
std::filesystem::path MakeTempDirOnDisk(const std::string& prefix);
// A folder made above that outlives the process (a failed case's, for the one who reads why), where the
// others go when it ends.
void KeepTempDir(const std::filesystem::path& folder);

// Has every machine built afterwards trust the test CA, as a PC trusts the roots of its store, install
// this build's product files, and live in the kit's temporary folders. Every program that includes this
// header does so before its main runs, so that no test machine lacks it.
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
