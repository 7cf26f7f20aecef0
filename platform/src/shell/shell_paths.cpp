// Shell path strings (shlwapi, pathcch): pure string work on Windows paths, asking the machine's
// folders only where a function tests for existence or kind. No state.
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "files/files_internal.h"
#include "pathcch.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "shlwapi.h"
#include "winerror.h"

namespace {

// Length of the root of a path that must never be removed: "X:\", "\", "\\?\X:\", "\\server\share\".
size_t RootLength(const std::wstring& p) {
    size_t off = 0;
    if (p.compare(0, 4, L"\\\\?\\") == 0)
        off = 4;
    if (p.size() >= off + 2 && p[off + 1] == L':')
        return (p.size() >= off + 3 && p[off + 2] == L'\\') ? off + 3 : off + 2;
    if (off == 0 && p.compare(0, 2, L"\\\\") == 0) {
        size_t server = p.find(L'\\', 2);
        if (server == std::wstring::npos)
            return p.size();
        size_t share = p.find(L'\\', server + 1);
        return share == std::wstring::npos ? p.size() : share + 1;
    }
    if (!p.empty() && p[0] == L'\\')
        return 1;
    return 0;
}

// Drops the last component; false when only the root (or nothing) is left.
bool RemoveFileSpec(std::wstring& p) {
    size_t root = RootLength(p);
    if (p.size() <= root)
        return false;
    std::wstring before = p;
    if (p.back() == L'\\') {
        p.pop_back();
        return true;
    }
    size_t slash = p.find_last_of(L'\\');
    if (slash == std::wstring::npos || slash < root)
        p.resize(root);
    else
        p.resize(slash);
    return p != before;
}

std::wstring Canonical(const std::wstring& in) {
    size_t root = RootLength(in);
    std::wstring head = in.substr(0, root);
    std::wstring rest = in.substr(root);
    std::vector<std::wstring> parts;
    size_t start = 0;
    bool trailing = !rest.empty() && rest.back() == L'\\';
    while (start < rest.size()) {
        size_t sep = rest.find(L'\\', start);
        std::wstring part = rest.substr(start, sep == std::wstring::npos ? std::wstring::npos : sep - start);
        if (part == L"..") {
            if (!parts.empty())
                parts.pop_back();
        } else if (part != L"." && !(part.empty() && sep != std::wstring::npos)) {
            parts.push_back(part);
        }
        if (sep == std::wstring::npos)
            break;
        start = sep + 1;
    }
    std::wstring out = head;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            out += L'\\';
        out += parts[i];
    }
    if (trailing && !parts.empty())
        out += L'\\';
    if (out.empty())
        out = L"\\";
    return out;
}

HRESULT CopyResult(const std::wstring& text, PWSTR out, size_t cch) {
    if (text.size() >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    if (text.size() >= cch) {
        if (cch)
            out[0] = L'\0';
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    }
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = L'\0';
    return S_OK;
}

bool FullyQualified(const std::wstring& p) {
    return (p.size() >= 3 && p[1] == L':' && p[2] == L'\\') || p.compare(0, 2, L"\\\\") == 0;
}

} // namespace

extern "C" BOOL PathFileExistsW(LPCWSTR pszPath) {
    return pszPath && platform::files::QueryName(pszPath, 0).has_value();
}

extern "C" BOOL PathFileExistsA(LPCSTR pszPath) {
    return pszPath && GetFileAttributesA(pszPath) != INVALID_FILE_ATTRIBUTES;
}

extern "C" LPWSTR PathCombineW(LPWSTR pszDest, LPCWSTR pszDir, LPCWSTR pszFile) {
    if (!pszDest)
        return nullptr;
    if (!pszDir && !pszFile) {
        pszDest[0] = L'\0';
        return nullptr;
    }
    std::wstring dir = pszDir ? pszDir : L"";
    std::wstring file = pszFile ? pszFile : L"";
    std::wstring joined;
    if (FullyQualified(file) || dir.empty()) {
        joined = file;
    } else if (!file.empty() && file[0] == L'\\') {
        // A file from the root goes under the folder's root.
        joined = dir.substr(0, RootLength(dir)) + file.substr(1);
    } else {
        joined = dir;
        if (!file.empty() && joined.back() != L'\\')
            joined += L'\\';
        joined += file;
    }
    std::wstring out = Canonical(joined);
    if (out.size() >= MAX_PATH) {
        pszDest[0] = L'\0';
        SetLastError(ERROR_FILENAME_EXCED_RANGE);
        return nullptr;
    }
    std::copy(out.begin(), out.end(), pszDest);
    pszDest[out.size()] = L'\0';
    return pszDest;
}

extern "C" BOOL PathRemoveFileSpecW(LPWSTR pszPath) {
    if (!pszPath)
        return FALSE;
    std::wstring p = pszPath;
    if (!RemoveFileSpec(p))
        return FALSE;
    std::copy(p.begin(), p.end(), pszPath);
    pszPath[p.size()] = L'\0';
    return TRUE;
}

extern "C" BOOL PathRemoveFileSpecA(LPSTR pszPath) {
    if (!pszPath)
        return FALSE;
    std::wstring p = platform::AnsiToWide(pszPath);
    if (!RemoveFileSpec(p))
        return FALSE;
    std::string ansi = platform::WideToAnsi(p);
    std::memcpy(pszPath, ansi.c_str(), ansi.size() + 1);
    return TRUE;
}

extern "C" BOOL PathIsDirectoryW(LPCWSTR pszPath) {
    if (!pszPath)
        return FALSE;
    // Only whether there is something and whether it is a folder: no attribute bits are read.
    auto info = platform::files::QueryName(pszPath, 0);
    return info && info->isDirectory ? FILE_ATTRIBUTE_DIRECTORY : FALSE;
}

extern "C" BOOL PathIsRootW(LPCWSTR pPath) {
    if (!pPath || !*pPath)
        return FALSE;
    std::wstring p = pPath;
    if (p == L"\\")
        return TRUE;
    if (p.size() == 3 && p[1] == L':' && p[2] == L'\\')
        return TRUE;
    if (p.compare(0, 2, L"\\\\") == 0) {
        size_t server = p.find(L'\\', 2);
        if (server == std::wstring::npos)
            return TRUE;
        size_t share = p.find(L'\\', server + 1);
        return share == std::wstring::npos || share == p.size() - 1;
    }
    return FALSE;
}

extern "C" HRESULT PathCchCanonicalize(PWSTR pszPathOut, size_t cchPathOut, PCWSTR pszPathIn) {
    if (!pszPathOut || !pszPathIn || cchPathOut == 0 || cchPathOut > PATHCCH_MAX_CCH)
        return E_INVALIDARG;
    std::wstring in = pszPathIn;
    if (in.size() >= MAX_PATH && in.compare(0, 4, L"\\\\?\\") != 0) {
        pszPathOut[0] = L'\0';
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    }
    // No component may be longer than the file system's limit of 256 characters.
    for (size_t start = 0; start <= in.size();) {
        size_t end = in.find(L'\\', start);
        if (end == std::wstring::npos)
            end = in.size();
        if (end - start > 256) {
            pszPathOut[0] = L'\0';
            return PATHCCH_E_FILENAME_TOO_LONG;
        }
        start = end + 1;
    }
    std::wstring out = Canonical(in);
    // A bare drive becomes its root.
    if (out.size() == 2 && out[1] == L':')
        out += L'\\';
    return CopyResult(out, pszPathOut, cchPathOut);
}

extern "C" HRESULT PathCchAppend(PWSTR pszPath, size_t cchPath, PCWSTR pszMore) {
    if (!pszPath || cchPath == 0 || cchPath > PATHCCH_MAX_CCH)
        return E_INVALIDARG;
    std::wstring base = pszPath;
    std::wstring more = pszMore ? pszMore : L"";
    std::wstring joined;
    if (FullyQualified(more)) {
        joined = more;
    } else {
        if (!more.empty() && more[0] == L'\\')
            more.erase(0, 1);
        joined = base;
        if (!more.empty()) {
            if (!joined.empty() && joined.back() != L'\\')
                joined += L'\\';
            joined += more;
        }
    }
    std::wstring result = Canonical(joined);
    if (result.size() >= MAX_PATH)
        return HRESULT_FROM_WIN32(ERROR_FILENAME_EXCED_RANGE);
    if (result.size() >= cchPath)
        return HRESULT_FROM_WIN32(ERROR_INSUFFICIENT_BUFFER);
    std::copy(result.begin(), result.end(), pszPath);
    pszPath[result.size()] = L'\0';
    return S_OK;
}

extern "C" HRESULT PathCchRemoveFileSpec(PWSTR pszPath, size_t cchPath) {
    if (!pszPath || cchPath == 0 || cchPath > PATHCCH_MAX_CCH)
        return E_INVALIDARG;
    std::wstring p(pszPath, wcsnlen(pszPath, cchPath));
    if (!RemoveFileSpec(p))
        return S_FALSE;
    std::copy(p.begin(), p.end(), pszPath);
    pszPath[p.size()] = L'\0';
    return S_OK;
}
