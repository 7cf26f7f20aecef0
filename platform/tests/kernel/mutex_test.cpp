#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "child_process.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "windows.h"

namespace {

struct Handle {
    HANDLE h;
    ~Handle() {
        if (h)
            CloseHandle(h);
    }
};

TEST(MutexApi, NamesExistWhileAHandleIsOpen) {
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"MutexApi.Names"), nullptr);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
    {
        Handle first{CreateMutexW(nullptr, FALSE, L"MutexApi.Names")};
        ASSERT_NE(first.h, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        Handle second{CreateMutexW(nullptr, TRUE, L"Local\\MutexApi.Names")}; // the same session namespace
        ASSERT_NE(second.h, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
        // The initial-owner wish of the second creator is ignored: another thread can take it.
        DWORD r = 0;
        std::thread([&] {
            r = WaitForSingleObject(first.h, 0);
            ReleaseMutex(first.h);
        }).join();
        EXPECT_EQ(r, static_cast<DWORD>(WAIT_OBJECT_0));
        Handle opened{OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"MutexApi.Names")};
        EXPECT_NE(opened.h, nullptr);
        Handle otherCase{OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"mutexapi.names")};
        EXPECT_EQ(otherCase.h, nullptr); // object names are case-sensitive
    }
    EXPECT_EQ(OpenMutexW(MUTEX_ALL_ACCESS, FALSE, L"MutexApi.Names"), nullptr);
}

TEST(MutexApi, OwnershipIsRecursiveAndPerThread) {
    platform::clock::SetScale(0.01);
    for (const wchar_t* name : {static_cast<const wchar_t*>(nullptr), L"MutexApi.Owner"}) {
        Handle m{CreateMutexW(nullptr, TRUE, name)};
        ASSERT_NE(m.h, nullptr);
        EXPECT_EQ(WaitForSingleObject(m.h, 0), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD other = 0;
        BOOL released = TRUE;
        std::thread([&] {
            other = WaitForSingleObject(m.h, 100);
            released = ReleaseMutex(m.h);
        }).join();
        EXPECT_EQ(other, static_cast<DWORD>(WAIT_TIMEOUT));
        EXPECT_FALSE(released);
        EXPECT_TRUE(ReleaseMutex(m.h));
        EXPECT_TRUE(ReleaseMutex(m.h)); // twice owned, twice released
        EXPECT_FALSE(ReleaseMutex(m.h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
    }
    platform::clock::SetScale(1);
}

TEST(MutexApi, AThreadThatEndsOwningItAbandonsIt) {
    Handle m{CreateMutexW(nullptr, FALSE, L"MutexApi.Abandon")};
    std::thread([&] { WaitForSingleObject(m.h, INFINITE); }).join();
    EXPECT_EQ(WaitForSingleObject(m.h, INFINITE), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(m.h));
    EXPECT_EQ(WaitForSingleObject(m.h, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseMutex(m.h));
}

TEST(MutexApi, ClosingTheOwnersLastHandleKeepsItOwnedUntilTheThreadEnds) {
    Handle closed{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Handle end{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    std::thread owner([&] {
        HANDLE m = CreateMutexW(nullptr, TRUE, L"MutexApi.Orphan");
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        CloseHandle(m);
        SetEvent(closed.h);
        WaitForSingleObject(end.h, INFINITE);
    });
    ASSERT_EQ(WaitForSingleObject(closed.h, INFINITE), static_cast<DWORD>(WAIT_OBJECT_0));
    Handle m{CreateMutexW(nullptr, TRUE, L"MutexApi.Orphan")};
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    EXPECT_EQ(WaitForSingleObject(m.h, 0), static_cast<DWORD>(WAIT_TIMEOUT)); // still owned over there
    SetEvent(end.h);
    owner.join();
    EXPECT_EQ(WaitForSingleObject(m.h, 0), static_cast<DWORD>(WAIT_ABANDONED));
    EXPECT_TRUE(ReleaseMutex(m.h));
    EXPECT_FALSE(ReleaseMutex(m.h));
}

TEST(MutexApi, NamesThatShareAHashAreDifferentMutexes) {
    // These two names have the same 64-bit FNV-1a hash, which places a name's state file.
    const wchar_t first[] = L"MutexApi.09913c8a09b53d59";
    const wchar_t second[] = L"MutexApi.b7ac891431944a04";
    Handle a{CreateMutexW(nullptr, TRUE, first)};
    ASSERT_NE(a.h, nullptr);
    {
        Handle b{CreateMutexW(nullptr, TRUE, second)};
        ASSERT_NE(b.h, nullptr);
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
        EXPECT_TRUE(ReleaseMutex(b.h)); // its creator owned it
        EXPECT_TRUE(ReleaseMutex(a.h));
        CloseHandle(a.h);
        a.h = nullptr;
        EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, first), nullptr);
        Handle again{OpenMutexW(SYNCHRONIZE, FALSE, second)};
        EXPECT_NE(again.h, nullptr);
        Handle third{CreateMutexW(nullptr, FALSE, first)}; // takes the place the first one left
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SUCCESS));
    }
    EXPECT_EQ(OpenMutexW(SYNCHRONIZE, FALSE, second), nullptr);
}

TEST(MutexApi, SecurityDescriptorTextIsCheckedAndKept) {
    const wchar_t sddl[] = L"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GA;;;AU)(A;OICI;GA;;;BA)";
    PSECURITY_DESCRIPTOR sd = nullptr;
    ULONG size = 0;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1, &sd, &size));
    EXPECT_GT(size, 0u);
    SECURITY_ATTRIBUTES sa{sizeof(sa), sd, FALSE};
    Handle m{CreateMutexW(&sa, FALSE, L"MutexApi.Secured")};
    LocalFree(sd);
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(platform::NamedMutexSecurity(L"MutexApi.Secured"), sddl);

    struct Case {
        const wchar_t* text;
        DWORD revision;
        DWORD error;
    } cases[] = {
        {L"O:BAG:SYD:P(A;;0x1F0001;;;S-1-5-21-1-2-3-1001)", 1, ERROR_SUCCESS},
        {L"D:(A;;GA;;;WD)S:(AU;SA;GA;;;WD)", 1, ERROR_SUCCESS},
        {L"D:(X;;GA;;;AU)", 1, ERROR_INVALID_PARAMETER},
        {L"D:(A;;GA;;AU)", 1, ERROR_INVALID_PARAMETER},
        {L"D:(A;;GA;;;AU", 1, ERROR_INVALID_PARAMETER},
        {L"Q:BA", 1, ERROR_INVALID_PARAMETER},
        {L"", 1, ERROR_INVALID_PARAMETER},
        {L"D:(A;;GA;;;AU)", 2, ERROR_UNKNOWN_REVISION},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        PSECURITY_DESCRIPTOR out = nullptr;
        BOOL ok = ConvertStringSecurityDescriptorToSecurityDescriptorW(c.text, c.revision, &out, nullptr);
        EXPECT_EQ(ok != FALSE, c.error == ERROR_SUCCESS);
        if (ok)
            LocalFree(out);
        else
            EXPECT_EQ(GetLastError(), c.error);
    }
}

// --- named mutexes between two processes: the other process's halves ---

constexpr DWORD kPatience = 120000; // a wait that needs this has failed

TEST(MutexOtherProcess, TakesAndReleasesIt) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    Handle m{OpenMutexW(SYNCHRONIZE, FALSE, L"MutexApi.WaitAll")};
    ASSERT_NE(m.h, nullptr);
    EXPECT_EQ(WaitForSingleObject(m.h, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseMutex(m.h));
}

// Takes the mutex whenever it exists and is free, until told to stop.
TEST(MutexOtherProcess, TakesItWheneverItCan) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    Handle stop{OpenEventW(SYNCHRONIZE, FALSE, L"MutexApi.Stop")};
    Handle ready{OpenEventW(EVENT_MODIFY_STATE, FALSE, L"MutexApi.Ready")};
    ASSERT_NE(stop.h, nullptr);
    SetEvent(ready.h);
    while (WaitForSingleObject(stop.h, 0) == WAIT_TIMEOUT) {
        Handle m{OpenMutexW(SYNCHRONIZE, FALSE, L"MutexApi.Contended")};
        if (m.h && WaitForSingleObject(m.h, 0) != WAIT_TIMEOUT)
            ReleaseMutex(m.h);
    }
}

// --- this process's side ---

TEST(MutexAcrossProcesses, ATimedOutWaitForAllLeavesNothingTaken) {
    platform::clock::SetScale(0.01);
    Handle m{CreateMutexW(nullptr, FALSE, L"MutexApi.WaitAll")};
    Handle local{CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    Handle named{CreateEventW(nullptr, TRUE, FALSE, L"MutexApi.NeverSet")};
    HANDLE withLocal[] = {m.h, local.h};
    EXPECT_EQ(WaitForMultipleObjects(2, withLocal, TRUE, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    HANDLE withNamed[] = {m.h, named.h}; // both seen by other processes: the mutex is taken, then given back
    EXPECT_EQ(WaitForMultipleObjects(2, withNamed, TRUE, 100), static_cast<DWORD>(WAIT_TIMEOUT));
    HANDLE twice[] = {m.h, m.h};
    EXPECT_EQ(WaitForMultipleObjects(2, twice, TRUE, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    platform::clock::SetScale(1);
    std::string output;
    EXPECT_EQ(platform::testing::RunSelf("MutexOtherProcess.TakesAndReleasesIt", {}, &output), 0) << output;

    // Once all are there, the wait takes them all.
    SetEvent(named.h);
    EXPECT_EQ(WaitForMultipleObjects(2, withNamed, TRUE, 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(ReleaseMutex(m.h));
}

TEST(MutexAcrossProcesses, ItsCreatorOwnsItWhenAskedToEvenWhileAnotherProcessGrabs) {
    Handle stop{CreateEventW(nullptr, TRUE, FALSE, L"MutexApi.Stop")};
    Handle ready{CreateEventW(nullptr, TRUE, FALSE, L"MutexApi.Ready")};
    int output = -1;
    pid_t child = platform::testing::StartSelf("MutexOtherProcess.TakesItWheneverItCan", {}, &output);
    ASSERT_GT(child, 0);
    ASSERT_EQ(WaitForSingleObject(ready.h, kPatience), static_cast<DWORD>(WAIT_OBJECT_0));
    // Until both have happened often: the other process had it open (this one opened it), and this one
    // created it while the other tried to take it.
    int created = 0, opened = 0, notOwned = 0;
    for (int i = 0; i < 100000 && (created < 1000 || opened < 1000); ++i) {
        Handle m{CreateMutexW(nullptr, TRUE, L"MutexApi.Contended")};
        ASSERT_NE(m.h, nullptr);
        if (GetLastError() != ERROR_SUCCESS) {
            ++opened;
            continue;
        }
        ++created;
        if (!ReleaseMutex(m.h))
            ++notOwned;
    }
    SetEvent(stop.h);
    std::string text;
    EXPECT_EQ(platform::testing::WaitChild(child, output, &text), 0) << text;
    EXPECT_GE(created, 1000);
    EXPECT_GE(opened, 1000);
    EXPECT_EQ(notOwned, 0);
}

TEST(SystemVersionFacts, ComeFromTheMachine) {
    platform::testing::ScopedMachine m(platform::testing::MachineBuilder()
                                           .CodePage(936)
                                           .ComputerName(L"PC-ONE")
                                           .Fact("/os/build", 22631)
                                           .Fact("/os/editionId", "Core"));
    OSVERSIONINFOEXW v{};
    v.dwOSVersionInfoSize = sizeof(v);
    ASSERT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&v)));
    EXPECT_EQ(v.dwMajorVersion, 10u);
    EXPECT_EQ(v.dwBuildNumber, 22631u);
    EXPECT_EQ(v.wProductType, VER_NT_WORKSTATION);
    OSVERSIONINFOW wrongSize{};
    wrongSize.dwOSVersionInfoSize = 12;
    EXPECT_FALSE(GetVersionExW(&wrongSize));

    EXPECT_EQ(GetSystemMetrics(SM_DBCSENABLED), 1);
    DWORD product = 0;
    EXPECT_TRUE(GetProductInfo(10, 0, 0, 0, &product));
    EXPECT_EQ(product, static_cast<DWORD>(PRODUCT_CORE));

    LPBYTE buffer = nullptr;
    ASSERT_EQ(NetWkstaGetInfo(nullptr, 100, &buffer), static_cast<DWORD>(NERR_Success));
    auto* w = reinterpret_cast<WKSTA_INFO_100*>(buffer);
    EXPECT_EQ(std::wstring(w->wki100_computername), L"PC-ONE");
    EXPECT_EQ(w->wki100_ver_major, 10u);
    EXPECT_EQ(w->wki100_platform_id, static_cast<DWORD>(PLATFORM_ID_NT));
    NetApiBufferFree(buffer);
    EXPECT_EQ(NetWkstaGetInfo(const_cast<LMSTR>(L"\\\\OTHER"), 100, &buffer),
              static_cast<DWORD>(ERROR_BAD_NETPATH));
    EXPECT_EQ(NetWkstaGetInfo(nullptr, 102, &buffer), static_cast<DWORD>(ERROR_INVALID_LEVEL));
}

} // namespace
