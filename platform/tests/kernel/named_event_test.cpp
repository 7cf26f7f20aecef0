// Named events between the processes of one machine: the other process is this program again,
// running one of the EventOtherProcess halves.
#include <string>

#include <gtest/gtest.h>

#include "child_process.h"
#include "windows.h"

namespace named_event_test {

namespace {

// Long enough for any loaded machine; a wait that needs it has failed.
constexpr DWORD kPatience = 120000;

const wchar_t kShared[] = L"Local\\NamedEvent.Shared";
const wchar_t kReady[] = L"NamedEvent.Ready";
const wchar_t kGo[] = L"NamedEvent.Go";
const wchar_t kHeld[] = L"NamedEvent.HeldByTheOther";

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h)
            CloseHandle(h);
    }
};

int RunOther(const char* half) {
    std::string output;
    int status = platform::testing::RunSelf(std::string("EventOtherProcess.") + half, {}, &output);
    EXPECT_EQ(status, 0) << output;
    return status;
}

// --- the other process's halves ---

TEST(EventOtherProcess, TakesTheSignalAndSetsItAgain) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    // Created as a manual-reset event that is not signalled: the wishes of a second creator count for
    // nothing, the first creator's auto-reset event with its signal is what this process gets.
    Handle created{CreateEventW(nullptr, TRUE, FALSE, L"NamedEvent.Shared")};
    ASSERT_NE(created.h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    Handle opened{OpenEventW(EVENT_ALL_ACCESS, FALSE, kShared)};
    ASSERT_NE(opened.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(opened.h, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_EQ(WaitForSingleObject(created.h, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // the signal is taken
    EXPECT_TRUE(SetEvent(created.h));
}

TEST(EventOtherProcess, WaitsForGoBesideALocalEvent) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    Handle ready{OpenEventW(EVENT_ALL_ACCESS, FALSE, kReady)};
    Handle go{OpenEventW(SYNCHRONIZE, FALSE, kGo)};
    ASSERT_NE(ready.h, nullptr);
    ASSERT_NE(go.h, nullptr);
    Handle local{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    ASSERT_TRUE(SetEvent(ready.h));
    HANDLE any[] = {local.h, go.h};
    EXPECT_EQ(WaitForMultipleObjects(2, any, FALSE, kPatience), static_cast<DWORD>(WAIT_OBJECT_0 + 1));
    SetEvent(local.h);
    EXPECT_EQ(WaitForMultipleObjects(2, any, TRUE, kPatience), static_cast<DWORD>(WAIT_OBJECT_0));
}

TEST(EventOtherProcess, HoldsAnEventAndDies) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    HANDLE held = CreateEventW(nullptr, TRUE, TRUE, kHeld);
    ASSERT_NE(held, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    Handle ready{OpenEventW(EVENT_ALL_ACCESS, FALSE, kReady)};
    Handle go{OpenEventW(SYNCHRONIZE, FALSE, kGo)};
    ASSERT_NE(go.h, nullptr);
    ASSERT_TRUE(SetEvent(ready.h));
    ASSERT_EQ(WaitForSingleObject(go.h, kPatience), static_cast<DWORD>(WAIT_OBJECT_0));
    _exit(0); // ends without closing anything, as a crash would
}

// --- this process's side ---

TEST(NamedEventAcrossProcesses, AnotherProcessOpensTheSameEvent) {
    Handle shared{CreateEventW(nullptr, FALSE, TRUE, kShared)};
    ASSERT_NE(shared.h, nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    ASSERT_EQ(RunOther("TakesTheSignalAndSetsItAgain"), 0);
    EXPECT_EQ(WaitForSingleObject(shared.h, 0), static_cast<DWORD>(WAIT_OBJECT_0)); // set over there
    EXPECT_EQ(WaitForSingleObject(shared.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(NamedEventAcrossProcesses, SetEventWakesAWaiterOfTheOtherProcess) {
    Handle ready{CreateEventW(nullptr, FALSE, FALSE, kReady)};
    Handle go{CreateEventW(nullptr, TRUE, FALSE, kGo)};
    int output = -1;
    pid_t child = platform::testing::StartSelf("EventOtherProcess.WaitsForGoBesideALocalEvent", {}, &output);
    ASSERT_GT(child, 0);
    EXPECT_EQ(WaitForSingleObject(ready.h, kPatience), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(SetEvent(go.h));
    std::string text;
    EXPECT_EQ(platform::testing::WaitChild(child, output, &text), 0) << text;
}

TEST(NamedEventAcrossProcesses, TheEventEndsWithTheLastHandleOfAnyProcess) {
    Handle ready{CreateEventW(nullptr, FALSE, FALSE, kReady)};
    Handle go{CreateEventW(nullptr, TRUE, FALSE, kGo)};
    int output = -1;
    pid_t child = platform::testing::StartSelf("EventOtherProcess.HoldsAnEventAndDies", {}, &output);
    ASSERT_GT(child, 0);
    ASSERT_EQ(WaitForSingleObject(ready.h, kPatience), static_cast<DWORD>(WAIT_OBJECT_0));
    {
        Handle held{OpenEventW(SYNCHRONIZE, FALSE, kHeld)};
        ASSERT_NE(held.h, nullptr);
        EXPECT_EQ(WaitForSingleObject(held.h, 0), static_cast<DWORD>(WAIT_OBJECT_0)); // created signalled
    }
    {
        Handle again{OpenEventW(SYNCHRONIZE, FALSE, kHeld)}; // the other process still holds it
        EXPECT_NE(again.h, nullptr);
    }
    SetEvent(go.h);
    std::string text;
    ASSERT_EQ(platform::testing::WaitChild(child, output, &text), 0) << text;

    // It died holding the last handle: the event is gone, and the name makes a new one.
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, kHeld), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    Handle fresh{CreateEventW(nullptr, TRUE, FALSE, kHeld)};
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    EXPECT_EQ(WaitForSingleObject(fresh.h, 0), static_cast<DWORD>(WAIT_TIMEOUT));
}

TEST(NamedEventAcrossProcesses, AnEventAndAMutexShareOneNamespace) {
    Handle mutex{CreateMutexW(nullptr, FALSE, L"NamedEvent.Taken")};
    ASSERT_NE(mutex.h, nullptr);
    EXPECT_EQ(CreateEventW(nullptr, TRUE, FALSE, L"NamedEvent.Taken"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    EXPECT_EQ(OpenEventW(SYNCHRONIZE, FALSE, L"NamedEvent.Taken"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    Handle event{CreateEventW(nullptr, TRUE, FALSE, L"NamedEvent.Event")};
    EXPECT_EQ(CreateMutexW(nullptr, FALSE, L"NamedEvent.Event"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

} // namespace

} // namespace named_event_test
