// What the new PC's programs outlive or hand on: an installer that leaves its application running keeps
// none of the new PC's sockets, and a crash of relocra during a migration starts the maker's crash-report
// program and waits for it, the migration left to resume.
#include <chrono>
#include <csignal>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CliMidRun.h"
#include "open_descriptors.h"

namespace {

using clikit::NewPc;
using clikit::Prompted;
using platform::testing::Environment;
using namespace std::chrono_literals;

// Waits up to limit for a file to be made in its folder; whether it was.
bool WaitForFile(const std::filesystem::path& file, std::chrono::milliseconds limit = 2min) {
    return clikit::FolderWatch(file.parent_path(), clikit::FolderWatch::kNames, false)
        .Until([&] { return std::filesystem::exists(file); }, limit);
}

class CliInstallerLeftRunning : public climidrun::CliMidRun {
  protected:
    void TearDown() override {
        if (lingering_ > 0)
            kill(lingering_, SIGKILL);
        CliMidRun::TearDown();
    }
    pid_t lingering_ = -1;
};

// The application's installer leaves a process running, as one that starts its application or an updater
// does: that process received the standard descriptors only, so once the migration has ended it holds none
// of the new PC's sockets (no port of the product answers through it, no connection of the old PC stays
// open), and relocra new-pc started again meets an old PC at once.
TEST_F(CliInstallerLeftRunning, TheNewPcListensAgainWhileTheInstalledApplicationRuns) {
    AppServer server(dir_ / "app-server");
    ASSERT_TRUE(server.Started()) << server.Output();
    newPc_ = ServedMachine("new-served", server);
    const std::filesystem::path pidFile = dir_ / "lingering.pid";
    const std::filesystem::path received = dir_ / "installer-descriptors.txt";
    Environment env = On(newPc_);
    env.push_back({"RELOCRA_FAKE_INSTALLER_LINGERS", pidFile.string()});
    env.push_back({"RELOCRA_FAKE_INSTALLER_DESCRIPTORS", received.string()});
    {
        NewPc target(dir_ / "new.in", env);
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first", {"--select", "user-folders,app:dingtalk"}));
        EXPECT_EQ(old->Wait(), 0) << old->Text();
        EXPECT_EQ(target.pc.Wait(), 0) << target.pc.Text();
        EXPECT_EQ(clikit::LineAfter(target.pc.Text(), "    DingTalk: "), "installed") << target.pc.Text();
    }
    ASSERT_TRUE(WaitForFile(pidFile)) << "the installer left nothing running";
    lingering_ = std::stoi(platform::testing::ReadBytes(pidFile));
    ASSERT_EQ(kill(lingering_, 0), 0) << "what the installer left ended";
    const std::string given = platform::testing::ReadBytes(received);
    EXPECT_EQ(platform::testing::DescriptorNumbers(given), "0 1 2") << given;
    // What the installer left holds no socket at all.
    std::error_code ec;
    for (const auto& fd :
         std::filesystem::directory_iterator("/proc/" + std::to_string(lingering_) + "/fd", ec)) {
        std::error_code unread;
        const std::string target = std::filesystem::read_symlink(fd.path(), unread).string();
        EXPECT_EQ(target.rfind("socket:", 0), std::string::npos) << fd.path() << " -> " << target;
    }

    // The new PC's ports are free: started again, it is met by an old PC, which chooses its files anew.
    std::unique_ptr<NewPc> again = std::make_unique<NewPc>(dir_ / "new-again.in", On(newPc_));
    std::unique_ptr<Prompted> old;
    ASSERT_NO_FATAL_FAILURE(PairOldPc(*again, old, "again"));
    EXPECT_TRUE(old->WaitFor("Select (")) << old->Text() << again->pc.Text();
    old->Interrupt();
    again->pc.Interrupt();
    EXPECT_NE(old->Wait(1min), -2) << old->Text();
    EXPECT_NE(again->pc.Wait(1min), -2) << again->pc.Text();
}

// The crash-report program's place on a PC, below its machine folder.
const char kFaultnote[] = "drives/C/Program Files/Quarion/Keelhouse/Faultnote.exe";

class CliCrash : public climidrun::CliMidRun {
  protected:
    std::filesystem::path Reports() const { return std::filesystem::path(newPc_) / "faultnote"; }
    // The stand-in of the crash-report program on the new PC, holding the crashed program until let go.
    void InstallFaultnote() {
        const std::filesystem::path target = std::filesystem::path(newPc_) / kFaultnote;
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy_file(platform::testing::BinDir() / "Faultnote", target);
        std::filesystem::create_directories(Reports());
        platform::testing::WriteBytes(Reports() / "mode", "hold");
    }
    void TearDown() override {
        platform::testing::WriteBytes(Reports() / "release", "go"); // no stand-in outlives its case
        CliMidRun::TearDown();
    }
};

// The new PC faults while files go (an access violation, sent to it): its crash handler starts the
// crash-report program with the crash's command line (the event and thread handles, its process and thread,
// its name and version) and the crashed program waits for it; let go, the new PC ends by its fault. The old
// PC leaves the task open, and both PCs started again resume it to the end, every file once.
TEST_F(CliCrash, ACrashOfTheNewPcWhileFilesGoStartsTheCrashReportAndLeavesTheMigrationToResume) {
    ASSERT_NO_FATAL_FAILURE(InstallFaultnote());
    Environment env = On(newPc_);
    // The sanitizer leaves the fault to the program's own handler, as the crash handler's tests have it.
    env.push_back({"ASAN_OPTIONS",
                   "handle_segv=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:handle_abort=0:"
                   "allow_user_segv_handler=1:detect_leaks=0"});
    NewPc target(dir_ / "new.in", env);
    std::unique_ptr<Prompted> old;
    // The new PC's other threads go on while the crash is reported: the old PC is held at the opening of a
    // file a few dozen files in (its first few opens are no user file's), so that files are left to go.
    clikit::HoldPoint reading(dir_ / "reading", "CreateFileW", 36);
    ASSERT_NO_FATAL_FAILURE(StartMidFiles(target, old, reading.On(On(oldPc_))));
    target.pc.Signal(SIGSEGV);
    ASSERT_TRUE(WaitForFile(Reports() / "calls.txt")) << target.pc.Text() << old->Text();
    // Held by the report program: the crashed new PC waits for it.
    EXPECT_EQ(target.pc.Wait(1s), -2) << target.pc.Text();
    const std::string call = platform::testing::ReadBytes(Reports() / "calls.txt");
    const std::string prefix = "faultnote /bug:";
    ASSERT_EQ(call.rfind(prefix, 0), 0u) << call;
    std::vector<std::string> fields;
    for (size_t at = prefix.size();;) {
        const size_t colon = call.find(':', at);
        fields.push_back(call.substr(at, colon == std::string::npos ? call.find('\n', at) - at : colon - at));
        if (colon == std::string::npos)
            break;
        at = colon + 1;
    }
    ASSERT_EQ(fields.size(), 12u) << call;
    EXPECT_EQ(fields[1], std::to_string(target.pc.Pid())) << call;
    EXPECT_EQ(fields[9], "Relocra") << call;
    EXPECT_EQ(fields[10].rfind("3221225477", 0), 0u) << call; // an access violation
    EXPECT_FALSE(fields[11].empty()) << call;
    const std::string descriptors = platform::testing::ReadBytes(Reports() / "descriptors.txt");
    EXPECT_EQ(platform::testing::DescriptorNumbers(descriptors), "0 1 2") << descriptors;

    platform::testing::WriteBytes(Reports() / "release", "go");
    EXPECT_EQ(target.pc.Wait(1min), -1) << target.pc.Text();
    reading.Release();
    EXPECT_EQ(old->Wait(4min), 1) << old->Text();
    EXPECT_NE(old->Text().find("to resume the migration"), std::string::npos) << old->Text();
    old.reset();

    ResumeAndCheck();
}

} // namespace
