// The shell link object (CLSID_ShellLink) with IShellLinkW and IPersistFile. A saved link is a record
// of our own format (see platform/shell_links.h) holding target, working folder, arguments, icon,
// description and show command; Load reads one back.
#pragma once

#include "combaseapi.h"
#include "unknwn.h"

#ifndef INFOTIPSIZE
#define INFOTIPSIZE 1024
#endif

typedef const OLECHAR* LPCOLESTR;

inline constexpr CLSID CLSID_ShellLink = {
    0x00021401, 0x0000, 0x0000, {0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};

RELOCRA_COM_IID(IShellLinkW, 0x000214F9, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)
RELOCRA_COM_IID(IPersistFile, 0x0000010b, 0x0000, 0x0000, 0xC0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46)

struct IShellLinkW : public IUnknown {
    // pfd (the target's find data) is not filled here; pass null.
    STDMETHOD(GetPath)(LPWSTR pszFile, int cch, void* pfd, DWORD fFlags) = 0;
    STDMETHOD(GetDescription)(LPWSTR pszName, int cch) = 0;
    STDMETHOD(SetDescription)(LPCWSTR pszName) = 0;
    STDMETHOD(GetWorkingDirectory)(LPWSTR pszDir, int cch) = 0;
    STDMETHOD(SetWorkingDirectory)(LPCWSTR pszDir) = 0;
    STDMETHOD(GetArguments)(LPWSTR pszArgs, int cch) = 0;
    STDMETHOD(SetArguments)(LPCWSTR pszArgs) = 0;
    STDMETHOD(GetShowCmd)(int* piShowCmd) = 0;
    STDMETHOD(SetShowCmd)(int iShowCmd) = 0;
    STDMETHOD(GetIconLocation)(LPWSTR pszIconPath, int cch, int* piIcon) = 0;
    STDMETHOD(SetIconLocation)(LPCWSTR pszIconPath, int iIcon) = 0;
    STDMETHOD(SetPath)(LPCWSTR pszFile) = 0;
};

struct IPersistFile : public IUnknown {
    STDMETHOD(GetClassID)(CLSID* pClassID) = 0;
    STDMETHOD(IsDirty)() = 0;
    STDMETHOD(Load)(LPCOLESTR pszFileName, DWORD dwMode) = 0;
    STDMETHOD(Save)(LPCOLESTR pszFileName, BOOL fRemember) = 0;
    STDMETHOD(SaveCompleted)(LPCOLESTR pszFileName) = 0;
    STDMETHOD(GetCurFile)(LPOLESTR* ppszFileName) = 0;
};

// ---- Shell items and the desktop wallpaper --------------------------------------------------------
// A shell item here is a file-system path; its identifier list (shlobj.h) holds that path.

typedef enum _SIGDN {
    SIGDN_NORMALDISPLAY = 0,
    SIGDN_FILESYSPATH = (int)0x80058000,
} SIGDN;

typedef enum DESKTOP_WALLPAPER_POSITION {
    DWPOS_CENTER = 0,
    DWPOS_TILE = 1,
    DWPOS_STRETCH = 2,
    DWPOS_FIT = 3,
    DWPOS_FILL = 4,
    DWPOS_SPAN = 5,
} DESKTOP_WALLPAPER_POSITION;

typedef enum DESKTOP_SLIDESHOW_OPTIONS { DSO_SHUFFLEIMAGES = 0x1 } DESKTOP_SLIDESHOW_OPTIONS;

typedef enum DESKTOP_SLIDESHOW_STATE {
    DSS_ENABLED = 0x1,
    DSS_SLIDESHOW = 0x2,
    DSS_DISABLED_BY_REMOTE_SESSION = 0x4,
} DESKTOP_SLIDESHOW_STATE;

typedef enum DESKTOP_SLIDESHOW_DIRECTION { DSD_FORWARD = 0, DSD_BACKWARD = 1 } DESKTOP_SLIDESHOW_DIRECTION;

typedef DWORD COLORREF;

inline constexpr CLSID CLSID_DesktopWallpaper = {
    0xC2CF3110, 0x460E, 0x4FC1, {0xB9, 0xD0, 0x8A, 0x1C, 0x0C, 0x9C, 0xC4, 0xBD}};

RELOCRA_COM_IID(IShellItem, 0x43826D1E, 0xE718, 0x42EE, 0xBC, 0x55, 0xA1, 0xE2, 0x61, 0xC3, 0x7B, 0xFE)
RELOCRA_COM_IID(IShellItemArray, 0xB63EA76D, 0x1F85, 0x456F, 0xA1, 0x9C, 0x48, 0x15, 0x9E, 0xFA, 0x85, 0x8B)
RELOCRA_COM_IID(IDesktopWallpaper, 0xB92B56A9, 0x8B55, 0x4E14, 0x9A, 0x89, 0x01, 0x99, 0xBB, 0xB6, 0xF9, 0x3B)

struct IShellItem : public IUnknown {
    STDMETHOD(GetParent)(IShellItem** ppsi) = 0;
    // The name in COM task memory (CoTaskMemFree); SIGDN_FILESYSPATH gives the full path.
    STDMETHOD(GetDisplayName)(SIGDN sigdnName, LPWSTR* ppszName) = 0;
    STDMETHOD(Compare)(IShellItem* psi, DWORD hint, int* piOrder) = 0;
};

struct IShellItemArray : public IUnknown {
    STDMETHOD(GetCount)(DWORD* pdwNumItems) = 0;
    STDMETHOD(GetItemAt)(DWORD dwIndex, IShellItem** ppsi) = 0;
};

// The desktop of all monitors: pass a null monitor identifier. The machine keeps its desktop in
// <machine>/desktop.json.
struct IDesktopWallpaper : public IUnknown {
    // HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a picture that does not exist; ends a slideshow.
    STDMETHOD(SetWallpaper)(LPCWSTR monitorID, LPCWSTR wallpaper) = 0;
    // The current picture in COM task memory; "" when there is none.
    STDMETHOD(GetWallpaper)(LPCWSTR monitorID, LPWSTR* wallpaper) = 0;
    STDMETHOD(GetMonitorDevicePathCount)(UINT* count) = 0;
    STDMETHOD(SetBackgroundColor)(COLORREF color) = 0;
    STDMETHOD(GetBackgroundColor)(COLORREF* color) = 0;
    // E_INVALIDARG for a position outside 0-5.
    STDMETHOD(SetPosition)(DESKTOP_WALLPAPER_POSITION position) = 0;
    STDMETHOD(GetPosition)(DESKTOP_WALLPAPER_POSITION* position) = 0;
    // The folders of the slideshow; each must exist.
    STDMETHOD(SetSlideshow)(IShellItemArray* items) = 0;
    // The folders of the slideshow (none when there is no slideshow).
    STDMETHOD(GetSlideshow)(IShellItemArray** items) = 0;
    STDMETHOD(SetSlideshowOptions)(DESKTOP_SLIDESHOW_OPTIONS options, UINT slideshowTick) = 0;
    STDMETHOD(GetSlideshowOptions)(DESKTOP_SLIDESHOW_OPTIONS* options, UINT* slideshowTick) = 0;
    STDMETHOD(AdvanceSlideshow)(LPCWSTR monitorID, DESKTOP_SLIDESHOW_DIRECTION direction) = 0;
    STDMETHOD(GetStatus)(DESKTOP_SLIDESHOW_STATE* state) = 0;
    STDMETHOD(Enable)(BOOL enable) = 0;
};

// ---- The pinned items of the Start menu and the taskbar -------------------------------------------
// The user's pins are links in "User Pinned\StartMenu" and "User Pinned\TaskBar" below the user's
// "Microsoft\Internet Explorer\Quick Launch" folder of the roaming application data.

struct IBindCtx;

inline constexpr CLSID CLSID_StartMenuPin = {
    0xA2A9545D, 0xA0C2, 0x42B4, {0x97, 0x08, 0xA0, 0xB2, 0xBA, 0xDD, 0x77, 0xC8}};

RELOCRA_COM_IID(IStartMenuPinnedList, 0x4CD19ADA, 0x25A5, 0x4A32, 0xB3, 0xB7, 0x34, 0x7B, 0xEE, 0x5B, 0xE3,
                0x6B)

struct IStartMenuPinnedList : public IUnknown {
    // Unpins the item from the Start menu and the taskbar: S_OK when a pin of it went,
    // HRESULT_FROM_WIN32(ERROR_NOT_FOUND) when it was not pinned.
    STDMETHOD(RemoveFromList)(IShellItem* pitem) = 0;
};

extern "C" {
// A shell item of a file-system path; HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a path that does not
// exist, E_NOINTERFACE for an interface other than IShellItem.
WINBASEAPI HRESULT WINAPI SHCreateItemFromParsingName(PCWSTR pszPath, IBindCtx* pbc, REFIID riid, void** ppv);
}
