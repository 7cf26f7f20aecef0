// The relocra program as the Cli cases run it: the program, a fixture with a folder of its own, the
// child's output read until lines or words appear, a PC at its prompts, typed into as a user would, a
// new PC waiting for the old one, and the fixture of two PCs on one air.
#pragma once

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "scoped_air.h"

namespace clikit {

using platform::testing::Environment;

inline std::string Program() {
    return (platform::testing::BinDir() / "relocra").string();
}

// Reads the child's output into text until done(text) holds (or a minute has passed, or the output
// ended); returns whether it held. The rest stays in the pipe.
inline bool ReadUntil(int fd, std::string& text, const std::function<bool(const std::string&)>& done,
                      std::chrono::seconds limit = std::chrono::minutes(1)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (!done(text) && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 200) <= 0)
            continue;
        char buffer[4096];
        ssize_t n = read(fd, buffer, sizeof(buffer));
        if (n <= 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
    }
    return done(text);
}

// Reads the child's output until it holds a line starting with each of the prefixes (or a minute has
// passed); returns what was read. The rest stays in the pipe for WaitChild.
inline std::string ReadUntilLines(int fd, const std::vector<std::string>& prefixes) {
    std::string text;
    ReadUntil(fd, text, [&](const std::string& t) {
        if (t.empty() || t.back() != '\n')
            return false;
        for (const auto& prefix : prefixes)
            if (t.compare(0, prefix.size(), prefix) != 0 && t.find("\n" + prefix) == std::string::npos)
                return false;
        return true;
    });
    return text;
}

inline std::string LineAfter(const std::string& text, const std::string& prefix) {
    size_t at = text.find(prefix);
    if (at == std::string::npos)
        return "";
    at += prefix.size();
    return text.substr(at, text.find('\n', at) - at);
}

// How often words occur in text.
inline size_t Count(const std::string& text, const std::string& words) {
    size_t n = 0;
    for (size_t at = text.find(words); at != std::string::npos; at = text.find(words, at + 1))
        ++n;
    return n;
}

// A relocra process whose input is a named pipe the test types into (held open, so the program never
// meets the end of its input unless the test closes it) and whose output the test reads.
class Prompted {
  public:
    Prompted(const std::filesystem::path& fifo, const std::vector<std::string>& args, const Environment& env,
             const std::string& program = Program()) {
        ::unlink(fifo.c_str());
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        input_ = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        std::string command = "exec \"$0\"";
        for (size_t i = 0; i < args.size(); ++i)
            command += " \"$" + std::to_string(i + 1) + "\"";
        command += " <'" + fifo.string() + "'";
        std::vector<std::string> shellArgs = {"-c", command, program};
        shellArgs.insert(shellArgs.end(), args.begin(), args.end());
        pid_ = platform::testing::Start("/bin/bash", shellArgs, env, &output_);
    }
    ~Prompted() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            platform::testing::WaitChild(pid_, output_);
        } else if (output_ >= 0) {
            close(output_);
        }
        if (input_ >= 0)
            close(input_);
    }
    Prompted(const Prompted&) = delete;
    Prompted& operator=(const Prompted&) = delete;

    bool Started() const { return pid_ > 0 && input_ >= 0; }
    pid_t Pid() const { return pid_; }
    void Type(const std::string& line) {
        std::string text = line + "\n";
        EXPECT_EQ(write(input_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads until the output (all of it so far) holds words count times.
    bool WaitFor(const std::string& words, size_t count = 1,
                 std::chrono::seconds limit = std::chrono::minutes(2)) {
        return ReadUntil(
            output_, text_, [&](const std::string& t) { return Count(t, words) >= count; }, limit);
    }
    void Interrupt() { kill(pid_, SIGINT); }
    // The input ends, as a script's pipe closes: the program reads its end once it has read the rest.
    void CloseInput() {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    // Any other signal: a stop, a continue, a kill.
    void Signal(int signal) { kill(pid_, signal); }
    // Waits for the end, for limit at most; its exit code (-1 when it did not exit normally, -2 when
    // it has not ended yet), and the whole output in Text().
    int Wait(std::chrono::seconds limit = std::chrono::minutes(5)) {
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            pid_t ended = waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                pid_ = -1;
                ReadUntil(
                    output_, text_, [](const std::string&) { return false; }, std::chrono::seconds(5));
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            if (std::chrono::steady_clock::now() >= until)
                return -2;
            // What it writes meanwhile is read: a full pipe would hold the program at its last write.
            pollfd p{output_, POLLIN, 0};
            char buffer[4096];
            ssize_t n = poll(&p, 1, 100) > 0 ? read(output_, buffer, sizeof(buffer)) : 0;
            if (n > 0)
                text_.append(buffer, static_cast<size_t>(n));
            else if (p.revents != 0)
                poll(nullptr, 0, 100); // the output ended before the program
        }
    }
    const std::string& Text() const { return text_; }

  private:
    pid_t pid_ = -1;
    int input_ = -1;
    int output_ = -1;
    std::string text_;
};

// The joins, leases and waits of the simulated radio on a quarter of the clock.
inline const Environment::value_type kQuarterClock{"RELOCRA_TIME_SCALE", "0.25"};

// Whether every thread of the process has stopped: a stop signal is delivered some time after it is
// sent, and the process runs on meanwhile.
inline bool AllStopped(pid_t pid) {
    std::error_code ec;
    const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
    for (auto it = std::filesystem::directory_iterator(tasks, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::ifstream in(it->path() / "stat");
        const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const size_t name = stat.rfind(')');
        if (name == std::string::npos || stat.size() < name + 3 || stat[name + 2] != 'T')
            return false;
    }
    return !ec;
}

// Holds a PC still. A PC stopped while it holds the air's lock would hold every look of the other PC at
// the air as well: it is let go on and stopped again until, once stopped, it holds none.
inline void HoldStill(Prompted& pc, const std::filesystem::path& air) {
    const int lock = open((air / "air.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(lock, 0);
    bool held = false;
    for (int i = 0; i < 200 && !held; ++i) {
        pc.Signal(SIGSTOP);
        for (int wait = 0; wait < 1000 && !AllStopped(pc.Pid()); ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        held = AllStopped(pc.Pid()) && flock(lock, LOCK_EX | LOCK_NB) == 0;
        if (held) {
            flock(lock, LOCK_UN);
        } else {
            pc.Signal(SIGCONT);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    close(lock);
    ASSERT_TRUE(held) << "the PC could not be held still";
}

// A scene held in a program the case starts: the program holds every thread that reaches the named
// platform function, from its call-th call on, until the case releases it (or the hold point goes). A
// case waits for Held() before it acts on the scene, so it never races the program to it.
class HoldPoint {
  public:
    HoldPoint(std::filesystem::path gate, const std::string& function, int call)
        : gate_(std::move(gate)), entry_{"RELOCRA_HOLD_AT", platform::testing::HoldPointOf(
                                                                L"relocra", function, call, gate_.string())} {
    }
    ~HoldPoint() { Release(); }
    HoldPoint(const HoldPoint&) = delete;
    HoldPoint& operator=(const HoldPoint&) = delete;

    // The environment of the program to hold, with the hold point added.
    Environment On(Environment env) const {
        env.push_back(entry_);
        return env;
    }
    // Whether a thread of the program is held, waiting up to limit for one to be.
    bool Held(std::chrono::seconds limit = std::chrono::minutes(2)) const {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::error_code ec;
        while (!std::filesystem::exists(gate_.string() + ".held", ec) &&
               std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        return std::filesystem::exists(gate_.string() + ".held", ec);
    }
    void Release() const { std::ofstream(gate_).flush(); }

  private:
    std::filesystem::path gate_;
    Environment::value_type entry_;
};

// How many lines of the machine's logs hold words.
inline size_t TimesLogged(const std::string& machine, const std::string& words) {
    size_t n = 0;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(std::filesystem::path(machine) / "logs", ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        if (!it->is_regular_file())
            continue;
        n += Count(platform::testing::ReadBytes(it->path()), words);
    }
    return n;
}

inline bool Logged(const std::string& machine, const std::string& words) {
    return TimesLogged(machine, words) > 0;
}

// A new PC waiting for the old one, with its network and PIN read from its screen.
struct NewPc {
    NewPc(const std::filesystem::path& fifo, const Environment& env) : pc(fifo, {"new-pc"}, env) {
        EXPECT_TRUE(pc.Started() && pc.WaitFor("On the old PC, run")) << pc.Text();
        network = LineAfter(pc.Text(), "Network: ");
        pin = LineAfter(pc.Text(), "PIN: ");
    }
    Prompted pc;
    std::string network, pin;
};

} // namespace clikit

// The fixture of the Cli cases: a folder of their own, and the program run with the case's machine and
// air on top of an environment without the test's own.
class Cli : public ::testing::Test {
  protected:
    // A failed case keeps its folder (both machines, their logs and histories) for the one who reads
    // why; a passed one leaves nothing behind.
    void TearDown() override {
        if (HasFailure()) {
            std::fprintf(stderr, "the case's machines and logs are kept in %s\n", dir_.c_str());
            platform::testing::KeepTempDir(dir_);
            return;
        }
        std::error_code ec;
        std::filesystem::remove_all(dir_, ec);
    }
    int Run(const std::vector<std::string>& args, std::string* output, clikit::Environment env = {}) {
        clikit::Environment all = {{"RELOCRA_MACHINE", std::nullopt}, {"RELOCRA_AIR", std::nullopt}};
        all.insert(all.end(), env.begin(), env.end());
        return platform::testing::Run(clikit::Program(), args, all, output);
    }
    // A sample machine in the case's folder; its path.
    std::string Machine(const std::string& name, const std::string& sample, const std::string& sizeMb = "1") {
        std::string path = (dir_ / name).string(), output;
        std::vector<std::string> args = {"machine", "create", path, "--sample", sample};
        if (sample == "old")
            args.insert(args.end(), {"--size-mb", sizeMb});
        EXPECT_EQ(Run(args, &output), 0) << output;
        return path;
    }
    std::filesystem::path dir_ = platform::testing::MakeTempDir("relocra-cli");
};

// Two PCs on an air of the case's own, both on a quarter of the clock.
class CliPeers : public Cli {
  protected:
    clikit::Environment On(const std::string& machine) {
        return {{"RELOCRA_MACHINE", machine}, {"RELOCRA_AIR", air_.Root().string()}, clikit::kQuarterClock};
    }
    platform::testing::ScopedAir air_;
};
