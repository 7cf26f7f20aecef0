// Second processes for tests: another PC, another process of the same PC, a tool. A test that needs
// its own program as the other process runs it again with a filter naming the other side's test; such
// child halves live in suites whose names end in "Peer" (another PC) or "OtherProcess" (another
// process of the same PC), which test discovery leaves out, so they run only through these helpers.
#pragma once

#include <optional>
#include <string>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace platform::testing {

// Variables set for the child on top of this process's environment; nullopt removes one.
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// Starts program with the arguments (no shell: each is passed as it is) and the environment. When
// outputPipe is given, the child's standard output and error go there (read by WaitChild).
pid_t Start(const std::string& program, const std::vector<std::string>& arguments, const Environment& env,
            int* outputPipe = nullptr);
// Starts this program with only the child half named by gtestFilter ("SuitePeer.Test"); the child
// finds RunsAsChild() true.
pid_t StartSelf(const std::string& gtestFilter, const Environment& env, int* outputPipe = nullptr);
// The child's exit status, or -1 when it did not exit normally; reads its output first when asked.
int WaitChild(pid_t pid, int outputPipe = -1, std::string* output = nullptr);
// Start and WaitChild at once.
int Run(const std::string& program, const std::vector<std::string>& arguments, const Environment& env,
        std::string* output = nullptr);
int RunSelf(const std::string& gtestFilter, const Environment& env, std::string* output = nullptr);
// In a child half: whether this process was started by StartSelf (else the half skips itself).
bool RunsAsChild();

} // namespace platform::testing

// A case that must be the first of its process to ask what the process answers once (a meter's first
// sample, a fact read once per process, a singleton made on the case's machine): the program runs its
// body as the child half <suite>OtherProcess.<name>, in a process of its own, wherever the case falls
// in a whole run.
//   TEST_IN_A_PROCESS_OF_ITS_OWN(Suite, Name) { ...body... }
// A case of a fixture names the child halves' fixture once, then writes its cases alike:
//   FIXTURE_IN_A_PROCESS_OF_ITS_OWN(Fixture);
//   TEST_F_IN_A_PROCESS_OF_ITS_OWN(Fixture, Name) { ...body... }
#define RELOCRA_RUN_CHILD_HALF_(suite, name) RELOCRA_RUN_CHILD_HALF_IN_(suite, name, {})
#define RELOCRA_RUN_CHILD_HALF_IN_(suite, name, environment)                                                 \
    do {                                                                                                     \
        std::string output;                                                                                  \
        EXPECT_EQ(::platform::testing::RunSelf(#suite "OtherProcess." #name, environment, &output), 0)       \
            << output;                                                                                       \
    } while (false)

// The parent half starts the child half with the environment; the child half runs the body.
#define RELOCRA_TEST_IN_A_CHILD_(suite, name, environment)                                                   \
    static void suite##_##name##_Body();                                                                     \
    TEST(suite, name) {                                                                                      \
        RELOCRA_RUN_CHILD_HALF_IN_(suite, name, environment);                                                \
    }                                                                                                        \
    TEST(suite##OtherProcess, name) {                                                                        \
        if (!::platform::testing::RunsAsChild())                                                             \
            GTEST_SKIP();                                                                                    \
        suite##_##name##_Body();                                                                             \
    }                                                                                                        \
    static void suite##_##name##_Body()

#define TEST_IN_A_PROCESS_OF_ITS_OWN(suite, name) RELOCRA_TEST_IN_A_CHILD_(suite, name, {})

#define FIXTURE_IN_A_PROCESS_OF_ITS_OWN(fixture)                                                             \
    class fixture##OtherProcess : public fixture {                                                           \
      protected:                                                                                             \
        void SetUp() override {                                                                              \
            if (!::platform::testing::RunsAsChild())                                                         \
                GTEST_SKIP();                                                                                \
            fixture::SetUp();                                                                                \
        }                                                                                                    \
        void TearDown() override {                                                                           \
            if (::platform::testing::RunsAsChild())                                                          \
                fixture::TearDown();                                                                         \
        }                                                                                                    \
    }

#define TEST_F_IN_A_PROCESS_OF_ITS_OWN(fixture, name)                                                        \
    TEST_F(fixture, name) {                                                                                  \
        RELOCRA_RUN_CHILD_HALF_(fixture, name);                                                              \
    }                                                                                                        \
    TEST_F(fixture##OtherProcess, name)

// A case that runs as it would in a program run for it alone: in a process of its own, on a fresh
// machine of its own (a two-PC case, whose side takes its PC's servers once and fills its PC's disk).
// A fixture of such cases sets up only in the child: the parent half is a plain case that starts it.
//   TEST_IN_A_FRESH_PROCESS(Suite, Name) { ...body... }
//   FIXTURE_IN_A_PROCESS_OF_ITS_OWN(Fixture);
//   TEST_F_IN_A_FRESH_PROCESS(Fixture, Name) { ...body... }
namespace platform::testing {
inline Environment FreshMachine() {
    return {{"RELOCRA_MACHINE", std::nullopt}};
}
} // namespace platform::testing

#define TEST_IN_A_FRESH_PROCESS(suite, name)                                                                 \
    RELOCRA_TEST_IN_A_CHILD_(suite, name, ::platform::testing::FreshMachine())

#define TEST_F_IN_A_FRESH_PROCESS(fixture, name)                                                             \
    TEST(fixture, name) {                                                                                    \
        RELOCRA_RUN_CHILD_HALF_IN_(fixture, name, ::platform::testing::FreshMachine());                      \
    }                                                                                                        \
    TEST_F(fixture##OtherProcess, name)
