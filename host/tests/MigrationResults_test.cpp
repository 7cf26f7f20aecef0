// What the host keeps of the libraries' reports: the settings' results through the settings library
// itself (the array is the host's to release, the names the library's to forget), the application
// records copied while they are valid, and the progress line.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppMigrationTypes.h"
#include "MigrationResults.h"
#include "PrefsyncExports.h"
#include "SampleMachines.h"
#include "SettingsService.h"
#include "machine_builder.h"
#include "objbase.h"

namespace {

using namespace relocra_host;

class Results : public ::testing::Test {
  protected:
    void SetUp() override { MigrationResults::Instance().Reset(); }
    void TearDown() override {
        MigrationResults::Instance().Reset();
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path root_ = platform::testing::MakeTempDir("relocra-results");
};

// The old PC's settings, collected on a thread with COM, then a cancelled exchange: the library
// reports every selected setting as cancelled and forgets its names right after the call.
TEST_F(Results, SettingsResultsOutliveTheLibrarysNames) {
    SampleSummary summary;
    ASSERT_TRUE(BuildMachine(
        root_, SampleKind::OldPc, 1024 * 1024, [] { return true; }, summary));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    RegisterSettingMigrationCallback(&MigrationResults::SettingCallback);
    std::wstring mouse = L"mouse", keyboard = L"keyboard", wlan = L"wlan_settings";
    wchar_t* names[] = {mouse.data(), keyboard.data(), wlan.data()};
    GetSystemSettings(names, 3);
    SendSetting(true);
    RegisterSettingMigrationCallback(nullptr);
    CoUninitialize();

    ASSERT_TRUE(MigrationResults::Instance().SettingsArrived());
    auto settings = MigrationResults::Instance().Settings();
    ASSERT_EQ(settings.size(), 3u);
    std::vector<std::wstring> got;
    for (const auto& s : settings) {
        got.push_back(s.name);
        EXPECT_EQ(s.result, SETTING_RESULT_CANCELED);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::wstring>{L"keyboard", L"mouse", L"wlan_settings"}));
    std::string text = FormatSettingOutcomes(settings);
    EXPECT_NE(text.find("    mouse: cancelled\n"), std::string::npos) << text;
}

TEST_F(Results, AResultsArrayWithoutItsCountIsReleasedUnread) {
    auto* pairs = new SettingResultPair[2]{{L"mouse", 2}, {L"keyboard", 2}};
    MigrationResults::SettingCallback(SETTING_STAGE_RESULTS,
                                      static_cast<int64_t>(reinterpret_cast<intptr_t>(pairs)));
    EXPECT_TRUE(MigrationResults::Instance().SettingsArrived());
    EXPECT_TRUE(MigrationResults::Instance().Settings().empty());
    EXPECT_EQ(FormatSettingOutcomes({}), "  settings: none selected\n");
}

TEST_F(Results, ApplicationRecordsAreCopiedDuringTheCall) {
    MigrationResults::Instance().ExpectApplications(2);
    {
        auto a = std::make_unique<std::u16string>(u"WeChat");
        auto b = std::make_unique<std::u16string>(u"DingTalk");
        DownloadAppStatusStruct records[2] = {{a->c_str(), 1, 2}, {b->c_str(), 3, -1}};
        AppDownloadProgress progress{a->c_str(), 1, 2, 40, 1024};
        MigrationResults::AppCallback(7, &progress);
        MigrationResults::AppCallback(6, nullptr);
        MigrationResults::AppCallback(5, records);
    }
    auto apps = MigrationResults::Instance().Applications();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].name, L"WeChat");
    EXPECT_EQ(apps[0].installStatus, 2);
    EXPECT_EQ(apps[1].name, L"DingTalk");
    EXPECT_EQ(apps[1].downloadStatus, 3);
    EXPECT_EQ(MigrationResults::Instance().LastAppProgress().name, L"WeChat");
    EXPECT_EQ(MigrationResults::Instance().LastAppProgress().percent, 40);
    EXPECT_TRUE(MigrationResults::Instance().NetworkLostDuringDownload());
    EXPECT_NE(FormatAppOutcomes(apps).find("    DingTalk: download status 3, install status -1\n"),
              std::string::npos);

    // With no list shown, an array's length is unknown and nothing of it is read.
    MigrationResults::Instance().Reset();
    DownloadAppStatusStruct one{u"X", 0, 0};
    MigrationResults::AppCallback(5, &one);
    EXPECT_TRUE(MigrationResults::Instance().ApplicationsArrived());
    EXPECT_TRUE(MigrationResults::Instance().Applications().empty());
}

TEST(ProgressLine, BarPercentAndBytes) {
    const struct {
        uint64_t done, total;
        std::string line;
    } cases[] = {
        {0, 0, "[..........]   0%  0 B of 0 B"},
        {0, 100, "[..........]   0%  0 B of 100 B"},
        {50, 100, "[#####.....]  50%  50 B of 100 B"},
        {99, 100, "[#########.]  99%  99 B of 100 B"},
        {100, 100, "[##########] 100%  100 B of 100 B"},
        {150, 100, "[##########] 100%  150 B of 100 B"},
        {~0ull, ~0ull, "[##########] 100%  17179869184.00 GB of 17179869184.00 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressLine(c.done, c.total, 10), c.line);
}

} // namespace
