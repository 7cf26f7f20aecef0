// The settings exchange between two PCs: the old PC (this process) and the new PC (a second process
// with a machine of its own), joined by the test's TLV functions over loopback. Each case runs both
// sides: the link is cut, a cancel raised, an answer withheld or a file left unreadable, and the test
// reads back both PCs' results and the new PC's files and desktop.
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "DataBaseManager.h"
#include "PrefsyncExports.h"
#include "TlvLink.h"
#include "child_process.h"
#include "machine_builder.h"
#include "platform/clock.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "shobjidl.h"
#include "windows.h"

namespace {

using SettingsService::Prefsync;
using Json = nlohmann::json;

// The host's view on either PC: the stages and the stage-5 results.
Json g_host = Json::array();

void HostCallback(int stage, int64_t value) {
    Json entry = {{"stage", stage}};
    if (stage == SETTING_STAGE_RESULT_COUNT)
        entry["value"] = value;
    if (stage == SETTING_STAGE_RESULTS) {
        auto* pairs = reinterpret_cast<SettingResultPair*>(static_cast<intptr_t>(value));
        int64_t count = g_host.back().value("value", 0);
        Json results = Json::object();
        for (int64_t i = 0; i < count; ++i) {
            std::wstring name = pairs[i].settingName;
            results[std::string(name.begin(), name.end())] = pairs[i].resultType;
        }
        entry["results"] = results;
        delete[] pairs;
    }
    g_host.push_back(entry);
}

std::vector<int> Stages(const Json& host) {
    std::vector<int> stages;
    for (const auto& e : host)
        stages.push_back(e["stage"].get<int>());
    return stages;
}

Json Results(const Json& host) {
    for (const auto& e : host)
        if (e.contains("results"))
            return e["results"];
    return Json();
}

const std::wstring kPictures = L"C:\\Users\\User\\Pictures";

std::filesystem::path MapOn(const std::wstring& path) {
    return platform::MapPath(path).value();
}

// Sets this PC's desktop to a picture.
void ShowOnDesktop(const std::wstring& picture) {
    IDesktopWallpaper* desktop = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_LOCAL_SERVER, IID_IDesktopWallpaper,
                               reinterpret_cast<void**>(&desktop)),
              S_OK);
    EXPECT_EQ(desktop->SetWallpaper(nullptr, picture.c_str()), S_OK);
    desktop->Release();
}

// Sets this PC's desktop to a slideshow over a folder.
void ShowSlideshow(const std::wstring& folder) {
    PIDLIST_ABSOLUTE list = nullptr;
    ASSERT_EQ(SHParseDisplayName(folder.c_str(), nullptr, &list, 0, nullptr), S_OK);
    IShellItemArray* items = nullptr;
    PCIDLIST_ABSOLUTE lists[] = {list};
    ASSERT_EQ(SHCreateShellItemArrayFromIDLists(1, lists, &items), S_OK);
    ILFree(list);
    IDesktopWallpaper* desktop = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_LOCAL_SERVER, IID_IDesktopWallpaper,
                               reinterpret_cast<void**>(&desktop)),
              S_OK);
    ASSERT_EQ(desktop->SetSlideshow(items), S_OK);
    items->Release();
    desktop->Release();
}

// The dated folders the new PC made under its Pictures folder.
std::vector<std::filesystem::path> DatedFolders(const std::filesystem::path& pictures) {
    std::vector<std::filesystem::path> out;
    if (std::filesystem::exists(pictures))
        for (const auto& e : std::filesystem::directory_iterator(pictures))
            if (e.path().filename().string().rfind("Relocra", 0) == 0)
                out.push_back(e.path());
    return out;
}

class ExchangeE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        DataBaseManager::GetInstance()->InitInstance();
        oldPc_ = platform::Machine::Current().Root();
        newPc_ = platform::testing::MachineBuilder().Build();
        g_host = Json::array();
        RegisterSettingMigrationCallback(&HostCallback);
        SettingsService::RegistOldSendTlv(&tlv_link::Send);
        SettingsService::RegistOldRecvTlv(&tlv_link::Recv);
        SettingsService::RegistReConnectSocketSync(&tlv_link::Reconnect);
        SettingsService::RegistSocketTimeOut(&tlv_link::TimeOut);
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        tlv_link::S() = tlv_link::State();
    }
    void TearDown() override {
        CoUninitialize();
        tlv_link::Drop();
        if (tlv_link::S().listener >= 0)
            ::close(tlv_link::S().listener);
        std::error_code ec;
        std::filesystem::remove_all(newPc_, ec);
    }

    static void Collect(std::vector<std::wstring> names) {
        std::vector<wchar_t*> pointers;
        for (auto& n : names)
            pointers.push_back(n.data());
        GetSystemSettings(pointers.data(), static_cast<int>(pointers.size()));
    }

    // Starts the new PC with its case, runs the old PC's side and waits for the new PC.
    void Run(const std::string& name) {
        int port = tlv_link::Listen();
        int pipe = -1;
        pid_t child = platform::testing::StartSelf("ExchangePeer.NewPc",
                                                   {{"RELOCRA_MACHINE", newPc_.string()},
                                                    {"SETTINGS_PORT", std::to_string(port)},
                                                    {"SETTINGS_CASE", name}},
                                                   &pipe);
        ASSERT_TRUE(tlv_link::Accept());
        SendSetting(false);
        std::string output;
        int status = platform::testing::WaitChild(child, pipe, &output);
        EXPECT_EQ(status, 0) << output;
        std::ifstream in(newPc_ / "host.json");
        in >> newHost_;
    }

    std::filesystem::path NewPath(const std::wstring& windowsPath) {
        platform::Machine::Use(newPc_);
        auto p = MapOn(windowsPath);
        platform::Machine::Use(oldPc_);
        return p;
    }

    std::filesystem::path oldPc_;
    std::filesystem::path newPc_;
    Json newHost_;
};

TEST_F(ExchangeE2E, WallpaperLandsInTheDatedFolderAndIsAppliedFromThere) {
    platform::testing::WriteBytes(MapOn(kPictures + L"\\img.jpg"), "the picture");
    ShowOnDesktop(kPictures + L"\\img.jpg");
    Collect({L"wallpaper", L"mouse"});
    Run("apply");

    EXPECT_EQ(Stages(g_host), (std::vector<int>{1, 3, 6, 5}));
    EXPECT_EQ(Results(g_host), Json({{"mouse", 2}, {"wallpaper", 2}}));
    EXPECT_EQ(Stages(newHost_["stages"]), (std::vector<int>{2, 4, 6, 5}));
    EXPECT_EQ(Results(newHost_["stages"]), Json({{"mouse", 2}, {"wallpaper", 2}}));
    // Pictures\Relocra<yyyymmddHHMMSS>\wallpaper\img.jpg, and the desktop shows it.
    auto dated = DatedFolders(NewPath(kPictures));
    ASSERT_EQ(dated.size(), 1u);
    std::string folder = dated[0].filename().string();
    EXPECT_EQ(folder.size(), 7u + 14u);
    EXPECT_EQ(folder.find_first_not_of("0123456789", 7), std::string::npos);
    EXPECT_EQ(platform::testing::ReadBytes(dated[0] / "wallpaper" / "img.jpg"), "the picture");
    std::wstring expected =
        kPictures + L"\\" + std::wstring(folder.begin(), folder.end()) + L"\\wallpaper\\img.jpg";
    EXPECT_EQ(newHost_["wallpaper"].get<std::string>(), std::string(expected.begin(), expected.end()));
}

TEST_F(ExchangeE2E, NothingSelectedSendsOnlyTheFlag) {
    Run("idle");
    EXPECT_EQ(Stages(g_host), (std::vector<int>{6, 5}));
    EXPECT_EQ(Stages(newHost_["stages"]), (std::vector<int>{6, 5}));
    EXPECT_TRUE(newHost_["logged_no_need"].get<bool>());
}

TEST_F(ExchangeE2E, SettingsWithoutFilesSendAnEmptyMap) {
    Collect({L"keyboard", L"power_plan"});
    Run("apply");
    EXPECT_EQ(Results(g_host), Json({{"keyboard", 2}, {"power_plan", 2}}));
    EXPECT_TRUE(DatedFolders(NewPath(kPictures)).empty());
}

class SlideshowExchangeE2E : public ExchangeE2E {
  protected:
    void SetUp() override {
        ExchangeE2E::SetUp();
        for (int i = 1; i <= 5; ++i)
            platform::testing::WriteBytes(MapOn(kPictures + L"\\Slides\\p" + std::to_wstring(i) + L".jpg"),
                                          std::string(100000 + i, static_cast<char>('a' + i)));
        ASSERT_NO_FATAL_FAILURE(ShowSlideshow(kPictures + L"\\Slides"));
        Collect({L"wallpaper", L"mouse"});
    }
    void ExpectFilesIntact() {
        auto dated = DatedFolders(NewPath(kPictures));
        ASSERT_EQ(dated.size(), 1u);
        for (int i = 1; i <= 5; ++i)
            EXPECT_EQ(
                platform::testing::ReadBytes(dated[0] / "wallpaper" / ("p" + std::to_string(i) + ".jpg")),
                std::string(100000 + i, static_cast<char>('a' + i)));
    }
};

TEST_F(SlideshowExchangeE2E, ACutDuringTheThirdFileRepeatsTheWholePass) {
    tlv_link::S().cutAt = {3};
    Run("apply");
    EXPECT_EQ(tlv_link::S().reconnects, 1);
    EXPECT_EQ(tlv_link::S().fileFrames, 5 + 3);
    EXPECT_EQ(Results(g_host), Json({{"mouse", 2}, {"wallpaper", 2}}));
    ExpectFilesIntact();
    EXPECT_EQ(newHost_["reconnects"].get<int>(), 1);
}

TEST_F(SlideshowExchangeE2E, ALinkThatKeepsFailingIsGivenUpAfterThreeRepeats) {
    tlv_link::S().cutAt = {1, 2, 3, 4}; // the first file of every pass
    Run("apply");
    EXPECT_EQ(tlv_link::S().reconnects, 3);
    EXPECT_EQ(tlv_link::S().fileFrames, 4);
    EXPECT_EQ(newHost_["reconnects"].get<int>(), 3);
    // Nothing reached the new PC after the last pass: the old PC keeps 1 and both sides end.
    EXPECT_EQ(Stages(g_host), (std::vector<int>{1, 3, 6, 5}));
    EXPECT_EQ(Results(g_host), Json({{"mouse", 1}, {"wallpaper", 1}}));
    EXPECT_EQ(Stages(newHost_["stages"]), (std::vector<int>{2, 4, 6, 5}));
}

TEST_F(SlideshowExchangeE2E, ACancelDuringThePassEndsBothSidesWithoutTheXml) {
    tlv_link::S().cancelAt = 2;
    Run("apply");
    EXPECT_EQ(Stages(g_host), (std::vector<int>{1, 3, 6, 5}));
    EXPECT_EQ(Results(g_host), Json({{"mouse", 5}, {"wallpaper", 5}}));
    EXPECT_EQ(Stages(newHost_["stages"]), (std::vector<int>{2, 4, 6, 5}));
    EXPECT_EQ(Results(newHost_["stages"]), Json::object());
    EXPECT_FALSE(newHost_["xml_received"].get<bool>());
}

TEST_F(ExchangeE2E, NoAnswerWithinTheWaitKeepsOneOrFour) {
    platform::clock::SetScale(0.001);
    platform::testing::FailNext("SystemParametersInfoW", ERROR_ACCESS_DENIED); // the mouse speed: 4
    Collect({L"mouse", L"keyboard"});
    Run("silent");
    platform::clock::SetScale(1);
    EXPECT_EQ(Stages(g_host), (std::vector<int>{1, 3, 6, 5}));
    EXPECT_EQ(Results(g_host), Json({{"keyboard", 1}, {"mouse", 4}}));
    // The new PC applied them all the same.
    EXPECT_EQ(Results(newHost_["stages"]), Json({{"keyboard", 2}, {"mouse", 2}}));
}

// Files travel only with their setting: the XML names a wallpaper (to leave as it is) beside the
// map's files, as a selected wallpaper would.
void WithWallpaperElement() {
    std::string& xml = Prefsync::GetInstance().settingAttribute;
    size_t end = xml.rfind("</settings>");
    ASSERT_NE(end, std::string::npos) << xml;
    xml.insert(end, "<wallpaper state=\"0\"/>");
}

TEST_F(ExchangeE2E, AnUnreadableFileTravelsEmptyAndOnlyItsSettingIsLost) {
    platform::testing::WriteBytes(MapOn(kPictures + L"\\img.jpg"), "the picture");
    Collect({L"keyboard", L"mouse"});
    // The wallpaper's picture went missing between collection and sending.
    Prefsync::GetInstance().settingFilesMap[L"wallpaper"] = {kPictures + L"\\gone.jpg",
                                                             kPictures + L"\\img.jpg"};
    WithWallpaperElement();
    Run("apply");
    EXPECT_EQ(Results(g_host), Json({{"keyboard", 2}, {"mouse", 2}}));
    // Both frames arrived in step: the second file is whole.
    auto dated = DatedFolders(NewPath(kPictures));
    ASSERT_EQ(dated.size(), 1u);
    EXPECT_EQ(platform::testing::ReadBytes(dated[0] / "wallpaper" / "img.jpg"), "the picture");
    EXPECT_FALSE(std::filesystem::exists(dated[0] / "wallpaper" / "gone.jpg"));
}

TEST_F(ExchangeE2E, AnUnreadablePictureMarksTheWallpaperNotRead) {
    platform::testing::WriteBytes(MapOn(kPictures + L"\\img.jpg"), "the picture");
    ShowOnDesktop(kPictures + L"\\img.jpg");
    Collect({L"wallpaper", L"mouse", L"keyboard"});
    std::filesystem::remove(MapOn(kPictures + L"\\img.jpg"));
    Run("apply");
    EXPECT_EQ(Results(g_host), Json({{"keyboard", 2}, {"mouse", 2}, {"wallpaper", 4}}));
}

TEST_F(ExchangeE2E, APictureWhoseReadFailsMarksTheWallpaperNotRead) {
    platform::testing::WriteBytes(MapOn(kPictures + L"\\img.jpg"), "the picture");
    ShowOnDesktop(kPictures + L"\\img.jpg");
    Collect({L"wallpaper", L"mouse"});
    // The file is there and opens, but the disk fails under the read.
    platform::testing::FailNext("ReadFile", ERROR_READ_FAULT);
    Run("apply");
    EXPECT_EQ(Results(g_host), Json({{"mouse", 2}, {"wallpaper", 4}}));
    // The picture travelled as an empty frame, not as a buffer of zeros, and no empty copy stays.
    EXPECT_EQ(Results(newHost_["stages"]), Json({{"mouse", 2}, {"wallpaper", 3}}));
    EXPECT_TRUE(DatedFolders(NewPath(kPictures)).empty());
}

// A picture that does not arrive whole never reaches the new PC's desktop: the old PC sends an empty
// frame (it could not read the picture), or the new PC's disk is full when the picture is written.
// The new PC keeps its own wallpaper, answers that the wallpaper failed, and keeps no copy.
TEST_F(ExchangeE2E, APictureThatDidNotArriveWholeLeavesTheNewPcsWallpaper) {
    struct Case {
        const char* what;
        const char* newPc;
        bool unreadable;
        int oldResult;
    } cases[] = {
        {"an empty frame", "own", true, 4},
        {"a full disk on the new PC", "own-full", false, 3},
    };
    platform::testing::WriteBytes(MapOn(kPictures + L"\\img.jpg"), "the picture");
    ShowOnDesktop(kPictures + L"\\img.jpg");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        g_host = Json::array();
        tlv_link::S() = tlv_link::State();
        Collect({L"wallpaper", L"mouse"});
        if (c.unreadable)
            platform::testing::FailNext("ReadFile", ERROR_READ_FAULT);
        Run(c.newPc);
        EXPECT_EQ(Results(newHost_["stages"]), Json({{"mouse", 2}, {"wallpaper", 3}}));
        EXPECT_EQ(Results(g_host), Json({{"mouse", 2}, {"wallpaper", c.oldResult}}));
        EXPECT_EQ(newHost_["wallpaper"].get<std::string>(), "C:\\Users\\User\\Pictures\\mine.jpg");
        for (const auto& dated : DatedFolders(NewPath(kPictures))) {
            EXPECT_FALSE(std::filesystem::exists(dated / "wallpaper" / "img.jpg")) << dated;
            std::filesystem::remove_all(dated);
        }
    }
}

// A slideshow folder holding a file beyond the frame limit (sparse, so that it costs no disk): the old
// PC does not read or send it, and says why; the wallpaper fails on both PCs, the pictures beside the
// file still land, and the mouse is applied.
TEST_F(ExchangeE2E, AFileBeyondTheFrameLimitIsNotSentAndFailsOnlyTheWallpaper) {
    platform::testing::WriteBytes(MapOn(kPictures + L"\\Large\\a.jpg"), "first picture");
    platform::testing::WriteBytes(MapOn(kPictures + L"\\Large\\b.jpg"), "second picture");
    const std::filesystem::path big = MapOn(kPictures + L"\\Large\\big.mp4");
    platform::testing::WriteBytes(big, "");
    std::filesystem::resize_file(big, kMaxSettingFileSize + 1);
    ASSERT_NO_FATAL_FAILURE(ShowSlideshow(kPictures + L"\\Large"));
    Collect({L"wallpaper", L"mouse"});
    ASSERT_EQ(Prefsync::GetInstance().settingFilesMap[L"wallpaper"].size(), 3u);
    platform::testing::ClearCaptured("logger");
    Run("apply");
    EXPECT_EQ(Results(g_host), Json({{"mouse", 2}, {"wallpaper", 4}}));
    EXPECT_EQ(Results(newHost_["stages"]), Json({{"mouse", 2}, {"wallpaper", 3}}));
    EXPECT_EQ(tlv_link::S().fileFrames, 3);
    bool said = false;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        said = said || line.find(L"setting file beyond the frame limit, not sent: " + kPictures +
                                 L"\\Large\\big.mp4") != std::wstring::npos;
    EXPECT_TRUE(said);
    auto dated = DatedFolders(NewPath(kPictures));
    ASSERT_EQ(dated.size(), 1u);
    EXPECT_EQ(platform::testing::ReadBytes(dated[0] / "wallpaper" / "a.jpg"), "first picture");
    EXPECT_EQ(platform::testing::ReadBytes(dated[0] / "wallpaper" / "b.jpg"), "second picture");
    EXPECT_FALSE(std::filesystem::exists(dated[0] / "wallpaper" / "big.mp4"));
    std::filesystem::remove_all(MapOn(kPictures + L"\\Large"));
}

TEST_F(ExchangeE2E, TwoFilesOfOneNameBothLand) {
    platform::testing::WriteBytes(MapOn(L"C:\\A\\img.jpg"), "first");
    platform::testing::WriteBytes(MapOn(L"C:\\B\\img.jpg"), "second");
    Collect({L"mouse"});
    Prefsync::GetInstance().settingFilesMap[L"wallpaper"] = {L"C:\\A\\img.jpg", L"C:\\B\\img.jpg"};
    WithWallpaperElement();
    Run("apply");
    auto dated = DatedFolders(NewPath(kPictures));
    ASSERT_EQ(dated.size(), 1u);
    EXPECT_EQ(platform::testing::ReadBytes(dated[0] / "wallpaper" / "img.jpg"), "first");
    EXPECT_EQ(platform::testing::ReadBytes(dated[0] / "wallpaper" / "img (2).jpg"), "second");
}

// The new PC's half: connects, runs its side and writes what its host saw into host.json.
TEST(ExchangePeer, NewPc) {
    if (!platform::testing::RunsAsChild())
        GTEST_SKIP();
    std::string which = std::getenv("SETTINGS_CASE");
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    g_host = Json::array();
    RegisterSettingMigrationCallback(&HostCallback);
    tlv_link::S().port = std::atoi(std::getenv("SETTINGS_PORT"));
    ASSERT_TRUE(tlv_link::Connect(tlv_link::S().port));
    SettingsService::RegistNewSendTlv(which == "silent" ? nullptr : &tlv_link::Send);
    SettingsService::RegistNewRecvTlv(&tlv_link::Recv);
    SettingsService::RegistReAcceptSocketSync(&tlv_link::ReAccept);
    if (which.rfind("own", 0) == 0) {
        // The new PC's own wallpaper, which a picture that did not arrive whole must not replace.
        const std::wstring mine = kPictures + L"\\mine.jpg";
        platform::testing::WriteBytes(MapOn(mine), "the new PC's picture");
        ShowOnDesktop(mine);
    }
    if (which == "own-full")
        platform::testing::FailNext("WriteFile", ERROR_DISK_FULL);
    platform::testing::ClearCaptured("logger");
    SettingsService::RecvSetting();

    Json out;
    out["stages"] = g_host;
    out["reconnects"] = tlv_link::S().reconnects;
    bool noNeed = false, xml = false;
    for (const auto& line : platform::testing::Captured("logger")) {
        noNeed = noNeed || line.text.find(L"no need transfer setting") != std::wstring::npos;
        xml = xml || line.text.find(L"end recv setting attribute") != std::wstring::npos;
    }
    out["logged_no_need"] = noNeed;
    out["xml_received"] = xml;
    IDesktopWallpaper* desktop = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_LOCAL_SERVER,
                                   IID_IDesktopWallpaper, reinterpret_cast<void**>(&desktop)))) {
        LPWSTR picture = nullptr;
        desktop->GetWallpaper(nullptr, &picture);
        std::wstring text = picture ? picture : L"";
        out["wallpaper"] = std::string(text.begin(), text.end());
        CoTaskMemFree(picture);
        desktop->Release();
    }
    tlv_link::Drop();
    CoUninitialize();
    std::ofstream(platform::Machine::Current().Root() / "host.json") << out.dump();
}

} // namespace
