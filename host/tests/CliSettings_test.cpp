// The settings moved through the two programs with a slideshow wallpaper whose folder holds one large
// file beside its pictures: a file too large for the settings exchange costs the wallpaper alone, on
// both PCs, and one that fits travels with the rest.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include "CliKit.h"

namespace {

using clikit::NewPc;
using clikit::Prompted;
using namespace std::chrono_literals;

const char* const kOtherSettings[] = {"mouse", "keyboard", "power_plan", "wlan_settings"};

// A file of size bytes that holds no blocks on the disk.
void Sparse(const std::filesystem::path& file, uint64_t size) {
    std::ofstream(file, std::ios::binary).put('\0');
    ASSERT_EQ(::truncate(file.c_str(), static_cast<off_t>(size)), 0) << file;
}

class CliSettings : public CliPeers {
  protected:
    // The old PC's desktop shows a slideshow over a folder of two pictures and a video of videoSize
    // bytes.
    void SlideshowWith(const std::string& oldPc, uint64_t videoSize) {
        const std::filesystem::path slides =
            std::filesystem::path(oldPc) / "drives" / "C" / "Users" / "User" / "Pictures" / "Slides";
        std::filesystem::create_directories(slides);
        std::ofstream(slides / "Strand.bmp", std::ios::binary) << std::string(3000, 'B');
        std::ofstream(slides / "Berge.bmp", std::ios::binary) << std::string(5000, 'M');
        ASSERT_NO_FATAL_FAILURE(Sparse(slides / "Urlaub.mp4", videoSize));
        std::ofstream(std::filesystem::path(oldPc) / "desktop.json", std::ios::trunc)
            << R"({"wallpaper": "", "slideshow": ["C:\\Users\\User\\Pictures\\Slides"], "shuffle": 1,
                  "interval": 60000, "position": 4, "background": 0, "enabled": true})";
    }
    // Both PCs run with the settings chosen; their outputs and exit codes.
    void Migrate(const std::string& oldPc, const std::string& newPc, std::string& oldText, int& oldCode,
                 std::string& newText, int& newCode) {
        NewPc target(dir_ / "new.in", On(newPc));
        ASSERT_EQ(target.pin.size(), 6u) << target.pc.Text();
        Prompted old(dir_ / "old.in", {"old-pc", "--network", target.network, "--select", "settings"},
                     On(oldPc));
        ASSERT_TRUE(old.WaitFor("PIN: ")) << old.Text();
        old.Type(target.pin);
        oldCode = old.Wait(4min);
        newCode = target.pc.Wait(2min);
        oldText = old.Text();
        newText = target.pc.Text();
    }
    // The files the new PC keeps of the wallpaper setting, by name, with their sizes.
    static std::vector<std::pair<std::string, uint64_t>> ReceivedWallpaperFiles(const std::string& newPc) {
        std::vector<std::pair<std::string, uint64_t>> files;
        const std::filesystem::path pictures =
            std::filesystem::path(newPc) / "drives" / "C" / "Users" / "User" / "Pictures";
        std::error_code ec;
        for (auto it = std::filesystem::recursive_directory_iterator(pictures, ec);
             !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
            if (it->is_regular_file() && it->path().parent_path().filename() == "wallpaper")
                files.emplace_back(it->path().filename().string(), it->file_size());
        std::sort(files.begin(), files.end());
        return files;
    }
};

// A video over the exchange's 1 GiB frame limit: the old PC does not send it, the wallpaper fails
// with its reason on both PCs and in the old PC's history, the four other settings are applied, and
// neither PC calls the run whole.
TEST_F(CliSettings, AFileOverTheFrameLimitFailsTheWallpaperAloneOnBothPcs) {
    const std::string oldPc = Machine("old", "old"), newPc = Machine("new", "new");
    ASSERT_NO_FATAL_FAILURE(SlideshowWith(oldPc, 1'200'000'000));
    std::string oldText, newText;
    int oldCode = -2, newCode = -2;
    ASSERT_NO_FATAL_FAILURE(Migrate(oldPc, newPc, oldText, oldCode, newText, newCode));

    EXPECT_EQ(oldCode, 1) << oldText;
    EXPECT_EQ(newCode, 1) << newText;
    EXPECT_NE(oldText.find("    wallpaper: could not be read\n"), std::string::npos) << oldText;
    EXPECT_NE(newText.find("    wallpaper: could not be applied\n"), std::string::npos) << newText;
    for (const std::string name : kOtherSettings) {
        EXPECT_NE(oldText.find("    " + name + ": applied\n"), std::string::npos) << name << "\n" << oldText;
        EXPECT_NE(newText.find("    " + name + ": applied\n"), std::string::npos) << name << "\n" << newText;
    }
    EXPECT_NE(oldText.find("(exit code 1)"), std::string::npos) << oldText;
    EXPECT_NE(newText.find("(exit code 1)"), std::string::npos) << newText;
    // The pictures that came are not left as a slideshow of a part of the folder.
    const std::string desktop = platform::testing::ReadBytes(std::filesystem::path(newPc) / "desktop.json");
    EXPECT_EQ(desktop.find("Relocra"), std::string::npos) << desktop;

    std::string history;
    ASSERT_EQ(Run({"history", "--machine", oldPc}, &history), 0) << history;
    EXPECT_NE(history.find("settings: 4 of 5 succeeded"), std::string::npos) << history;
    EXPECT_NE(history.find("    wallpaper: could not be read\n"), std::string::npos) << history;
}

// The control: a video well under the limit travels with the pictures, and every setting applies.
TEST_F(CliSettings, AFileUnderTheFrameLimitTravelsWithThePictures) {
    const std::string oldPc = Machine("old", "old"), newPc = Machine("new", "new");
    constexpr uint64_t kVideo = 100ull << 20;
    ASSERT_NO_FATAL_FAILURE(SlideshowWith(oldPc, kVideo));
    std::string oldText, newText;
    int oldCode = -2, newCode = -2;
    ASSERT_NO_FATAL_FAILURE(Migrate(oldPc, newPc, oldText, oldCode, newText, newCode));

    EXPECT_EQ(oldCode, 0) << oldText;
    EXPECT_EQ(newCode, 0) << newText;
    for (const std::string name : {"wallpaper", "mouse", "keyboard", "power_plan", "wlan_settings"}) {
        EXPECT_NE(oldText.find("    " + name + ": applied\n"), std::string::npos) << name << "\n" << oldText;
        EXPECT_NE(newText.find("    " + name + ": applied\n"), std::string::npos) << name << "\n" << newText;
    }
    const std::vector<std::pair<std::string, uint64_t>> expected = {
        {"Berge.bmp", 5000}, {"Strand.bmp", 3000}, {"Urlaub.mp4", kVideo}};
    EXPECT_EQ(ReceivedWallpaperFiles(newPc), expected);
}

} // namespace
