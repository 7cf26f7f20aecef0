// Known folders of the shell, for the process's user (or the user of the given token).
#pragma once

#include "combaseapi.h"
#include "minwindef.h"

#define CSIDL_DESKTOP 0x0000
#define CSIDL_PROGRAMS 0x0002
#define CSIDL_PERSONAL 0x0005
#define CSIDL_MYDOCUMENTS CSIDL_PERSONAL
#define CSIDL_FAVORITES 0x0006
#define CSIDL_STARTUP 0x0007
#define CSIDL_RECENT 0x0008
#define CSIDL_STARTMENU 0x000b
#define CSIDL_MYMUSIC 0x000d
#define CSIDL_MYVIDEO 0x000e
#define CSIDL_DESKTOPDIRECTORY 0x0010
#define CSIDL_FONTS 0x0014
#define CSIDL_COMMON_STARTMENU 0x0016
#define CSIDL_COMMON_PROGRAMS 0x0017
#define CSIDL_COMMON_DESKTOPDIRECTORY 0x0019
#define CSIDL_APPDATA 0x001a
#define CSIDL_LOCAL_APPDATA 0x001c
#define CSIDL_COMMON_FAVORITES 0x001f
#define CSIDL_INTERNET_CACHE 0x0020
#define CSIDL_COMMON_APPDATA 0x0023
#define CSIDL_WINDOWS 0x0024
#define CSIDL_SYSTEM 0x0025
#define CSIDL_PROGRAM_FILES 0x0026
#define CSIDL_MYPICTURES 0x0027
#define CSIDL_PROFILE 0x0028
#define CSIDL_SYSTEMX86 0x0029
#define CSIDL_PROGRAM_FILESX86 0x002a
#define CSIDL_PROGRAM_FILES_COMMON 0x002b
#define CSIDL_COMMON_DOCUMENTS 0x002e
#define CSIDL_COMMON_MUSIC 0x0035
#define CSIDL_COMMON_PICTURES 0x0036
#define CSIDL_COMMON_VIDEO 0x0037
#define CSIDL_FLAG_CREATE 0x8000
#define CSIDL_FLAG_DONT_VERIFY 0x4000
#define CSIDL_FLAG_MASK 0xFF00

#define SHGFP_TYPE_CURRENT 0
#define SHGFP_TYPE_DEFAULT 1

extern "C" {
// S_OK with the path; E_INVALIDARG for a folder the machine does not know; with CSIDL_FLAG_CREATE
// a missing folder is created.
WINBASEAPI HRESULT WINAPI SHGetFolderPathW(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags,
                                           LPWSTR pszPath);
WINBASEAPI HRESULT WINAPI SHGetFolderPathA(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags, LPSTR pszPath);
}

#define SHGetFolderPath SHGetFolderPathW

extern "C" {
// The folder of a CSIDL into a buffer of MAX_PATH characters; fCreate creates a missing folder.
// FALSE when the machine does not know the folder (or it cannot be created).
WINBASEAPI BOOL WINAPI SHGetSpecialFolderPathW(HWND hwnd, LPWSTR pszPath, int csidl, BOOL fCreate);
}

#define SHGetSpecialFolderPath SHGetSpecialFolderPathW

// An item identifier list: here an opaque block of COM task memory naming a file-system folder.
typedef struct _ITEMIDLIST ITEMIDLIST;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef const ITEMIDLIST* LPCITEMIDLIST;
typedef LPCITEMIDLIST PCIDLIST_ABSOLUTE;

extern "C" {
// The identifier list of a CSIDL folder; the caller frees it with CoTaskMemFree. E_INVALIDARG for a
// folder the machine does not know.
WINBASEAPI HRESULT WINAPI SHGetSpecialFolderLocation(HWND hwnd, int csidl, LPITEMIDLIST* ppidl);
// The file-system path of an identifier list into a buffer of MAX_PATH characters.
WINBASEAPI BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath);
}

// Known folders by identifier. The path handed out is COM task memory: the caller frees it with
// CoTaskMemFree, also after a failure (it is then null).
typedef GUID KNOWNFOLDERID;
typedef const KNOWNFOLDERID& REFKNOWNFOLDERID;

inline constexpr KNOWNFOLDERID FOLDERID_Desktop = {
    0xB4BFCC3A, 0xDB2C, 0x424C, {0xB0, 0x29, 0x7F, 0xE9, 0x9A, 0x87, 0xC6, 0x41}};
inline constexpr KNOWNFOLDERID FOLDERID_Documents = {
    0xFDD39AD0, 0x238F, 0x46AF, {0xAD, 0xB4, 0x6C, 0x85, 0x48, 0x03, 0x69, 0xC7}};
inline constexpr KNOWNFOLDERID FOLDERID_Downloads = {
    0x374DE290, 0x123F, 0x4565, {0x91, 0x64, 0x39, 0xC4, 0x92, 0x5E, 0x46, 0x7B}};
inline constexpr KNOWNFOLDERID FOLDERID_Music = {
    0x4BD8D571, 0x6D19, 0x48D3, {0xBE, 0x97, 0x42, 0x22, 0x20, 0x08, 0x0E, 0x43}};
inline constexpr KNOWNFOLDERID FOLDERID_Pictures = {
    0x33E28130, 0x4E1E, 0x4676, {0x83, 0x5A, 0x98, 0x39, 0x5C, 0x3B, 0xC3, 0xBB}};
inline constexpr KNOWNFOLDERID FOLDERID_Videos = {
    0x18989B1D, 0x99B5, 0x455B, {0x84, 0x1C, 0xAB, 0x7C, 0x74, 0xE4, 0xDD, 0xFC}};

typedef enum {
    KF_FLAG_DEFAULT = 0x00000000,
    KF_FLAG_DONT_VERIFY = 0x00004000,
    KF_FLAG_CREATE = 0x00008000,
} KNOWN_FOLDER_FLAG;

extern "C" {
// S_OK with the folder's path (no trailing backslash); E_INVALIDARG for an identifier the machine
// does not know; unless KF_FLAG_DONT_VERIFY or KF_FLAG_CREATE is given, a folder that is missing on
// disk fails with the HRESULT of its lookup (HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)).
WINBASEAPI HRESULT WINAPI SHGetKnownFolderPath(REFKNOWNFOLDERID rfid, DWORD dwFlags, HANDLE hToken,
                                               PWSTR* ppszPath);
}

// ---- Item identifier lists ---------------------------------------------------------------------------
// An absolute identifier list of this machine names one file-system path. Lists are COM task memory,
// freed with ILFree (or CoTaskMemFree).
#pragma pack(push, 1)
typedef struct _SHITEMID {
    USHORT cb;
    BYTE abID[1];
} SHITEMID;
typedef struct _ITEMIDLIST {
    SHITEMID mkid;
} ITEMIDLIST;
#pragma pack(pop)
typedef ITEMIDLIST* PIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* PCIDLIST_ABSOLUTE;
typedef const ITEMIDLIST* const* PCIDLIST_ABSOLUTE_ARRAY;
typedef ITEMIDLIST* LPITEMIDLIST;
typedef ULONG SFGAOF;
struct IBindCtx;
struct IShellItemArray;

extern "C" {
// E_INVALIDARG for a folder the machine does not know.
WINBASEAPI HRESULT WINAPI SHGetFolderLocation(HWND hwnd, int csidl, HANDLE hToken, DWORD dwFlags,
                                              PIDLIST_ABSOLUTE* ppidl);
// The path into a buffer of MAX_PATH characters; FALSE when it does not fit.
WINBASEAPI BOOL WINAPI SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath);
// HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) for a path that does not exist.
WINBASEAPI HRESULT WINAPI SHParseDisplayName(LPCWSTR pszName, IBindCtx* pbc, PIDLIST_ABSOLUTE* ppidl,
                                             SFGAOF sfgaoIn, SFGAOF* psfgaoOut);
WINBASEAPI HRESULT WINAPI SHCreateShellItemArrayFromIDLists(UINT cidl, PCIDLIST_ABSOLUTE_ARRAY rgpidl,
                                                            IShellItemArray** ppsiItemArray);
WINBASEAPI void WINAPI ILFree(PIDLIST_ABSOLUTE pidl);
}
