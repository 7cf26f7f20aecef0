#include "platform/paths.h"

#include <mutex>
#include <vector>

#include "errhandlingapi.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "processenv.h"
#include "winerror.h"

namespace platform {
namespace {

std::mutex g_cwdMutex;
std::wstring g_cwd; // empty: the install folder

std::wstring CurrentDirectory() {
    std::lock_guard<std::mutex> lock(g_cwdMutex);
    if (!g_cwd.empty())
        return g_cwd;
    std::wstring dir = Machine::Current().InstallDir();
    return dir.empty() ? L"C:\\" : dir;
}

bool IsSep(wchar_t c) {
    return c == L'\\' || c == L'/';
}

bool IsDriveLetter(wchar_t c) {
    return (c >= L'A' && c <= L'Z') || (c >= L'a' && c <= L'z');
}

std::vector<std::wstring> SplitComponents(std::wstring_view s) {
    std::vector<std::wstring> parts;
    std::wstring cur;
    for (wchar_t c : s) {
        if (IsSep(c)) {
            if (!cur.empty())
                parts.push_back(std::move(cur));
            cur.clear();
        } else {
            cur.push_back(c);
        }
    }
    if (!cur.empty())
        parts.push_back(std::move(cur));
    return parts;
}

// Looks a component up in dir: the exact name first, then one that differs only in case.
std::string FindComponent(const std::filesystem::path& dir, const std::wstring& name, bool& exists) {
    std::string exact = ComponentToLinux(name);
    std::error_code ec;
    if (std::filesystem::exists(std::filesystem::symlink_status(dir / exact, ec))) {
        exists = true;
        return exact;
    }
    for (auto it = std::filesystem::directory_iterator(dir, ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        std::string candidate = it->path().filename().string();
        if (EqualsNoCase(ComponentFromLinux(candidate), name)) {
            exists = true;
            return candidate;
        }
    }
    exists = false;
    return exact;
}

} // namespace

std::string ComponentToLinux(std::wstring_view name) {
    return WideToUtf8(name);
}

std::wstring ComponentFromLinux(std::string_view name) {
    return Utf8ToWide(name);
}

std::optional<std::wstring> FullWindowsPath(std::wstring_view path, DWORD* error, PathOptions options) {
    auto fail = [&](DWORD code) -> std::optional<std::wstring> {
        if (error)
            *error = code;
        return std::nullopt;
    };
    bool extended = false;
    if (path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && path[2] == L'?' && IsSep(path[3])) {
        extended = true;
        path.remove_prefix(4);
    }
    if (path.empty())
        return fail(ERROR_PATH_NOT_FOUND);
    if (options.limitMaxPath && !extended && path.size() >= MAX_PATH)
        return fail(ERROR_FILENAME_EXCED_RANGE);
    if (path.find(L'\0') != std::wstring_view::npos)
        return fail(ERROR_INVALID_NAME);
    if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1]))
        return fail(ERROR_BAD_NETPATH); // UNC shares are not part of a simulated machine

    std::wstring base;
    std::wstring_view rest;
    if (path.size() >= 2 && IsDriveLetter(path[0]) && path[1] == L':') {
        base = std::wstring(1, UpcaseChar(path[0])) + L":";
        rest = path.substr(2);
        if (!rest.empty() && !IsSep(rest[0])) {
            // Drive-relative ("C:foo"): relative to the current directory when it is on that drive.
            std::wstring cwd = CurrentDirectory();
            if (cwd.size() >= 2 && UpcaseChar(cwd[0]) == base[0])
                base = cwd;
        }
    } else if (IsSep(path[0])) {
        base = CurrentDirectory().substr(0, 2);
        rest = path;
    } else {
        base = CurrentDirectory();
        rest = path;
    }

    std::vector<std::wstring> parts = SplitComponents(base.substr(2));
    for (auto& part : SplitComponents(rest)) {
        if (part == L".")
            continue;
        if (part == L"..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        for (wchar_t c : part)
            if (c < 32 || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'*' || c == L'?' ||
                c == L':')
                return fail(ERROR_INVALID_NAME);
        parts.push_back(std::move(part));
    }
    std::wstring full = base.substr(0, 2) + L"\\";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i)
            full += L"\\";
        full += parts[i];
    }
    if (options.limitMaxPath && !extended && full.size() >= MAX_PATH)
        return fail(ERROR_FILENAME_EXCED_RANGE);
    return full;
}

std::optional<std::filesystem::path> MapPath(std::wstring_view path, DWORD* error, PathOptions options) {
    auto full = FullWindowsPath(path, error, options);
    if (!full)
        return std::nullopt;
    std::filesystem::path result =
        Machine::Current().DrivesRoot() / std::string(1, static_cast<char>((*full)[0]));
    bool exists = true;
    std::error_code ec;
    if (!std::filesystem::is_directory(result, ec))
        exists = false; // no such drive: later calls fail on the path as Windows would
    for (auto& part : SplitComponents(std::wstring_view(*full).substr(2))) {
        if (exists)
            result /= FindComponent(result, part, exists);
        else
            result /= ComponentToLinux(part);
    }
    return result;
}

std::optional<std::filesystem::path> MapPathA(std::string_view ansiPath, DWORD* error, PathOptions options) {
    return MapPath(AnsiToWide(ansiPath), error, options);
}

std::optional<std::wstring> UnmapPath(const std::filesystem::path& linuxPath) {
    std::filesystem::path drives = Machine::Current().DrivesRoot().lexically_normal();
    std::filesystem::path rel = linuxPath.lexically_normal().lexically_relative(drives);
    if (rel.empty() || *rel.begin() == "..")
        return std::nullopt;
    auto it = rel.begin();
    std::string drive = it->string();
    if (drive.size() != 1)
        return std::nullopt;
    std::wstring out = std::wstring(1, UpcaseChar(static_cast<wchar_t>(drive[0]))) + L":\\";
    bool first = true;
    for (++it; it != rel.end(); ++it) {
        if (it->empty() || *it == ".")
            continue;
        if (!first)
            out += L"\\";
        out += ComponentFromLinux(it->string());
        first = false;
    }
    return out;
}

} // namespace platform

extern "C" DWORD GetCurrentDirectoryW(DWORD nBufferLength, LPWSTR lpBuffer) {
    std::wstring cwd = platform::CurrentDirectory();
    if (!lpBuffer || nBufferLength <= cwd.size())
        return static_cast<DWORD>(cwd.size() + 1);
    std::copy(cwd.begin(), cwd.end(), lpBuffer);
    lpBuffer[cwd.size()] = L'\0';
    return static_cast<DWORD>(cwd.size());
}

extern "C" BOOL SetCurrentDirectoryW(LPCWSTR lpPathName) {
    if (!lpPathName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    DWORD error = ERROR_PATH_NOT_FOUND;
    auto full = platform::FullWindowsPath(lpPathName, &error);
    auto mapped = full ? platform::MapPath(*full, &error) : std::nullopt;
    std::error_code ec;
    if (!mapped || !std::filesystem::is_directory(*mapped, ec)) {
        SetLastError(mapped && std::filesystem::exists(*mapped, ec) ? ERROR_DIRECTORY : ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    std::lock_guard<std::mutex> lock(platform::g_cwdMutex);
    platform::g_cwd = *full;
    return TRUE;
}
