// The demo's sample PCs: the old PC's file plan, the bytes of its files, and what a built machine
// holds where the system's libraries will look for it.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "SampleMachines.h"
#include <openssl/evp.h>

#include "machine_builder.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/trust.h"
#include "test_tls.h"
#include "powersetting.h"
#include "windows.h"
#include "wlanapi.h"

namespace {

using namespace relocra_host;

constexpr uint64_t kMiB = 1024 * 1024;

uint64_t Total(const std::vector<SampleFile>& files) {
    uint64_t sum = 0;
    for (const auto& f : files)
        sum += f.size;
    return sum;
}

TEST(SamplePlan, SameBytesEveryRunAcrossTheUserFoldersAndOneMore) {
    auto plan = OldPcUserFiles(300 * kMiB, L"User");
    auto again = OldPcUserFiles(300 * kMiB, L"User");
    ASSERT_EQ(plan.size(), again.size());
    for (size_t i = 0; i < plan.size(); ++i) {
        EXPECT_EQ(plan[i].path, again[i].path);
        EXPECT_EQ(plan[i].size, again[i].size);
        EXPECT_EQ(plan[i].seed, again[i].seed);
    }
    // A few hundred MB: the planned share of every group plus the small fixed files.
    EXPECT_GE(Total(plan), 299 * kMiB);
    EXPECT_LE(Total(plan), 301 * kMiB);

    std::set<std::wstring> names, roots;
    bool nonAscii = false, empty = false, deep = false;
    for (const auto& f : plan) {
        EXPECT_TRUE(names.insert(f.path).second) << "twice: " << std::string(f.path.begin(), f.path.end());
        nonAscii = nonAscii || std::any_of(f.path.begin(), f.path.end(), [](wchar_t c) { return c > 0x7F; });
        empty = empty || f.size == 0;
        const std::wstring profile = L"C:\\Users\\User\\";
        if (f.path.rfind(profile, 0) == 0) {
            std::wstring rest = f.path.substr(profile.size());
            roots.insert(rest.substr(0, rest.find(L'\\')));
            deep = deep || std::count(rest.begin(), rest.end(), L'\\') >= 3;
        } else {
            roots.insert(f.path.substr(0, f.path.find(L'\\', 3)));
        }
    }
    EXPECT_TRUE(nonAscii);
    EXPECT_TRUE(empty);
    EXPECT_TRUE(deep);
    EXPECT_EQ(roots, (std::set<std::wstring>{L"Desktop", L"Documents", L"Downloads", L"Music", L"Pictures",
                                             L"Videos", L"C:\\Archiv"}));
}

TEST(SamplePlan, SmallSizesKeepTheShapeAndEveryFileGetsBytes) {
    auto big = OldPcUserFiles(300 * kMiB, L"User");
    auto small = OldPcUserFiles(20 * kMiB, L"User");
    ASSERT_EQ(big.size(), small.size());
    for (size_t i = 0; i < big.size(); ++i) {
        EXPECT_EQ(big[i].path, small[i].path);
        if (big[i].size > 0) { // only the deliberately empty file has none
            EXPECT_GT(small[i].size, 0u) << i;
        }
    }
    EXPECT_LE(Total(small), 21 * kMiB);
    // Even a tiny plan does not wrap around when its shares round to nothing.
    EXPECT_LT(Total(OldPcUserFiles(1, L"User")), kMiB);
}

TEST(SampleBytes, AnyOffsetGivesTheSameBytesAsOneRunFromTheStart) {
    for (const SampleFile& file :
         {SampleFile{L"C:\\a\\video.mp4", 1000, 42}, SampleFile{L"C:\\a\\note.txt", 1000, 7}}) {
        std::string whole(1000, '\0');
        SampleBytes(file, 0, whole.data(), whole.size());
        for (size_t split : {1u, 7u, 63u, 64u, 65u, 999u}) {
            std::string parts(1000, '\0');
            SampleBytes(file, 0, parts.data(), split);
            SampleBytes(file, split, parts.data() + split, 1000 - split);
            EXPECT_EQ(parts, whole) << "split at " << split;
        }
    }
    SampleFile a{L"C:\\a.bin", 64, 1}, b{L"C:\\b.bin", 64, 2};
    std::string x(64, '\0'), y(64, '\0');
    SampleBytes(a, 0, x.data(), 64);
    SampleBytes(b, 0, y.data(), 64);
    EXPECT_NE(x, y);
}

std::wstring RegText(HKEY root, const std::wstring& key, const std::wstring& name) {
    HKEY h = nullptr;
    if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS)
        return L"<no key>";
    wchar_t buffer[512] = {};
    DWORD size = sizeof(buffer), type = 0;
    LSTATUS rc = RegQueryValueExW(h, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(buffer), &size);
    RegCloseKey(h);
    return rc == ERROR_SUCCESS ? std::wstring(buffer) : L"<no value>";
}

std::pair<DWORD, DWORD> Power(const GUID& subgroup, const GUID& setting) {
    GUID* scheme = nullptr;
    EXPECT_EQ(PowerGetActiveScheme(nullptr, &scheme), 0u);
    DWORD ac = 0, dc = 0;
    PowerReadACValueIndex(nullptr, scheme, &subgroup, &setting, &ac);
    PowerReadDCValueIndex(nullptr, scheme, &subgroup, &setting, &dc);
    LocalFree(scheme);
    return {ac, dc};
}

std::vector<std::wstring> WifiProfiles() {
    std::vector<std::wstring> names;
    DWORD version = 0;
    HANDLE handle = nullptr;
    if (WlanOpenHandle(2, nullptr, &version, &handle) != 0)
        return names;
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    WlanEnumInterfaces(handle, nullptr, &interfaces);
    if (interfaces && interfaces->dwNumberOfItems > 0) {
        PWLAN_PROFILE_INFO_LIST list = nullptr;
        WlanGetProfileList(handle, &interfaces->InterfaceInfo[0].InterfaceGuid, nullptr, &list);
        for (DWORD i = 0; list && i < list->dwNumberOfItems; ++i)
            names.push_back(list->ProfileInfo[i].strProfileName);
        WlanFreeMemory(list);
    }
    WlanFreeMemory(interfaces);
    WlanCloseHandle(handle, nullptr);
    return names;
}

class SampleMachine : public ::testing::Test {
  protected:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path root_ = platform::testing::MakeTempDir("relocra-sample");
};

TEST_F(SampleMachine, OldPcHoldsItsFilesSettingsAndApplications) {
    SampleSummary summary;
    ASSERT_TRUE(BuildMachine(
        root_, SampleKind::OldPc, 4 * kMiB, [] { return true; }, summary));

    auto plan = OldPcUserFiles(4 * kMiB, kSampleUser);
    for (const SampleFile& file : plan) {
        auto path = platform::MapPath(file.path);
        ASSERT_TRUE(path && std::filesystem::is_regular_file(*path))
            << std::string(file.path.begin(), file.path.end());
        std::string expected(file.size, '\0');
        SampleBytes(file, 0, expected.data(), expected.size());
        EXPECT_EQ(platform::testing::ReadBytes(*path), expected);
    }
    EXPECT_EQ(summary.files, plan.size() + 1); // and the wallpaper's picture
    for (const std::wstring& folder : OldPcEmptyFolders(kSampleUser)) {
        auto path = platform::MapPath(folder);
        ASSERT_TRUE(path);
        EXPECT_TRUE(std::filesystem::is_directory(*path) && std::filesystem::is_empty(*path));
    }

    auto wallpaper = platform::MapPath(kWallpaperPath);
    ASSERT_TRUE(wallpaper);
    EXPECT_EQ(platform::testing::ReadBytes(*wallpaper).substr(0, 2), "BM");
    EXPECT_NE(platform::testing::ReadBytes(root_ / "desktop.json").find("Fjord.bmp"), std::string::npos);

    EXPECT_EQ(RegText(HKEY_CURRENT_USER, L"Control Panel\\Mouse", L"SwapMouseButtons"), L"1");
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, L"Control Panel\\Keyboard", L"KeyboardSpeed"), L"20");
    EXPECT_EQ(Power(GUID_SLEEP_SUBGROUP, GUID_STANDBY_TIMEOUT), std::make_pair(DWORD{1800}, DWORD{900}));
    EXPECT_EQ(Power(GUID_VIDEO_SUBGROUP, GUID_VIDEO_POWERDOWN_TIMEOUT),
              std::make_pair(DWORD{600}, DWORD{300}));
    auto profiles = WifiProfiles();
    std::sort(profiles.begin(), profiles.end());
    EXPECT_EQ(profiles, (std::vector<std::wstring>{L"Cafe Central", L"Zuhause"}));

    const std::wstring uninstall = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
    EXPECT_EQ(RegText(HKEY_CURRENT_USER, uninstall + L"WeChat", L"DisplayName"), L"WeChat");
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE, uninstall + L"DingTalk", L"DisplayName"), L"DingTalk");
    EXPECT_EQ(RegText(HKEY_LOCAL_MACHINE,
                      L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\"
                      L"{6F2A9B1C-QQ}",
                      L"DisplayName"),
              L"Tencent QQ");
}

TEST_F(SampleMachine, NewPcHasItsOwnCopyOfTheSharedFileAndNothingElse) {
    SampleSummary summary;
    ASSERT_TRUE(BuildMachine(
        root_, SampleKind::NewPc, 0, [] { return true; }, summary));
    SampleFile own = SharedFileOnNewPc(kSampleUser);
    auto path = platform::MapPath(own.path);
    ASSERT_TRUE(path);
    std::string bytes = platform::testing::ReadBytes(*path);
    EXPECT_EQ(bytes.size(), own.size);

    auto plan = OldPcUserFiles(4 * kMiB, kSampleUser);
    auto theirs =
        std::find_if(plan.begin(), plan.end(), [&](const SampleFile& f) { return f.path == own.path; });
    ASSERT_NE(theirs, plan.end()) << "the old PC holds the same path";
    std::string oldBytes(theirs->size, '\0');
    SampleBytes(*theirs, 0, oldBytes.data(), oldBytes.size());
    EXPECT_NE(bytes, oldBytes);
    auto firstOld = platform::MapPath(plan.front().path);
    ASSERT_TRUE(firstOld);
    EXPECT_FALSE(std::filesystem::exists(*firstOld));
    EXPECT_TRUE(WifiProfiles().empty());
}

// The allow list's application servers: on loopback, and the integrity list still vouches for the file.
TEST_F(SampleMachine, ApplicationServersStayOnThisMachine) {
    SampleSummary summary;
    ASSERT_TRUE(BuildMachine(
        root_, SampleKind::NewPc, 0, [] { return true; }, summary));
    const std::wstring config = platform::Machine::Current().InstallDir() + L"\\config\\";
    std::string xml =
        platform::testing::ReadBytes(platform::MapPath(config + L"qr_pc_app_migration_config.xml").value());
    EXPECT_EQ(xml.find("quarion.com"), std::string::npos);
    EXPECT_NE(xml.find("urlAddr=\"https://appstore.localhost:9/"), std::string::npos) << xml;

    std::string digest;
    {
        unsigned char d[32];
        unsigned int n = 0;
        ASSERT_EQ(EVP_Digest(xml.data(), xml.size(), d, &n, EVP_sha256(), nullptr), 1);
        char hex[3];
        for (unsigned i = 0; i < n; ++i) {
            std::snprintf(hex, sizeof(hex), "%02X", d[i]);
            digest += hex;
        }
    }
    std::string list =
        platform::testing::ReadBytes(platform::MapPath(config + L"CheckFileIntergrity.xml").value());
    EXPECT_NE(list.find("qr_pc_app_migration_config.xml\" Sha256=\"" + digest + "\""), std::string::npos)
        << list;
}

// With the app-server stand-in, the application servers are its loopback port, and the machine trusts
// its CA beside the roots it had; a file without a certificate is refused.
TEST_F(SampleMachine, TheNewPcUsesTheAppServerStandInAndTrustsItsCa) {
    const std::string pem = platform::testing::TestCa("Stand-in CA").CertPem();
    SampleSummary summary;
    ASSERT_TRUE(BuildMachine(
        root_, SampleKind::NewPc, 0, [] { return true; }, summary, SampleAppServer{4443, pem}));
    const std::wstring config = platform::Machine::Current().InstallDir() + L"\\config\\";
    std::string xml =
        platform::testing::ReadBytes(platform::MapPath(config + L"qr_pc_app_migration_config.xml").value());
    EXPECT_NE(xml.find("urlAddr=\"https://appstore.localhost:4443/"), std::string::npos) << xml;
    EXPECT_NE(xml.find("urlAddr=\"https://consumer.localhost:4443/"), std::string::npos) << xml;
    std::string roots = platform::testing::ReadBytes(platform::trust::RootStoreFile());
    EXPECT_NE(roots.find(pem), std::string::npos);
    EXPECT_NE(roots.find(platform::testing::TestCa::Shared().CertPem()), std::string::npos);

    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
    EXPECT_THROW(
        BuildMachine(
            root_, SampleKind::NewPc, 0, [] { return true; }, summary, SampleAppServer{4443, "no pem"}),
        std::runtime_error);
}

TEST_F(SampleMachine, AStopBetweenFilesEndsTheBuild) {
    SampleSummary summary;
    int asked = 0;
    EXPECT_FALSE(BuildMachine(
        root_, SampleKind::OldPc, 4 * kMiB, [&] { return ++asked < 3; }, summary));
    EXPECT_EQ(summary.files, 2u);
}

} // namespace
