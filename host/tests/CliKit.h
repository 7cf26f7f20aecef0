// The relocra program as the Cli cases run it: the program, a fixture with a folder of its own, the
// child's output read until lines or words appear, a PC at its prompts, typed into as a user would, a
// new PC waiting for the old one, and the fixture of two PCs on one air.
#pragma once

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "child_process.h"
#include "machine_builder.h"
#include "platform/folder_watch.h"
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
    void Interrupt() { Signal(SIGINT); }
    // The input ends, as a script's pipe closes: the program reads its end once it has read the rest.
    void CloseInput() {
        if (input_ >= 0)
            close(input_);
        input_ = -1;
    }
    // Any other signal: a stop, a continue, a kill. Once the program was waited for, its number is no
    // longer its own, and -1 would signal every process there is (CI's ctest among them, as root).
    void Signal(int signal) {
        if (pid_ > 0)
            kill(pid_, signal);
    }
    // Waits for the end, for limit at most; its exit code (-1 when it did not exit normally, -2 when
    // it has not ended yet), and the whole output in Text().
    int Wait(std::chrono::seconds limit = std::chrono::minutes(5)) {
        // Waited for before: waitpid(-1) would take another child's end.
        if (pid_ <= 0)
            return code_;
        auto until = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            pid_t ended = waitpid(pid_, &status, WNOHANG);
            if (ended == pid_) {
                pid_ = -1;
                code_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
    int code_ = -1; // the exit code Wait found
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
        // A stop lands within a few milliseconds, later on a loaded machine: the looks back off.
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(1);
        for (auto pause = std::chrono::microseconds(200);
             !AllStopped(pc.Pid()) && std::chrono::steady_clock::now() < until;
             pause = std::min(pause * 2, std::chrono::microseconds(20000)))
            std::this_thread::sleep_for(pause);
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

// Wakes a case that waits for something under a folder (a file placed, a line logged, a gate made) when
// anything there changes, so that it looks again then instead of every millisecond. Folders made later
// are watched once seen. Between changes it looks again after a pause that doubles from a millisecond to
// 64, or to 8 while a folder is not there yet or the system refuses a watch.
class FolderWatch {
  public:
    // The changes to wake on: names made, moved or removed (files placed), or besides them every write
    // (lines logged).
    static constexpr uint32_t kNames = IN_CREATE | IN_MOVED_TO | IN_MOVED_FROM | IN_DELETE;
    static constexpr uint32_t kWrites = kNames | IN_MODIFY | IN_CLOSE_WRITE;

    // The folders given, with the folders in them when tree holds.
    explicit FolderWatch(std::vector<std::filesystem::path> roots, uint32_t changes = kNames,
                         bool tree = true)
        : roots_(std::move(roots)), watched_(roots_.size(), false), changes_(changes), tree_(tree) {
        WatchRoots();
    }
    explicit FolderWatch(const std::filesystem::path& root, uint32_t changes = kNames, bool tree = true)
        : FolderWatch(std::vector<std::filesystem::path>{root}, changes, tree) {}
    FolderWatch(const FolderWatch&) = delete;
    FolderWatch& operator=(const FolderWatch&) = delete;

    // Waits until done() holds, for limit at most; whether it held.
    bool Until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
        const auto until = std::chrono::steady_clock::now() + limit;
        std::chrono::milliseconds pause(1);
        for (;;) {
            if (rootsWatched_ < roots_.size())
                WatchRoots();
            if (done())
                return true;
            const auto now = std::chrono::steady_clock::now();
            if (now >= until)
                return false;
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - now);
            const auto wait = std::max(std::chrono::milliseconds(1), std::min(pause, left));
            const bool open = watch_.Descriptor() >= 0;
            if (open && watch_.Wait(now + wait)) {
                watch_.Drain(nullptr);
                // A stream of changes (a log written line by line) is looked at once a millisecond.
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            } else if (!open) {
                std::this_thread::sleep_for(wait);
            }
            // Unwatched, the looks stay closer together: a case waiting for files to arrive must see
            // them before they are all in.
            pause = std::min(pause * 2,
                             std::chrono::milliseconds(open && rootsWatched_ == roots_.size() ? 64 : 8));
        }
    }

  private:
    // The roots not watched yet, once more (a watch, in a tree, follows the folders made under it).
    void WatchRoots() {
        for (size_t i = 0; i < roots_.size(); ++i)
            if (!watched_[i] &&
                (tree_ ? watch_.AddTree(roots_[i], changes_) : watch_.Add(roots_[i], changes_) >= 0)) {
                watched_[i] = true;
                ++rootsWatched_;
            }
    }

    std::vector<std::filesystem::path> roots_;
    std::vector<bool> watched_;
    size_t rootsWatched_ = 0;
    uint32_t changes_;
    bool tree_;
    platform::FolderWatch watch_;
};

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
        const std::string held = gate_.string() + ".held";
        return FolderWatch(gate_.parent_path(), FolderWatch::kNames, false)
            .Until([&] { return ::access(held.c_str(), F_OK) == 0; }, limit);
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

// How many lines of the machine's logs hold words, read as the logs grow: each look reads only what was
// written since the last, where reading every log whole at every look cost more than the case.
class LoggedWords {
  public:
    LoggedWords(const std::string& machine, std::string words)
        : logs_(std::filesystem::path(machine) / "logs"), words_(std::move(words)) {}

    size_t Times() {
        size_t n = 0;
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(logs_, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
            if (it->is_regular_file(ec))
                n += Read(it->path());
        }
        return n;
    }
    // Waits until words are in the logs times times at least, for limit at most; whether they are.
    bool WaitFor(size_t times = 1, std::chrono::milliseconds limit = std::chrono::minutes(2)) {
        return FolderWatch(logs_, FolderWatch::kWrites).Until([&] { return Times() >= times; }, limit);
    }

  private:
    struct Seen {
        off_t read = 0;
        size_t times = 0;
        std::string tail; // the end of what was read, which words may go on from
    };
    size_t Read(const std::filesystem::path& file) {
        Seen& seen = seen_[file];
        const int fd = open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            return seen.times;
        struct stat st {};
        if (fstat(fd, &st) == 0 && st.st_size < seen.read)
            seen = Seen{}; // made anew
        std::string text = seen.tail;
        char buffer[65536];
        for (ssize_t n; (n = pread(fd, buffer, sizeof(buffer), seen.read)) > 0; seen.read += n)
            text.append(buffer, static_cast<size_t>(n));
        close(fd);
        seen.times += Count(text, words_);
        const size_t keep = std::min(text.size(), words_.empty() ? 0 : words_.size() - 1);
        seen.tail = text.substr(text.size() - keep);
        return seen.times;
    }

    std::filesystem::path logs_;
    std::string words_;
    std::map<std::filesystem::path, Seen> seen_;
};

// Waits until words are in the machine's logs times times at least (or limit has passed); whether they
// are.
inline bool WaitLogged(const std::string& machine, const std::string& words, size_t times = 1,
                       std::chrono::milliseconds limit = std::chrono::minutes(2)) {
    return LoggedWords(machine, words).WaitFor(times, limit);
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
