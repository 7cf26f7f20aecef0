// The fixture of the cases that cut a migration while it runs: two PCs whose user folders hold files,
// the new PC's empty, a start that returns once files have arrived and more are to come, and the
// resume of both PCs started again, checked file by file.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "CliKit.h"

namespace climidrun {

using clikit::LineAfter;
using clikit::NewPc;
using clikit::Prompted;
using platform::testing::Environment;
using namespace std::chrono_literals;

const char* const kUserFolders[] = {"Desktop", "Documents", "Downloads", "Music", "Pictures", "Videos"};

class CliMidRun : public CliPeers {
  protected:
    void SetUp() override {
        oldPc_ = Machine("old", "old", "32");
        newPc_ = Machine("new", "new");
        // The new PC starts with empty user folders: any file kept beside another is then one kept
        // beside itself, sent again.
        for (const char* folder : kUserFolders) {
            std::filesystem::path path =
                std::filesystem::path(newPc_) / "drives" / "C" / "Users" / "User" / folder;
            std::filesystem::remove_all(path);
            std::filesystem::create_directories(path);
        }
    }
    static std::vector<std::filesystem::path> UserFolders(const std::string& machine) {
        std::vector<std::filesystem::path> folders;
        for (const char* folder : kUserFolders)
            folders.push_back(std::filesystem::path(machine) / "drives" / "C" / "Users" / "User" / folder);
        return folders;
    }
    // The files in the user folders of a machine.
    static size_t UserFiles(const std::string& machine) {
        size_t n = 0;
        for (const auto& path : UserFolders(machine)) {
            std::error_code ec;
            for (auto it = std::filesystem::recursive_directory_iterator(path, ec);
                 !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
                n += it->is_regular_file() ? 1 : 0;
        }
        return n;
    }
    // A summary's counts and bytes, without the rate (or a resumed run's own bytes and rate).
    static std::string Figures(const std::string& text) {
        const std::string line = LineAfter(text, "Files moved: ");
        return line.substr(0, std::min(line.find(" at "), line.find(" (this run: ")));
    }
    static size_t Moved(const std::string& text) {
        return std::strtoul(LineAfter(text, "Files moved: ").c_str(), nullptr, 10);
    }
    static size_t NotMoved(const std::string& text) {
        return std::strtoul(LineAfter(text, ", not moved: ").c_str(), nullptr, 10);
    }
    static size_t Failed(const std::string& text) {
        return std::strtoul(LineAfter(text, ", failed: ").c_str(), nullptr, 10);
    }
    // The old PC started on the new PC's network (with options after it) and given its PIN.
    void PairOldPc(const NewPc& target, std::unique_ptr<Prompted>& old, const std::string& tag,
                   const std::vector<std::string>& options = {}) {
        PairOldPc(target, old, tag, options, On(oldPc_));
    }
    void PairOldPc(const NewPc& target, std::unique_ptr<Prompted>& old, const std::string& tag,
                   const std::vector<std::string>& options, const Environment& oldEnv) {
        ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
        std::vector<std::string> args = {"old-pc", "--network", target.network};
        args.insert(args.end(), options.begin(), options.end());
        old = std::make_unique<Prompted>(dir_ / ("old-" + tag + ".in"), args, oldEnv);
        ASSERT_TRUE(old->WaitFor("PIN: ")) << old->Text();
        old->Type(target.pin);
    }
    // Waits until the count of files in the machine's user folders is one that enough() takes (or limit
    // has passed), looking at each file placed or removed there; whether it was.
    static bool WaitUserFiles(const std::string& machine, const std::function<bool(size_t)>& enough,
                              std::chrono::milliseconds limit = 2min) {
        return clikit::FolderWatch(UserFolders(machine))
            .Until([&] { return enough(UserFiles(machine)); }, limit);
    }
    // Both PCs started again, up to the old PC's offer to resume the interrupted migration.
    void MeetAgain(std::unique_ptr<NewPc>& target, std::unique_ptr<Prompted>& old, const std::string& tag) {
        target = std::make_unique<NewPc>(dir_ / ("new-" + tag + ".in"), On(newPc_));
        ASSERT_NO_FATAL_FAILURE(PairOldPc(*target, old, tag));
        ASSERT_TRUE(old->WaitFor("Resume the interrupted migration")) << old->Text() << target->pc.Text();
    }
    // The old PC paired with the new one, its user folders chosen; returns once files have arrived on
    // the new PC and more are to come.
    void StartMidFiles(NewPc& target, std::unique_ptr<Prompted>& old) {
        StartMidFiles(target, old, On(oldPc_));
    }
    // The same with the old PC on an environment of the case's choosing (its clock, say), and what it
    // selects besides the user folders.
    void StartMidFiles(NewPc& target, std::unique_ptr<Prompted>& old, const Environment& oldEnv,
                       const std::string& selection = "user-folders") {
        ASSERT_NO_FATAL_FAILURE(PairOldPc(target, old, "first", {"--select", selection}, oldEnv));
        const size_t all = UserFiles(oldPc_);
        WaitUserFiles(newPc_, [](size_t n) { return n >= 5; });
        const size_t arrived = UserFiles(newPc_);
        ASSERT_GE(arrived, 5u) << old->Text() << target.pc.Text();
        ASSERT_LT(arrived, all) << "the files were through before the cut";
    }
    // Both PCs started again: the old PC offers the interrupted migration, it is taken up and
    // completes. Every file of the old PC's user folders is then on the new PC once, and both PCs
    // count them all, none kept beside another.
    void ResumeAndCheck() {
        std::unique_ptr<NewPc> target;
        std::unique_ptr<Prompted> old;
        ASSERT_NO_FATAL_FAILURE(MeetAgain(target, old, "resumed"));
        old->Type("y");
        EXPECT_EQ(old->Wait(), 0) << old->Text();
        EXPECT_EQ(target->pc.Wait(), 0) << target->pc.Text();
        const size_t all = UserFiles(oldPc_);
        EXPECT_EQ(UserFiles(newPc_), all);
        EXPECT_EQ(Figures(old->Text()), Figures(target->pc.Text())) << old->Text() << target->pc.Text();
        EXPECT_EQ(Moved(old->Text()), all) << old->Text();
        EXPECT_EQ(NotMoved(old->Text()), 0u) << old->Text();
        EXPECT_EQ(Failed(old->Text()), 0u) << old->Text();
        EXPECT_EQ(Failed(target->pc.Text()), 0u) << target->pc.Text();
        for (const std::string* text : {&old->Text(), &target->pc.Text()})
            EXPECT_EQ(text->find("Kept beside"), std::string::npos) << *text;
    }
    // The stand-in of the application server on loopback, which counts the installers it serves.
    class AppServer {
      public:
        explicit AppServer(const std::filesystem::path& folder) : folder_(folder) {
            std::filesystem::create_directories(folder_);
            const std::filesystem::path bin = platform::testing::BinDir();
            pid_ = platform::testing::Start((bin / "AppServerStandIn").string(),
                                            {"--installer", (bin / "FakeInstaller").string(), "--ca-out",
                                             (folder_ / "ca.pem").string(), "--port-out",
                                             (folder_ / "port").string()},
                                            {}, &output_);
            clikit::ReadUntil(output_, text_, [](const std::string& t) {
                return t.find("stand-in at") != std::string::npos;
            });
        }
        ~AppServer() { Stop(); }
        bool Started() const { return text_.find("stand-in at") != std::string::npos; }
        std::string Port() const {
            std::string port = platform::testing::ReadBytes(folder_ / "port");
            return port.substr(0, port.find('\n'));
        }
        std::string Ca() const { return (folder_ / "ca.pem").string(); }
        // Stops the server; the installers it served.
        int Downloads() {
            Stop();
            return std::atoi(clikit::LineAfter(text_, " queries, ").c_str());
        }
        const std::string& Output() const { return text_; }

      private:
        void Stop() {
            if (pid_ <= 0)
                return;
            kill(pid_, SIGINT);
            std::string rest;
            platform::testing::WaitChild(pid_, output_, &rest);
            text_ += rest;
            pid_ = -1;
        }
        std::filesystem::path folder_;
        pid_t pid_ = -1;
        int output_ = -1;
        std::string text_;
    };
    // A new PC whose application servers are the stand-in's, with empty user folders as the fixture's.
    std::string ServedMachine(const std::string& name, const AppServer& server) {
        const std::string path = (dir_ / name).string();
        std::string output;
        EXPECT_EQ(Run({"machine", "create", path, "--sample", "new", "--app-server-port", server.Port(),
                       "--app-server-ca", server.Ca()},
                      &output),
                  0)
            << output;
        for (const char* folder : climidrun::kUserFolders) {
            const std::filesystem::path user =
                std::filesystem::path(path) / "drives" / "C" / "Users" / "User" / folder;
            std::filesystem::remove_all(user);
            std::filesystem::create_directories(user);
        }
        return path;
    }
    std::string oldPc_, newPc_;
};

} // namespace climidrun
