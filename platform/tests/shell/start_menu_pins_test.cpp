// Shell items made from parsing names, and unpinning an item from the user's Start menu and taskbar.
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "shobjidl.h"
#include "windows.h"

namespace start_menu_pins_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

const std::wstring kFolder = L"C:\\Program Files\\Quarion\\Relocra";

std::wstring PathOf(IShellItem* item) {
    LPWSTR name = nullptr;
    if (FAILED(item->GetDisplayName(SIGDN_FILESYSPATH, &name)))
        return L"<none>";
    std::wstring path = name;
    CoTaskMemFree(name);
    return path;
}

} // namespace

TEST(ShellItems, MadeFromAParsingName) {
    ScopedMachine m;
    WriteBytes(m.Map(kFolder + L"\\Relocra.exe"), "MZ");
    struct Case {
        std::wstring path;
        const IID* iid;
        HRESULT result;
        std::wstring itemPath;
    } cases[] = {
        {kFolder, &IID_IShellItem, S_OK, kFolder},
        {kFolder + L"\\", &IID_IShellItem, S_OK, kFolder},
        {kFolder + L"\\Relocra.exe", &IID_IUnknown, S_OK, kFolder + L"\\Relocra.exe"},
        {kFolder + L"\\Gone", &IID_IShellItem, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND), L""},
        {L"", &IID_IShellItem, E_INVALIDARG, L""},
        {kFolder, &IID_IShellLinkW, E_NOINTERFACE, L""},
    };
    for (const auto& c : cases) {
        void* object = nullptr;
        EXPECT_EQ(SHCreateItemFromParsingName(c.path.c_str(), nullptr, *c.iid, &object), c.result);
        if (FAILED(c.result)) {
            EXPECT_EQ(object, nullptr);
            continue;
        }
        auto* item = static_cast<IShellItem*>(object);
        EXPECT_EQ(PathOf(item), c.itemPath);
        item->Release();
    }
}

TEST(StartMenuPins, UnpinningAFolderRemovesItsPinsOnly) {
    ScopedMachine m(MachineBuilder().User(L"Alice", L"S-1-5-21-7-8-9-1001"));
    WriteBytes(m.Map(kFolder + L"\\Relocra.exe"), "MZ");
    WriteBytes(m.Map(L"C:\\Users\\Alice\\Documents\\notes.txt"), "mine");
    platform::testing::PinToTaskbar(kFolder);
    platform::testing::PinToTaskbar(kFolder + L"\\Relocra.exe");
    platform::testing::PinToTaskbar(L"C:\\Users\\Alice\\Documents");
    // A pin in the Start menu's folder, to the folder in other letter case.
    const std::wstring startMenuPins = L"C:\\Users\\Alice\\AppData\\Roaming\\Microsoft\\Internet "
                                       L"Explorer\\Quick Launch\\User Pinned\\StartMenu";
    std::filesystem::create_directories(m.Map(startMenuPins));
    IShellLinkW* link = nullptr;
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                           reinterpret_cast<void**>(&link))));
    link->SetPath(L"C:\\PROGRAM FILES\\Quarion\\relocra\\");
    IPersistFile* file = nullptr;
    ASSERT_TRUE(SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
    EXPECT_TRUE(SUCCEEDED(file->Save((startMenuPins + L"\\Relocra.lnk").c_str(), FALSE)));
    file->Release();
    link->Release();
    ASSERT_EQ(platform::testing::PinnedItems().size(), 4u);

    IShellItem* item = nullptr;
    ASSERT_EQ(SHCreateItemFromParsingName(kFolder.c_str(), nullptr, IID_IShellItem,
                                          reinterpret_cast<void**>(&item)),
              S_OK);
    IStartMenuPinnedList* pinned = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_StartMenuPin, nullptr, CLSCTX_LOCAL_SERVER, IID_IStartMenuPinnedList,
                               reinterpret_cast<void**>(&pinned)),
              REGDB_E_CLASSNOTREG);
    ASSERT_EQ(CoCreateInstance(CLSID_StartMenuPin, nullptr, CLSCTX_INPROC_SERVER, IID_IStartMenuPinnedList,
                               reinterpret_cast<void**>(&pinned)),
              S_OK);
    EXPECT_EQ(pinned->RemoveFromList(item), S_OK);
    auto left = platform::testing::PinnedItems();
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::wstring>{kFolder + L"\\Relocra.exe", L"C:\\Users\\Alice\\Documents"}));
    // Nothing of it is pinned any more.
    EXPECT_EQ(pinned->RemoveFromList(item), HRESULT_FROM_WIN32(ERROR_NOT_FOUND));
    pinned->Release();
    item->Release();
    CoUninitialize();
}

} // namespace start_menu_pins_test
