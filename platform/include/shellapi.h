// Shell file operations (deletion of files and folder trees without any window).
#pragma once

#include "minwindef.h"

#define FO_MOVE 0x0001
#define FO_COPY 0x0002
#define FO_DELETE 0x0003
#define FO_RENAME 0x0004

#define FOF_MULTIDESTFILES 0x0001
#define FOF_SILENT 0x0004
#define FOF_RENAMEONCOLLISION 0x0008
#define FOF_NOCONFIRMATION 0x0010
#define FOF_ALLOWUNDO 0x0040
#define FOF_FILESONLY 0x0080
#define FOF_SIMPLEPROGRESS 0x0100
#define FOF_NOCONFIRMMKDIR 0x0200
#define FOF_NOERRORUI 0x0400
#define FOF_NO_UI (FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI | FOF_NOCONFIRMMKDIR)

typedef WORD FILEOP_FLAGS;

typedef struct _SHFILEOPSTRUCTW {
    HWND hwnd;
    UINT wFunc;
    LPCWSTR pFrom; // list of paths, each NUL-terminated, ended by a second NUL
    LPCWSTR pTo;
    FILEOP_FLAGS fFlags;
    BOOL fAnyOperationsAborted;
    LPVOID hNameMappings;
    LPCWSTR lpszProgressTitle;
} SHFILEOPSTRUCTW, *LPSHFILEOPSTRUCTW;

extern "C" {
// FO_DELETE removes files and whole folder trees (read-only entries included); a link to a folder is
// removed as a link, its target is left alone. 0 on success, a Win32 error code otherwise.
WINBASEAPI int WINAPI SHFileOperationW(LPSHFILEOPSTRUCTW lpFileOp);
}

#define SHFileOperation SHFileOperationW

// The shell's starting of programs and documents, through the machine's launcher (see processes.h):
// the verb ("open", "runas", ...) is recorded with the start; "runas" starts the program elevated.
typedef struct _SHELLEXECUTEINFOW {
    DWORD cbSize;
    ULONG fMask;
    HWND hwnd;
    LPCWSTR lpVerb;
    LPCWSTR lpFile;
    LPCWSTR lpParameters;
    LPCWSTR lpDirectory;
    int nShow;
    HINSTANCE hInstApp;
    void* lpIDList;
    LPCWSTR lpClass;
    HKEY hkeyClass;
    DWORD dwHotKey;
    HANDLE hIcon;
    HANDLE hProcess;
} SHELLEXECUTEINFOW, *LPSHELLEXECUTEINFOW;

#define SEE_MASK_DEFAULT 0x00000000
#define SEE_MASK_NOCLOSEPROCESS 0x00000040
#define SEE_MASK_FLAG_NO_UI 0x00000400

extern "C" {
// A value above 32 on success; an SE_ERR_ code (SE_ERR_FNF for a missing program) otherwise.
WINBASEAPI HINSTANCE WINAPI ShellExecuteW(HWND hwnd, LPCWSTR lpOperation, LPCWSTR lpFile,
                                          LPCWSTR lpParameters, LPCWSTR lpDirectory, INT nShowCmd);
WINBASEAPI BOOL WINAPI ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);
}

extern "C" {
// Splits a command line by Windows' rules: the first item (the program) ends at the next space or,
// when it opens with a quote, at the closing quote, without backslash escapes; later items follow the
// runtime's rules (backslashes before a quote, quoted spans, "" inside a quoted span). An empty line
// gives the program's own path. The array is one LocalAlloc block: free it with LocalFree.
WINBASEAPI LPWSTR* WINAPI CommandLineToArgvW(LPCWSTR lpCmdLine, int* pNumArgs);
}
