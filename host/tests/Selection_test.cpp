// The old PC's selection as typed or given: each kind of item, repeats, blanks, and what is refused.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "Selection.h"
#include "SettingKinds.h"

namespace {

using relocra_host::ParseSelection;

TEST(Selection, ItemsAndWhatTheyChoose) {
    auto all = ParseSelection("all");
    ASSERT_TRUE(all.selection) << all.error;
    EXPECT_TRUE(all.selection->userFolders);
    EXPECT_TRUE(all.selection->allApps);
    EXPECT_EQ(all.selection->settings, SettingsService::SettingKinds());

    auto mixed = ParseSelection(" user-folders , C:/Archiv/ ,C:\\Users\\User\\Music\\Ελληνικά,setting:mouse,"
                                "settings,app:WeChat, app:WeChat ,,C:\\Archiv");
    ASSERT_TRUE(mixed.selection) << mixed.error;
    const auto& s = *mixed.selection;
    EXPECT_TRUE(s.userFolders);
    EXPECT_FALSE(s.allApps);
    EXPECT_EQ(s.paths, (std::vector<std::wstring>{L"C:\\Archiv", L"C:\\Users\\User\\Music\\Ελληνικά"}));
    // The one named first keeps its place; "settings" adds the others once each.
    EXPECT_EQ(s.settings, (std::vector<std::wstring>{L"mouse", L"wallpaper", L"keyboard", L"power_plan",
                                                     L"wlan_settings"}));
    EXPECT_EQ(s.apps, (std::vector<std::wstring>{L"WeChat"}));

    auto root = ParseSelection("C:\\");
    ASSERT_TRUE(root.selection);
    EXPECT_EQ(root.selection->paths, (std::vector<std::wstring>{L"C:\\"}));
}

TEST(Selection, AQuotedItemKeepsItsCommas) {
    const std::pair<std::string, std::vector<std::wstring>> cases[] = {
        {"\"C:\\Archiv\\Smith, John\"", {L"C:\\Archiv\\Smith, John"}},
        {"user-folders, \"C:\\a,b\\c\" ,C:\\d", {L"C:\\a,b\\c", L"C:\\d"}},
        {"\" C:\\x, y \"", {L"C:\\x, y"}},
        {"\"C:\\one\",\"C:\\two,\"", {L"C:\\one", L"C:\\two,"}},
    };
    for (const auto& [text, paths] : cases) {
        auto parsed = ParseSelection(text);
        ASSERT_TRUE(parsed.selection) << text << ": " << parsed.error;
        EXPECT_EQ(parsed.selection->paths, paths) << text;
    }
    auto named = ParseSelection("\"app:Foo, Inc. Tools\"");
    ASSERT_TRUE(named.selection) << named.error;
    EXPECT_EQ(named.selection->apps, (std::vector<std::wstring>{L"Foo, Inc. Tools"}));
}

TEST(Selection, RefusedSelectionsSayWhy) {
    const std::pair<std::string, std::string> cases[] = {
        {"", "nothing was selected"},
        {" , ,", "nothing was selected"},
        {"documents", "cannot select documents"},
        {"Archiv", "cannot select Archiv"},
        {"setting:Mouse", "unknown setting Mouse (wallpaper, mouse, keyboard, power_plan, wlan_settings)"},
        {"setting:", "unknown setting"},
        {"app:", "app: needs the application's name"},
        {std::string("C:\\\xff"), "not UTF-8"},
        {"\"C:\\Archiv, old", "a quote is not closed"},
        {"\"C:\\a\"b", "cannot select"},
    };
    for (const auto& [text, message] : cases) {
        auto parsed = ParseSelection(text);
        EXPECT_FALSE(parsed.selection) << text;
        EXPECT_NE(parsed.error.find(message), std::string::npos) << text << ": " << parsed.error;
    }
}

} // namespace
