#include <string>
#include <thread>

#include <gtest/gtest.h>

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
