// The host's application list and the transfer library's small helpers.
#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "AppListExports.h"
#include "AppManager.h"
#include "CargolineClient.h"
#include "TransferHelpers.h"
#include "TreeExports.h"
#include "machine_builder.h"
#include "oleauto.h"
#include "platform/machine.h"
#include "platform/testing.h"
#include "synchapi.h"

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using View = platform::testing::MachineBuilder::UninstallView;

const char* kAllowList = R"(<config><pc_app_allow_migration_list>
  <app appName="WeChat" supportDataMigration="true" installCmd="/S"/>
  <app appName="Tencent QQ" supportDataMigration="false" installCmd="/S"/>
</pc_app_allow_migration_list></config>)";

struct Shown {
    std::u16string name, icon;
    int32_t dataSelectable, supportDataMigration;
};

std::vector<Shown> ShowList(int& count, AppShowData*& list) {
    GetAppShowList(&count, &list);
    std::vector<Shown> out;
    for (int i = 0; list && i < count; ++i)
        out.push_back(Shown{list[i].appName ? list[i].appName : u"",
                            list[i].iconPath ? list[i].iconPath : u"", list[i].dataSelectable,
                            list[i].supportDataMigration});
    std::sort(out.begin(), out.end(), [](const Shown& a, const Shown& b) { return a.name < b.name; });
    return out;
}

MachineBuilder WeChatMachine(const std::wstring& fileSavePath) {
    return MachineBuilder()
        .WithoutConfig()
        .UninstallEntry(View::User, L"WeChat", L"WeChat", L"C:\\WeChat\\WeChat.exe")
        .UninstallEntry(View::Machine32, L"{QQ}", L"Tencent QQ")
        .RegString(L"HKCU\\SOFTWARE\\Tencent\\Wechat", L"FileSavePath", fileSavePath);
}

void WriteAllowList(const ScopedMachine& m) {
    platform::testing::WriteBytes(
        m.Map(platform::Machine::Current().InstallDir() + L"\\config\\qr_pc_app_migration_config.xml"),
        kAllowList);
}

TEST(AppShowList, AnEmptyListLeavesBothOutputsAsTheHostSetThem) {
    ScopedMachine m(MachineBuilder().WithoutConfig());
    AppManager::GetInstance()->UpdateAppList({});
    int count = 42;
    AppShowData* list = reinterpret_cast<AppShowData*>(0x1234);
    GetAppShowList(&count, &list);
    EXPECT_EQ(count, 42);
    EXPECT_EQ(list, reinterpret_cast<AppShowData*>(0x1234));
}

TEST(AppShowList, DataIsSelectableOnlyForMigratableAppsWhoseFolderTravels) {
    struct Case {
        std::wstring fileSavePath;
        int32_t weChatSelectable;
    } cases[] = {
        {L"D:\\Data", 1},
        // The tree leaves the system folders out, so WeChat's data there cannot travel.
        {L"C:\\Windows\\Temp", 0},
    };
    for (const auto& c : cases) {
        ScopedMachine m(WeChatMachine(c.fileSavePath));
        WriteAllowList(m);
        ASSERT_NE(InitDirTree(), nullptr);
        WaitForSingleObject(CargolineClient::GetInstance().TreeManager().GetDiskTreeBuildFinishEvent(),
                            60000);
        InitAppList();
        int count = 0;
        AppShowData* list = nullptr;
        auto shown = ShowList(count, list);
        ASSERT_EQ(shown.size(), 2u);
        EXPECT_EQ(shown[0].name, u"Tencent QQ");
        EXPECT_EQ(shown[0].dataSelectable, 0);
        EXPECT_EQ(shown[0].supportDataMigration, 0);
        EXPECT_EQ(shown[1].name, u"WeChat");
        EXPECT_EQ(shown[1].icon, u"C:\\WeChat\\WeChat.exe");
        EXPECT_EQ(shown[1].supportDataMigration, 1);
        EXPECT_EQ(shown[1].dataSelectable, c.weChatSelectable)
            << std::string(c.fileSavePath.begin(), c.fileSavePath.end());
        // The array outlives a change of the manager's list; only the host's release frees it.
        AppManager::GetInstance()->UpdateAppList({});
        EXPECT_EQ(std::u16string(list[0].appName).empty(), false);
        FreeAppShowDataPtr(&list, count);
        EXPECT_EQ(list, nullptr);
        FreeAppShowDataPtr(&list, count);
        FreeAppShowDataPtr(nullptr, count);
        UnInit();
    }
}

TEST(AppShowList, TheSaveFolderComesBackAsAHostText) {
    ScopedMachine m(WeChatMachine(L"D:\\Data"));
    BSTR path = GetFileSavePath();
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(std::wstring(path), L"D:\\Data\\WeChat Files");
    SysFreeString(path);
}

TEST(TransferHelpers, SplitStringTable) {
    struct Case {
        std::string text, delimiters;
        std::vector<std::string> parts;
    } cases[] = {
        {"1..2.", ".", {"1", "2"}}, {".1", ".", {"", "1"}}, {"", ".", {""}},
        {"a", ".", {"a"}},          {"...", ".", {""}},     {"a;b,,c", ";,", {"a", "b", "c"}},
        {"1.2.3", "", {"1.2.3"}},
    };
    for (const auto& c : cases) {
        std::vector<std::string> out{"kept"};
        SplitString(c.text, c.delimiters, out);
        std::vector<std::string> expected{"kept"};
        expected.insert(expected.end(), c.parts.begin(), c.parts.end());
        EXPECT_EQ(out, expected) << "'" << c.text << "'";
    }
}

TEST(TransferHelpers, WeChatIsFoundInAnyLetterCaseAndOnlyByItsWholeName) {
    EXPECT_EQ(ToUpperWString(L"weChat.exe \u00e9z"), L"WECHAT.EXE \u00e9Z") << "only a to z change";
    struct Case {
        const char* name;
        bool found;
    } cases[] = {
        {"WeChat.exe", true}, {"wechat.exe", true},     {"WECHAT.EXE", true},
        {"WeChat.ex", false}, {"WeChatApp.exe", false}, {"xWeChat.exe", false},
    };
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().WithoutConfig().Fact(
            "/processes", nlohmann::json::array({{{"pid", 100}, {"name", "explorer.exe"}},
                                                 {{"pid", 2400}, {"name", c.name}}})));
        EXPECT_EQ(FindWeChatProcess(), c.found) << c.name;
        unsigned long pid = 0;
        EXPECT_EQ(GetWeChatProcessId(pid) != 0, c.found) << c.name;
        if (c.found) {
            EXPECT_EQ(pid, 2400u);
        }
        std::vector<PROCESSENTRY32W> processes;
        EXPECT_TRUE(GetProcessList(processes));
        EXPECT_GE(processes.size(), 2u);
    }
}

TEST(TransferHelpers, AFailedSnapshotAppendsNothing) {
    ScopedMachine m(MachineBuilder().WithoutConfig());
    std::vector<PROCESSENTRY32W> processes(1);
    platform::testing::FailNext("CreateToolhelp32Snapshot", 8);
    EXPECT_TRUE(GetProcessList(processes)) << "what out held before";
    EXPECT_EQ(processes.size(), 1u);
    std::vector<PROCESSENTRY32W> none;
    platform::testing::FailNext("CreateToolhelp32Snapshot", 8);
    EXPECT_FALSE(GetProcessList(none));
}

} // namespace
