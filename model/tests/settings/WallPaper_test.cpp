// The wallpaper model between two PCs: a single picture, a slideshow with the pictures that travel,
// a deleted or missing picture, a switched-off background, and a thread without COM.
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "SettingFixture.h"
#include "WallPaper.h"
#include "shobjidl.h"

namespace {

using namespace Model::Setting;
using platform::testing::MachineBuilder;

const std::wstring kPictures = L"C:\\Users\\User\\Pictures";
// Where the settings transfer puts the new PC's received copies.
const std::wstring kReceived = L"C:\\Users\\User\\Pictures\\Relocra20261212101500\\wallpaper";

struct Desktop {
    Desktop() {
        EXPECT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_LOCAL_SERVER,
                                               IID_IDesktopWallpaper, reinterpret_cast<void**>(&d))));
    }
    ~Desktop() {
        if (d)
            d->Release();
    }
    std::wstring Picture() {
        LPWSTR p = nullptr;
        EXPECT_TRUE(SUCCEEDED(d->GetWallpaper(nullptr, &p)));
        std::wstring s = p ? p : L"";
        CoTaskMemFree(p);
        return s;
    }
    std::vector<std::wstring> Slideshow() {
        std::vector<std::wstring> out;
        IShellItemArray* items = nullptr;
        EXPECT_TRUE(SUCCEEDED(d->GetSlideshow(&items)));
        DWORD n = 0;
        items->GetCount(&n);
        for (DWORD i = 0; i < n; ++i) {
            IShellItem* item = nullptr;
            items->GetItemAt(i, &item);
            LPWSTR p = nullptr;
            item->GetDisplayName(SIGDN_FILESYSPATH, &p);
            out.push_back(p);
            CoTaskMemFree(p);
            item->Release();
        }
        items->Release();
        return out;
    }
    int Status() {
        DESKTOP_SLIDESHOW_STATE s{};
        EXPECT_TRUE(SUCCEEDED(d->GetStatus(&s)));
        return s;
    }
    int Position() {
        DESKTOP_WALLPAPER_POSITION p{};
        d->GetPosition(&p);
        return p;
    }
    COLORREF Colour() {
        COLORREF c = 0;
        d->GetBackgroundColor(&c);
        return c;
    }
    IDesktopWallpaper* d = nullptr;
};

class Wallpaper : public settings_test::TwoPcs {
  protected:
    // The received copies of the given files on the new PC, as the settings transfer hands them over.
    std::vector<std::wstring> Receive(const std::vector<std::wstring>& oldPaths) {
        std::vector<std::wstring> local;
        for (const auto& path : oldPaths) {
            std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
            platform::testing::WriteBytes(Map(kReceived + L"\\" + name), "copy");
            local.push_back(kReceived + L"\\" + name);
        }
        return local;
    }
};

class SinglePicture : public Wallpaper {
  protected:
    MachineBuilder OldPc() override {
        auto root = MachineBuilder().Desktop({{"wallpaper", "C:\\Users\\User\\Pictures\\beach.jpg"},
                                              {"position", 2},
                                              {"background", 0x112233}});
        return root;
    }
    void SetUp() override {
        Wallpaper::SetUp();
        platform::testing::WriteBytes(Map(kPictures + L"\\beach.jpg"), "jpeg");
    }
};

TEST_F(SinglePicture, RoundTripShowsTheReceivedCopy) {
    WallPaper wallpaper;
    std::string xml = Collect(wallpaper);
    EXPECT_EQ(wallpaper.GetResultType(), SETTING_RESULT_NONE);
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "state"), "1");
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "wallpaper"), "C:\\Users\\User\\Pictures\\beach.jpg");
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "fit"), "2");
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "desktop_bkcolor"), std::to_string(0x112233));
    EXPECT_EQ(wallpaper.GetTransferFiles(), (std::vector<std::wstring>{kPictures + L"\\beach.jpg"}));

    UseNew();
    WallPaper applied;
    applied.SetTransferFiles(Receive(wallpaper.GetTransferFiles()));
    EXPECT_TRUE(Apply(applied, xml));
    EXPECT_EQ(applied.GetResultType(), SETTING_RESULT_SUCCESS);
    Desktop desktop;
    EXPECT_EQ(desktop.Picture(), kReceived + L"\\beach.jpg");
    EXPECT_EQ(desktop.Position(), 2);
    EXPECT_EQ(desktop.Colour(), 0x112233u);
    EXPECT_EQ(desktop.Status(), DSS_ENABLED);
}

TEST_F(SinglePicture, DeletedPictureTravelsAsStateAndColourOnly) {
    std::filesystem::remove(Map(kPictures + L"\\beach.jpg"));
    WallPaper wallpaper;
    std::string xml = Collect(wallpaper);
    EXPECT_EQ(wallpaper.GetResultType(), SETTING_RESULT_GET_FAILED);
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "state"), "1");
    EXPECT_TRUE(AttributeOf(xml, "wallpaper", "desktop_bkcolor").has_value());
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "wallpaper"), std::nullopt);
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "fit"), std::nullopt);
    EXPECT_TRUE(wallpaper.GetTransferFiles().empty());
}

TEST_F(SinglePicture, MissingReceivedPictureFailsButFitAndEnableStillApply) {
    UseNew();
    Desktop desktop;
    desktop.d->Enable(FALSE);
    WallPaper applied;
    applied.SetTransferFiles({kReceived + L"\\beach.jpg"}); // never arrived
    EXPECT_FALSE(Apply(
        applied, "<settings><wallpaper state=\"1\" wallpaper=\"C:\\x\\beach.jpg\" fit=\"5\"/></settings>"));
    EXPECT_EQ(applied.GetResultType(), SETTING_RESULT_SET_FAILED);
    EXPECT_TRUE(Logged(L"filePath doesn't exist, " + kReceived + L"\\beach.jpg"));
    EXPECT_EQ(desktop.Position(), 5);
    EXPECT_EQ(desktop.Status(), DSS_ENABLED);

    // No received copy at all is the same failure.
    WallPaper none;
    EXPECT_FALSE(Apply(none, "<settings><wallpaper state=\"1\" wallpaper=\"C:\\x\\beach.jpg\"/></settings>"));
    EXPECT_EQ(none.GetResultType(), SETTING_RESULT_SET_FAILED);
}

TEST_F(SinglePicture, StateZeroAppliesOnlyTheColourAndSwitchesTheBackgroundOff) {
    UseNew();
    WallPaper applied;
    EXPECT_TRUE(
        Apply(applied, "<settings><wallpaper state=\"0\" desktop_bkcolor=\"255\" fit=\"1\"/></settings>"));
    EXPECT_EQ(applied.GetResultType(), SETTING_RESULT_SUCCESS);
    Desktop desktop;
    EXPECT_EQ(desktop.Status(), 0);
    EXPECT_EQ(desktop.Colour(), 255u);
    EXPECT_EQ(desktop.Position(), 4); // untouched

    // A colour that is not a number fails the step like the shell's refusal.
    WallPaper bad;
    EXPECT_FALSE(Apply(bad, "<settings><wallpaper state=\"0\" desktop_bkcolor=\"blue\"/></settings>"));
    EXPECT_EQ(bad.GetResultType(), SETTING_RESULT_SET_FAILED);
    EXPECT_EQ(desktop.Colour(), 255u);
}

class Slideshow : public Wallpaper {
  protected:
    MachineBuilder OldPc() override {
        return MachineBuilder().Desktop({{"slideshow", {"C:\\Users\\User\\Pictures\\Slides"}},
                                         {"shuffle", 1},
                                         {"interval", 600000},
                                         {"position", 3}});
    }
    void SetUp() override {
        Wallpaper::SetUp();
        for (int i = 1; i <= 5; ++i)
            platform::testing::WriteBytes(Map(kPictures + L"\\Slides\\p" + std::to_wstring(i) + L".jpg"),
                                          "jpeg");
        platform::testing::WriteBytes(Map(kPictures + L"\\Slides\\old\\p6.jpg"), "jpeg");
    }
};

TEST_F(Slideshow, RoundTripPointsTheSlideshowAtTheReceivedFolder) {
    WallPaper wallpaper;
    std::string xml = Collect(wallpaper);
    EXPECT_EQ(wallpaper.GetResultType(), SETTING_RESULT_NONE);
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "state"), "3");
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "slide_show_dirs"), "C:\\Users\\User\\Pictures\\Slides");
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "disorder_play_switch"), "1");
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "frequency"), "600000");
    EXPECT_EQ(AttributeOf(xml, "wallpaper", "fit"), "3");
    // The five pictures travel; the sub-folder's does not.
    auto files = wallpaper.GetTransferFiles();
    ASSERT_EQ(files.size(), 5u);
    for (const auto& f : files)
        EXPECT_EQ(f.find(L"\\old\\"), std::wstring::npos);

    UseNew();
    WallPaper applied;
    applied.SetTransferFiles(Receive(files));
    EXPECT_TRUE(Apply(applied, xml));
    EXPECT_EQ(applied.GetResultType(), SETTING_RESULT_SUCCESS);
    Desktop desktop;
    EXPECT_EQ(desktop.Slideshow(), (std::vector<std::wstring>{kReceived}));
    EXPECT_EQ(desktop.Status(), DSS_ENABLED | DSS_SLIDESHOW);
    DESKTOP_SLIDESHOW_OPTIONS options{};
    UINT interval = 0;
    desktop.d->GetSlideshowOptions(&options, &interval);
    EXPECT_EQ(options, DSO_SHUFFLEIMAGES);
    EXPECT_EQ(interval, 600000u);
    EXPECT_EQ(desktop.Position(), 3);
}

TEST_F(Slideshow, WithoutStateTheSlideshowBranchRuns) {
    UseNew();
    WallPaper applied;
    applied.SetTransferFiles(Receive({L"C:\\Slides\\a.jpg"}));
    EXPECT_TRUE(Apply(applied, "<settings><wallpaper slide_show_dirs=\"C:\\Slides\" fit=\"0\"/></settings>"));
    Desktop desktop;
    EXPECT_EQ(desktop.Slideshow(), (std::vector<std::wstring>{kReceived}));
    EXPECT_EQ(desktop.Position(), 0);

    // A slideshow from which no picture travelled has no folder to show.
    WallPaper empty;
    EXPECT_FALSE(
        Apply(empty, "<settings><wallpaper state=\"3\" slide_show_dirs=\"C:\\A|C:\\B\"/></settings>"));
    EXPECT_EQ(empty.GetResultType(), SETTING_RESULT_SET_FAILED);
    EXPECT_EQ(desktop.Slideshow(), (std::vector<std::wstring>{kReceived}));
}

TEST_F(Wallpaper, MissingElementLeavesTheResultAlone) {
    WallPaper wallpaper;
    EXPECT_FALSE(Apply(wallpaper, "<settings><mouse/></settings>"));
    EXPECT_EQ(wallpaper.GetResultType(), SETTING_RESULT_NONE);
    EXPECT_TRUE(Logged(L"wallpaper node is nullptr (Model::Setting::WallPaper::SetSettings)"));
}

TEST_F(Wallpaper, ThreadWithoutComReadsNothing) {
    std::string xml;
    int32_t result = -1;
    std::thread([&] {
        // Created and destroyed through the base, as the settings service owns it.
        std::unique_ptr<SettingBase> wallpaper = std::make_unique<WallPaper>();
        xml = Collect(*wallpaper);
        result = wallpaper->GetResultType();
    }).join();
    EXPECT_EQ(result, SETTING_RESULT_GET_FAILED);
    EXPECT_NE(xml.find("<wallpaper/>"), std::string::npos);
    EXPECT_TRUE(Logged(L"CoCreateInstance of IDesktopWallpaper failed, createRet=" +
                       std::to_wstring(static_cast<long>(CO_E_NOTINITIALIZED))));

    // With COM the copy holds its own reference; both are released (the leak checker watches).
    std::unique_ptr<SettingBase> original = std::make_unique<WallPaper>();
    WallPaper copy(*static_cast<WallPaper*>(original.get()));
    original.reset();
    EXPECT_TRUE(copy.GetDesktopBkColor().first);
}

} // namespace
