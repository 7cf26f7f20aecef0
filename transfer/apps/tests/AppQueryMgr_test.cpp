#include <gtest/gtest.h>

#include "AppManager.h"
#include "AppQueryMgr.h"
#include "AppsTestSupport.h"
#include "shlobj.h"
#include "winerror.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using View = platform::testing::MachineBuilder::UninstallView;

namespace {

std::wstring Folder(int csidl) {
    wchar_t path[MAX_PATH] = {};
    EXPECT_EQ(SHGetFolderPathW(nullptr, csidl, nullptr, 0, path), S_OK);
    return path;
}

AppMetaData Named(const std::wstring& name) {
    AppMetaData app;
    app.appName = name;
    return app;
}

const wchar_t* kWeChatKey = L"HKCU\\SOFTWARE\\Tencent\\Wechat";

// The icon that the application list holds for a name, after the list was given just that name.
std::wstring IconAfterSearch(const std::wstring& name, bool& found) {
    AppManager::GetInstance()->UpdateAppList({{name, Named(name)}});
    found = AppQueryMgr::GetInstance().SearchInstallApp(name);
    auto list = AppManager::GetInstance()->GetAppList();
    return list.count(name) ? list.at(name).appIconPath : L"<gone>";
}

} // namespace

TEST(AppQueryMgr, AnApplicationIsFoundInEitherMachineViewOrTheUsersKeyByItsExactName) {
    ScopedMachine m(MachineBuilder()
                        .UninstallEntry(View::Machine32, L"{A1}", L"Thirty Two")
                        .UninstallEntry(View::Machine64, L"SixtyFour", L"Sixty Four")
                        .UninstallEntry(View::User, L"Mine", L"Only Mine")
                        .RegString(L"HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\NoName",
                                   L"Publisher", L"x"));
    AppQueryMgr& query = AppQueryMgr::GetInstance();
    struct Case {
        const wchar_t* name;
        bool found;
    } cases[] = {
        {L"Thirty Two", true},
        {L"Sixty Four", true},
        {L"Only Mine", true},
        {L"sixty four", false},   // letter case counts
        {L"Sixty", false},        // a part of the name is not the name
        {L"Sixty Four 2", false}, // nor is a longer one
        {L"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(query.SearchInstallApp(c.name), c.found) << platform::WideToUtf8(c.name);
}

TEST(AppQueryMgr, TheIconComesFromTheEntryElseFromTheLastInstallerProductOfThatName) {
    ScopedMachine m(MachineBuilder()
                        .UninstallEntry(View::Machine64, L"WithIcon", L"With Icon", L"C:\\Apps\\with.ico,0")
                        .UninstallEntry(View::Machine64, L"NoIcon", L"No Icon")
                        .UninstallEntry(View::Machine32, L"Nowhere", L"No Product")
                        .InstallerProduct(L"1AAA", L"With Icon", L"C:\\Installer\\never.ico")
                        .InstallerProduct(L"2BBB", L"No Icon", L"C:\\Installer\\first.ico")
                        .InstallerProduct(L"3CCC", L"Another", L"C:\\Installer\\other.ico")
                        .InstallerProduct(L"4DDD", L"No Icon", L"C:\\Installer\\last.ico"));
    bool found = false;
    EXPECT_EQ(IconAfterSearch(L"With Icon", found), L"C:\\Apps\\with.ico,0");
    EXPECT_TRUE(found);
    EXPECT_EQ(IconAfterSearch(L"No Icon", found), L"C:\\Installer\\last.ico");
    EXPECT_TRUE(found);
    EXPECT_EQ(IconAfterSearch(L"No Product", found), L"");
    EXPECT_TRUE(found);

    // A given icon leaves the products alone.
    AppManager::GetInstance()->UpdateAppList({{L"No Icon", Named(L"No Icon")}});
    AppQueryMgr::GetInstance().UpdateProductIcon(L"No Icon", L"C:\\given.ico");
    EXPECT_EQ(AppManager::GetInstance()->GetAppList().at(L"No Icon").appIconPath, L"");
    AppManager::GetInstance()->UpdateAppList({});
}

TEST(AppQueryMgr, NamesMatchThroughTheMachinesAnsiCodePage) {
    const std::wstring chinese = L"\u5fae\u4fe1";
    {
        ScopedMachine m(MachineBuilder().CodePage(936).UninstallEntry(View::Machine64, L"wx", chinese));
        EXPECT_TRUE(AppQueryMgr::GetInstance().SearchInstallApp(chinese));
    }
    {
        // The Western code page cannot hold the name: what it reads is not the name any more.
        ScopedMachine m(MachineBuilder()
                            .CodePage(1252)
                            .UninstallEntry(View::Machine64, L"wx", chinese)
                            .UninstallEntry(View::Machine64, L"cafe", L"Caf\u00e9"));
        EXPECT_FALSE(AppQueryMgr::GetInstance().SearchInstallApp(chinese));
        EXPECT_TRUE(AppQueryMgr::GetInstance().SearchInstallApp(L"Caf\u00e9"));
    }
    {
        // A display name longer than the 260-byte buffer is not readable.
        const std::wstring longName(300, L'n');
        ScopedMachine m(MachineBuilder().UninstallEntry(View::Machine64, L"long", longName));
        EXPECT_FALSE(AppQueryMgr::GetInstance().SearchInstallApp(longName));
    }
}

TEST(AppQueryMgr, WeChatsDataFolderFromTheRegistryTheConfigurationFileOrTheDefault) {
    const std::wstring file = L"\\Tencent\\WeChat\\All Users\\config\\3ebffe94.ini";
    struct Case {
        const char* what;
        const wchar_t* registry; // nullptr: no value
        const char* config;      // nullptr: no file
        std::wstring saved;      // GetFileSavePath; "<docs>" stands for the Documents folder
        std::wstring defaulted;  // GetDefaultFileSavePath of that
        bool configured;         // IsFileSavePathExist
    } cases[] = {
        {"nothing at all", nullptr, nullptr, L"", L"<docs>\\WeChat Files", false},
        {"registry MyDocument:", L"MyDocument:", nullptr, L"<docs>\\WeChat Files", L"<docs>\\WeChat Files",
         true},
        {"registry folder", L"D:\\Data", nullptr, L"D:\\Data\\WeChat Files", L"D:\\Data\\WeChat Files", true},
        {"file folder", nullptr, "D:\\Data", L"D:\\Data\\WeChat Files", L"D:\\Data\\WeChat Files", true},
        {"file MyDocument:", nullptr, "MyDocument:", L"<docs>\\WeChat Files", L"<docs>\\WeChat Files", true},
        {"file ends in a line break", nullptr, "D:\\Data\n", L"", L"<docs>\\WeChat Files", false},
        {"file's last line counts", nullptr, "old\nE:\\Chat", L"E:\\Chat\\WeChat Files",
         L"E:\\Chat\\WeChat Files", true},
        {"file wins over registry", L"D:\\Data", "E:\\Chat", L"D:\\Data\\WeChat Files",
         L"E:\\Chat\\WeChat Files", true},
        {"empty registry value, file", L"", "E:\\Chat", L"E:\\Chat\\WeChat Files", L"E:\\Chat\\WeChat Files",
         true},
    };
    for (const auto& c : cases) {
        MachineBuilder builder;
        if (c.registry)
            builder.RegString(kWeChatKey, L"FileSavePath", c.registry);
        ScopedMachine m(builder);
        if (c.config)
            platform::testing::WriteBytes(m.Map(Folder(CSIDL_APPDATA) + file), c.config);
        std::wstring docs = Folder(CSIDL_PERSONAL);
        auto expand = [&](std::wstring text) {
            if (text.rfind(L"<docs>", 0) == 0)
                text = docs + text.substr(6);
            return text;
        };
        AppQueryMgr& query = AppQueryMgr::GetInstance();
        std::wstring saved = query.GetFileSavePath();
        EXPECT_EQ(saved, expand(c.saved)) << c.what;
        query.GetDefaultFileSavePath(saved);
        EXPECT_EQ(saved, expand(c.defaulted)) << c.what;
        EXPECT_EQ(query.IsFileSavePathExist(), c.configured) << c.what;
    }
}

TEST(AppQueryMgr, WithoutAConfigurationFileItsFolderLeavesTheCallersTextAlone) {
    ScopedMachine m;
    platform::testing::ClearCaptured("logger");
    std::wstring text = L"keep me";
    AppQueryMgr::GetInstance().GetConfigFileSavePath(text);
    EXPECT_EQ(text, L"keep me");
    AppQueryMgr::GetInstance().GetDefaultFileSavePath(text);
    EXPECT_EQ(text, L"keep me");
    std::wstring marker = L"MyDocument:";
    AppQueryMgr::GetInstance().GetDefaultFileSavePath(marker);
    EXPECT_EQ(marker, Folder(CSIDL_PERSONAL) + L"\\WeChat Files");
    EXPECT_FALSE(AppQueryMgr::GetInstance().IsFileSavePathExist());
    EXPECT_TRUE(apps_test::Logged(
        L"[CARGO_LINE] IsFileSavePathExist, configPath not exist. (AppQueryMgr::IsFileSavePathExist)", 4));
}

TEST(AppQueryMgr, WithoutADocumentsFolderTheMarkerGivesNoFolder) {
    ScopedMachine m(MachineBuilder().RegString(kWeChatKey, L"FileSavePath", L"MyDocument:"));
    platform::testing::FailNext("SHGetFolderPathW", ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(AppQueryMgr::GetInstance().GetFileSavePath(), L"");
    platform::testing::ClearFailures();
}
