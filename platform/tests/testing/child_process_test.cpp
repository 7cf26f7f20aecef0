// The test kit's children get only the ends their file actions hand them: a child started while the kit
// holds another child's output pipe does not hold that pipe too, so that reading one child's output ends
// when that child ends, whatever else runs.
#include <chrono>
#include <fcntl.h>
#include <filesystem>
#include <future>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "child_process.h"
#include "machine_builder.h"

using platform::testing::Start;
using platform::testing::WaitChild;

namespace {

// A shell that stays until the case writes a line to its gate (a fifo the case holds open at both ends).
class HeldShell {
  public:
    HeldShell() {
        gate_ = machine_.Root() / "gate";
        EXPECT_EQ(mkfifo(gate_.c_str(), 0600), 0);
        release_ = ::open(gate_.c_str(), O_RDWR | O_CLOEXEC);
        EXPECT_GE(release_, 0);
    }
    ~HeldShell() {
        LetGo();
        ::close(release_);
    }
    HeldShell(const HeldShell&) = delete;
    HeldShell& operator=(const HeldShell&) = delete;

    pid_t Start(int* output) {
        return platform::testing::Start("/bin/sh", {"-c", "read line < \"$0\"", gate_.string()}, {}, output);
    }
    void LetGo() {
        if (!released_) {
            EXPECT_EQ(::write(release_, "go\n", 3), 3);
        }
        released_ = true;
    }

  private:
    platform::testing::ScopedMachine machine_;
    std::filesystem::path gate_;
    int release_ = -1;
    bool released_ = false;
};

std::string PipeName(int fd) {
    struct stat st {};
    EXPECT_EQ(fstat(fd, &st), 0);
    return "pipe:[" + std::to_string(st.st_ino) + "]";
}

// Only a broken kit needs it: the held child is let go then, so the case ends rather than hangs.
constexpr auto kPatience = std::chrono::seconds(60);

} // namespace

// The held child's output pipe stays open in the case while the second child starts; the second lists
// the descriptors it holds, which must not name that pipe.
TEST(ChildProcesses, AChildHoldsNoOtherChildsPipe) {
    HeldShell held;
    int heldOutput = -1;
    const pid_t heldPid = held.Start(&heldOutput);
    ASSERT_GT(heldPid, 0);
    const std::string heldPipe = PipeName(heldOutput);

    std::string listing;
    EXPECT_EQ(platform::testing::Run("/bin/sh", {"-c", "ls -l /proc/self/fd/"}, {}, &listing), 0) << listing;
    EXPECT_NE(listing.find("pipe:["), std::string::npos) << listing; // its own output
    EXPECT_EQ(listing.find(heldPipe), std::string::npos) << "the child holds " << heldPipe << ":\n"
                                                         << listing;

    held.LetGo();
    EXPECT_EQ(WaitChild(heldPid, heldOutput), 0);
}

// Two children started at once from two threads, many times over: the first ends at once, the second stays
// until the case lets it go. Reading the first one's output to its end ends when the first has ended.
TEST(ChildProcesses, ReadingAChildsOutputEndsWhenItEndsThoughAnotherStartedBesideItStays) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        HeldShell held;
        std::promise<void> go;
        std::shared_future<void> both = go.get_future().share();
        int heldOutput = -1;
        pid_t heldPid = -1;
        std::thread stayer([&] {
            both.wait();
            heldPid = held.Start(&heldOutput);
        });
        std::future<std::pair<int, std::string>> quick = std::async(std::launch::async, [both] {
            both.wait();
            int output = -1;
            const pid_t pid = Start("/bin/sh", {"-c", "echo ended"}, {}, &output);
            std::string text;
            const int code = WaitChild(pid, output, &text);
            return std::make_pair(code, text);
        });
        go.set_value();
        stayer.join();
        const bool ended = quick.wait_for(kPatience) == std::future_status::ready;
        held.LetGo();
        EXPECT_TRUE(ended) << "the first child's output was read until the second child ended";
        const auto [code, text] = quick.get();
        EXPECT_EQ(code, 0);
        EXPECT_EQ(text, "ended\n");
        EXPECT_EQ(WaitChild(heldPid, heldOutput), 0);
        if (HasFailure())
            break;
    }
}
