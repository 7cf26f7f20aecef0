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
