// What the new PC accepts from the old PC: the need flag's exact text, and the file map's keys and
// file names, table by table. The old PC's frames are scripted; the new PC's side runs as it would.
#include <algorithm>
#include <deque>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "BasicApi.h"
#include "PrefsyncExports.h"
#include "SettingsService.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "telemetry_reader.h"
#include "windows.h"

namespace {

using SettingsService::Prefsync;

struct Frame {
    unsigned short type;
    std::string payload;
    // A file frame beyond the limit, which the transfer engine read past.
    bool skipped = false;
};
std::deque<Frame> g_script;
std::vector<Frame> g_sent;

int ScriptRecv(unsigned short type, char** data, unsigned long long& length) {
    if (g_script.empty())
        return 1;
    Frame f = g_script.front();
    g_script.pop_front();
    if (f.type != type)
        return -1;
    if (f.skipped)
        return kTlvFrameSkipped;
    *data = new char[f.payload.size()];
    std::copy(f.payload.begin(), f.payload.end(), *data);
    length = f.payload.size();
    return 0;
}

int RecordSend(unsigned short type, const char* data, unsigned int length) {
    g_sent.push_back({type, std::string(data, length)});
    return 0;
}

std::string Text(const std::string& s) {
    return s + std::string(1, '\0');
}

// The results the host was told of: the receive reports each of them on a thread of its own.
size_t g_results = 0;

void CountResults(int stage, int64_t value) {
    if (stage == SETTING_STAGE_RESULT_COUNT)
        g_results += static_cast<size_t>(value);
    if (stage == SETTING_STAGE_RESULTS)
        delete[] reinterpret_cast<SettingResultPair*>(static_cast<intptr_t>(value)); // the host owns it
}

class ServerInput : public ::testing::Test {
  protected:
    void SetUp() override {
        g_script.clear();
        g_sent.clear();
        SettingsService::RegistNewRecvTlv(&ScriptRecv);
        SettingsService::RegistNewSendTlv(&RecordSend);
        SettingsService::RegistReAcceptSocketSync(nullptr);
        RegisterSettingMigrationCallback(&CountResults);
        g_results = 0;
        platform::testing::ClearCaptured("logger");
        platform::testing::ClearTelemetry();
        pictures_ = *platform::MapPath(L"C:\\Users\\User\\Pictures");
    }
    // The case ends once every report of its receives is written: none may land in a later case.
    void TearDown() override {
        if (g_results) {
            EXPECT_EQ(platform::testing::WaitForTelemetryEvents(g_results).size(), g_results);
        }
        RegisterSettingMigrationCallback(nullptr);
    }
    // Every file below the Pictures folder and elsewhere on C: that the exchange wrote.
    std::vector<std::string> FilesUnder(const std::filesystem::path& root) {
        std::vector<std::string> out;
        for (const auto& e : std::filesystem::recursive_directory_iterator(root))
            if (e.is_regular_file())
                out.push_back(std::filesystem::relative(e.path(), root).generic_string());
        return out;
    }
    std::filesystem::path pictures_;
};

TEST_F(ServerInput, OnlyTheExactNeedFlagStartsTheExchange) {
    for (const std::string& flag : {std::string("0\0", 2), std::string("10\0", 3), std::string("1x", 2),
                                    std::string(), std::string("\0", 1)}) {
        g_script = {{5, flag}, {2, Text("{}")}};
        SettingsService::RecvSetting();
        EXPECT_EQ(g_script.size(), 1u) << "the map was read after flag " << flag;
        EXPECT_TRUE(g_sent.empty());
        g_script.clear();
    }
    // "1" without its NUL is still "1".
    g_script = {{5, "1"}, {2, Text("{}")}, {3, Text("<settings/>")}};
    SettingsService::RecvSetting();
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].type, 4);
}

TEST_F(ServerInput, RefusedKeysAndNamesWriteNothingAndReachNoModel) {
    struct Case {
        std::wstring key;
        std::wstring path;
        bool written;
    };
    const std::vector<Case> cases = {
        {L"printer", L"C:\\Docs\\a.jpg", false}, // not a setting
        {L"..", L"C:\\Docs\\b.jpg", false},      // not a setting either
        {L"wallpaper\\..\\..", L"C:\\Docs\\c.jpg", false},
        {L"wallpaper", L"C:\\Docs\\..", false},
        {L"wallpaper", L"C:\\Docs\\.", false},
        {L"wallpaper", L"C:\\Docs\\", false},      // no name at all
        {L"wallpaper", L"noseparator.jpg", false}, // nothing after a separator
        {L"wallpaper", L"C:\\Docs\\x:stream.jpg", false},
        {L"wallpaper", L"C:\\Docs/..", false},
        {L"wallpaper", L"C:\\Docs\\CON", false},
        {L"wallpaper", L"C:\\Docs\\nul.txt", false},
        {L"wallpaper", L"C:\\Docs\\com1.jpg", false},
        {L"wallpaper", L"C:\\Docs\\LPT9", false},
        {L"wallpaper", L"C:\\Docs\\ok.jpg", true},
        {L"wallpaper", L"/home/user/ok2.jpg", true},  // a forward slash separates too
        {L"wallpaper", L"C:\\Docs\\com10.jpg", true}, // not a device name
    };
    std::map<std::wstring, std::vector<std::wstring>> map;
    for (const auto& c : cases)
        map[c.key].push_back(c.path);
    std::string json;
    ASSERT_TRUE(BasicApi::SettingMapToJson(map, json));
    g_script = {{5, Text("1")}, {2, Text(json)}};
    size_t frames = 0;
    for (const auto& [key, paths] : map)
        for (size_t i = 0; i < paths.size(); ++i)
            g_script.push_back({1, "content " + std::to_string(frames++)});
    // The wallpaper's files are kept with the wallpaper only.
    g_script.push_back({3, Text("<settings><mouse/><wallpaper state=\"0\"/></settings>")});

    auto root = *platform::MapPath(L"C:\\");
    auto before = FilesUnder(root);
    SettingsService::RecvSetting();
    // Every frame was read, in step: the XML came where it was expected and the answer went out.
    EXPECT_TRUE(g_script.empty());
    ASSERT_EQ(g_sent.size(), 1u);

    auto after = FilesUnder(root);
    std::vector<std::string> added;
    for (const auto& f : after)
        if (std::find(before.begin(), before.end(), f) == before.end())
            added.push_back(f);
    std::sort(added.begin(), added.end());
    ASSERT_EQ(added.size(), 3u);
    for (const auto& f : added) {
        SCOPED_TRACE(f);
        EXPECT_EQ(f.rfind("Users/User/Pictures/Relocra", 0), 0u);
        EXPECT_NE(f.find("/wallpaper/"), std::string::npos);
    }
    EXPECT_NE(added[0].find("com10.jpg"), std::string::npos);
    EXPECT_NE(added[1].find("ok.jpg"), std::string::npos);
    EXPECT_NE(added[2].find("ok2.jpg"), std::string::npos);
}

// Only the wallpaper sends files, and only a wallpaper that came keeps them: a file under another
// setting is read and dropped, and one under a wallpaper missing from the XML does not stay behind.
TEST_F(ServerInput, FilesAreKeptOnlyForTheWallpaperThatCame) {
    struct Case {
        const char* xml;
        std::vector<std::string> kept; // below the dated folder
    } cases[] = {
        {"<settings><mouse/></settings>", {}},
        {"<settings><mouse/><wallpaper state=\"0\"/></settings>", {"wallpaper/w.jpg"}},
    };
    std::map<std::wstring, std::vector<std::wstring>> map = {
        {L"mouse", {L"C:\\Tools\\x.exe"}},
        {L"keyboard", {L"C:\\Tools\\k.dll"}},
        {L"wallpaper", {L"C:\\Pics\\w.jpg"}},
    };
    std::string json;
    ASSERT_TRUE(BasicApi::SettingMapToJson(map, json));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.xml);
        std::error_code ignored;
        std::filesystem::remove_all(pictures_, ignored);
        std::filesystem::create_directories(pictures_);
        // The map's order: keyboard, mouse, wallpaper.
        g_script = {{5, Text("1")},  {2, Text(json)}, {1, "MZ keyboard"},
                    {1, "MZ mouse"}, {1, "picture"},  {3, Text(c.xml)}};
        g_sent.clear();
        SettingsService::RecvSetting();
        EXPECT_TRUE(g_script.empty()); // every frame read, in step
        ASSERT_EQ(g_sent.size(), 1u);
        std::vector<std::string> kept;
        for (const auto& f : FilesUnder(pictures_))
            kept.push_back(f.substr(f.find('/') + 1));
        EXPECT_EQ(kept, c.kept);
        // Nothing of a dropped setting: no folder of its own either.
        for (const auto& e : std::filesystem::recursive_directory_iterator(pictures_))
            EXPECT_EQ(e.path().filename().string().find("mouse"), std::string::npos) << e.path();
    }
}

TEST_F(ServerInput, AMapThatDoesNotParseExpectsNoFiles) {
    g_script = {{5, Text("1")},
                {2, Text("{\"wallpaper\": [\"C:\\\\a.jpg\"")},
                {3, Text("<settings><mouse/></settings>")}};
    SettingsService::RecvSetting();
    EXPECT_TRUE(g_script.empty());
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].payload, Text("{\"mouse\":2}"));
}

// A file too large for its frame was read past by the transfer engine: the files after it land, the
// wallpaper is not applied with a part of its folder and fails, and the other settings apply.
TEST_F(ServerInput, AFileReadPastForItsSizeFailsOnlyTheWallpaper) {
    std::error_code ignored;
    std::filesystem::remove_all(pictures_, ignored);
    std::filesystem::create_directories(pictures_);
    std::map<std::wstring, std::vector<std::wstring>> map = {
        {L"wallpaper", {L"C:\\Pics\\a.jpg", L"C:\\Pics\\big.mp4", L"C:\\Pics\\b.jpg"}}};
    std::string json;
    ASSERT_TRUE(BasicApi::SettingMapToJson(map, json));
    g_script = {
        {5, Text("1")},
        {2, Text(json)},
        {1, "first picture"},
        {1, "", true},
        {1, "second picture"},
        {3, Text("<settings><mouse/><wallpaper state=\"3\" slide_show_dirs=\"C:\\Pics\"/></settings>")}};
    SettingsService::RecvSetting();
    EXPECT_TRUE(g_script.empty()); // every frame read, in step
    ASSERT_EQ(g_sent.size(), 1u);
    EXPECT_EQ(g_sent[0].payload, Text("{\"mouse\":2,\"wallpaper\":3}"));
    std::vector<std::string> kept;
    for (const auto& f : FilesUnder(pictures_))
        kept.push_back(f.substr(f.find('/') + 1));
    std::sort(kept.begin(), kept.end());
    EXPECT_EQ(kept, (std::vector<std::string>{"wallpaper/a.jpg", "wallpaper/b.jpg"}));
    bool logged = false;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        logged =
            logged || line.find(L"setting file beyond the frame limit, not written") != std::wstring::npos;
    EXPECT_TRUE(logged);
}

} // namespace
