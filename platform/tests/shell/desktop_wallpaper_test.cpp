// The shell's desktop wallpaper over the machine's desktop, shell items and identifier lists.
#include <gtest/gtest.h>

#include "machine_builder.h"
#include "platform/testing.h"
#include "shlobj.h"
#include "shobjidl.h"
#include "windows.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(DesktopWallpaper, NeedsComAndKeepsTheMachinesDesktop) {
    ScopedMachine m(MachineBuilder().Desktop({{"position", 1}, {"background", 0xABCDEF}}));
    IDesktopWallpaper* desktop = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_LOCAL_SERVER, IID_IDesktopWallpaper,
                               reinterpret_cast<void**>(&desktop)),
              CO_E_NOTINITIALIZED);
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    EXPECT_EQ(CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_INPROC_SERVER, IID_IDesktopWallpaper,
                               reinterpret_cast<void**>(&desktop)),
              REGDB_E_CLASSNOTREG);
    ASSERT_EQ(CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_LOCAL_SERVER, IID_IDesktopWallpaper,
                               reinterpret_cast<void**>(&desktop)),
              S_OK);
    DESKTOP_WALLPAPER_POSITION position{};
    EXPECT_EQ(desktop->GetPosition(&position), S_OK);
    EXPECT_EQ(position, DWPOS_TILE);
    EXPECT_EQ(desktop->SetPosition(static_cast<DESKTOP_WALLPAPER_POSITION>(6)), E_INVALIDARG);
    COLORREF colour = 0;
    EXPECT_EQ(desktop->GetBackgroundColor(&colour), S_OK);
    EXPECT_EQ(colour, 0xABCDEFu);

    EXPECT_EQ(desktop->SetWallpaper(nullptr, L"C:\\Pictures\\missing.jpg"),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    platform::testing::WriteBytes(m.Map(L"C:\\Pictures\\Slides\\a.jpg"), "jpeg");
    platform::testing::WriteBytes(m.Map(L"C:\\Pictures\\one.jpg"), "jpeg");
    EXPECT_EQ(desktop->SetWallpaper(nullptr, L"C:\\Pictures\\one.jpg"), S_OK);
    DESKTOP_SLIDESHOW_STATE state{};
    EXPECT_EQ(desktop->GetStatus(&state), S_OK);
    EXPECT_EQ(state, DSS_ENABLED);

    // A slideshow through an identifier list of the folder.
    PIDLIST_ABSOLUTE list = nullptr;
    EXPECT_EQ(SHParseDisplayName(L"C:\\Pictures\\Nothing", nullptr, &list, 0, nullptr),
              HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    ASSERT_EQ(SHParseDisplayName(L"C:\\Pictures\\Slides", nullptr, &list, 0, nullptr), S_OK);
    WCHAR path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetPathFromIDListW(list, path));
    EXPECT_STREQ(path, L"C:\\Pictures\\Slides");
    IShellItemArray* items = nullptr;
    PCIDLIST_ABSOLUTE lists[] = {list};
    ASSERT_EQ(SHCreateShellItemArrayFromIDLists(1, lists, &items), S_OK);
    ILFree(list);
    EXPECT_EQ(desktop->SetSlideshow(items), S_OK);
    items->Release();
    EXPECT_EQ(desktop->GetStatus(&state), S_OK);
    EXPECT_EQ(state, DSS_ENABLED | DSS_SLIDESHOW);
    EXPECT_EQ(desktop->Enable(FALSE), S_OK);
    EXPECT_EQ(desktop->GetStatus(&state), S_OK);
    EXPECT_EQ(state, 0);
    desktop->Release();

    // Another object, as another process would see it: the same desktop.
    ASSERT_EQ(CoCreateInstance(CLSID_DesktopWallpaper, nullptr, CLSCTX_LOCAL_SERVER, IID_IDesktopWallpaper,
                               reinterpret_cast<void**>(&desktop)),
              S_OK);
    ASSERT_EQ(desktop->GetSlideshow(&items), S_OK);
    DWORD count = 0;
    items->GetCount(&count);
    ASSERT_EQ(count, 1u);
    IShellItem* item = nullptr;
    ASSERT_EQ(items->GetItemAt(0, &item), S_OK);
    LPWSTR name = nullptr;
    ASSERT_EQ(item->GetDisplayName(SIGDN_FILESYSPATH, &name), S_OK);
    EXPECT_STREQ(name, L"C:\\Pictures\\Slides");
    CoTaskMemFree(name);
    item->Release();
    items->Release();
    desktop->Release();

    // The user's profile folder as an identifier list.
    ASSERT_EQ(SHGetFolderLocation(nullptr, CSIDL_PROFILE, nullptr, 0, &list), S_OK);
    EXPECT_TRUE(SHGetPathFromIDListW(list, path));
    EXPECT_STREQ(path, L"C:\\Users\\User");
    ILFree(list);
    CoUninitialize();
}
