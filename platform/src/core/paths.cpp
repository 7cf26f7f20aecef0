// Win32 path rules and the current directory, on the machine's folders; keeps the current directory.
#include "platform/paths.h"

#include <algorithm>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <vector>

#include "core/folder_names.h"
#include "core/path_look.h"
#include "files/files_internal.h"
#include "errhandlingapi.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "processenv.h"
#include "winerror.h"
#include "platform/locking.h"

namespace platform {
namespace {

locking::Mutex g_cwdMutex;
std::wstring g_cwd; // empty: the folder the process was started in, else the install folder

// The current folder's hold, once the process has set one (or taken over the one it was started with);
// never destroyed, so that no exit meets a released table: the hold ends with the process.
std::optional<files::ShareHold>& CurrentFolderHold() {
    static auto* hold = new std::optional<files::ShareHold>();
    return *hold;
}

// The current folder a started program was given by its starter.
std::wstring StartingFolder() {
    std::string variable = files::kCurrentFolderVariable;
    variable.pop_back(); // the "="
    const char* given = std::getenv(variable.c_str());
    return given && *given ? Utf8ToWide(given) : std::wstring();
}

std::wstring CurrentDirectory() {
    locking::MutexLock lock(g_cwdMutex);
    if (!g_cwd.empty())
        return g_cwd;
    std::wstring dir = StartingFolder();
    if (dir.empty())
        dir = Machine::Current().InstallDir();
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

// A full path, and whether it came with the \\?\ prefix: such a path names what it says, so mapping
// it must not apply the Win32 rules a second time.
struct FullPath {
    std::wstring full;
    bool extended = false;
};

// Whether a full path after its drive ("\\a\\b") is already as the rules below leave it: no empty, "."
// or ".." name, none ending in a dot or blank, no "/" and no character a name may not hold. Most paths
// that reach the file calls are, and are then taken whole instead of name by name.
bool IsPlainRest(std::wstring_view rest) {
    if (rest.size() < 2 || rest[0] != L'\\')
        return false;
    wchar_t previous = L'\\';
    for (size_t i = 1; i < rest.size(); ++i) {
        const wchar_t c = rest[i];
        if (c == L'\\') {
            if (previous == L'\\' || previous == L'.' || previous == L' ')
                return false;
        } else if (c < 32 || c == L'/' || c == L'<' || c == L'>' || c == L'"' || c == L'|' || c == L'*' ||
                   c == L'?' || c == L':') {
            return false;
        }
        previous = c;
    }
    return previous != L'\\' && previous != L'.' && previous != L' ';
}

std::optional<FullPath> Normalize(std::wstring_view path, DWORD* error, PathOptions options) {
    auto fail = [&](DWORD code) -> std::optional<FullPath> {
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
    if (extended) {
        // Windows hands what follows the prefix to the object manager as it stands: UNC\ is the network
        // redirector, a drive is a file path, and any other name is a device-namespace object that a
        // simulated machine does not have.
        if (path.size() >= 3 && UpcaseChar(path[0]) == L'U' && UpcaseChar(path[1]) == L'N' &&
            UpcaseChar(path[2]) == L'C' && (path.size() == 3 || IsSep(path[3])))
            return fail(ERROR_BAD_NETPATH);
        if (path.size() < 2 || !IsDriveLetter(path[0]) || path[1] != L':')
            return fail(SplitComponents(path).size() > 1 ? ERROR_PATH_NOT_FOUND : ERROR_FILE_NOT_FOUND);
    }
    if (options.limitMaxPath && !extended && path.size() >= MAX_PATH)
        return fail(ERROR_FILENAME_EXCED_RANGE);
    if (path.find(L'\0') != std::wstring_view::npos)
        return fail(ERROR_INVALID_NAME);
    if (path.size() >= 2 && IsSep(path[0]) && IsSep(path[1]))
        return fail(ERROR_BAD_NETPATH); // UNC shares are not part of a simulated machine

    if (path.size() >= 3 && IsDriveLetter(path[0]) && path[1] == L':' && IsPlainRest(path.substr(2))) {
        FullPath plain{std::wstring(path), extended};
        plain.full[0] = UpcaseChar(plain.full[0]);
        return plain;
    }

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
    std::vector<std::wstring> given = SplitComponents(rest);
    bool endsWithSep = !rest.empty() && IsSep(rest.back());
    for (size_t i = 0; i < given.size(); ++i) {
        std::wstring& part = given[i];
        if (part == L".")
            continue;
        if (part == L"..") {
            if (!parts.empty())
                parts.pop_back();
            continue;
        }
        if (!extended) {
            // Win32 drops what NTFS could not tell apart from the name without it: every trailing dot and
            // space of the last name (nothing left names the folder itself), one dot ending another.
            if (i + 1 == given.size() && !endsWithSep) {
                size_t keep = part.find_last_not_of(L". ");
                part.erase(keep == std::wstring::npos ? 0 : keep + 1);
                if (part.empty())
                    continue;
            } else if (part.size() >= 2 && part.back() == L'.' && part[part.size() - 2] != L'.') {
                part.pop_back();
            }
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
    return FullPath{std::move(full), extended};
}

// Whether Win32 takes the last name of a full path for a device: CON, PRN, AUX, NUL, COM1-9 and LPT1-9 in
// any case, also with an extension or blanks after them, in every folder. Such a name never reaches the
// file system (the machine has none of these devices); only a \\?\ path names a file by it.
bool IsDeviceName(std::wstring_view full) {
    std::wstring_view name = full.substr(full.find_last_of(L'\\') + 1);
    name = name.substr(0, name.find(L'.'));
    while (!name.empty() && name.back() == L' ')
        name.remove_suffix(1);
    std::wstring upper = Upcase(name);
    if (upper == L"CON" || upper == L"PRN" || upper == L"AUX" || upper == L"NUL")
        return true;
    if (upper.size() == 4 && (upper.compare(0, 3, L"COM") == 0 || upper.compare(0, 3, L"LPT") == 0)) {
        wchar_t digit = upper[3];
        return (digit >= L'1' && digit <= L'9') || digit == L'\u00B9' || digit == L'\u00B2' ||
               digit == L'\u00B3';
    }
    return false;
}

bool IsFolder(const std::filesystem::path& p, struct stat& st) {
    return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The Linux name of name in the Linux folder dir, and whether it exists there: the exact name
// first, then one that differs only in case.
std::string FindComponent(const std::filesystem::path& dir, const std::wstring& name, bool& exists) {
    std::string exact = ComponentToLinux(name);
    struct stat st {};
    exists = true;
    if (::lstat((dir / exact).c_str(), &st) == 0)
        return exact;
    if (IsFolder(dir, st))
        if (auto found = paths::FindNameNoCase(dir, st, name))
            return *found;
    exists = false;
    return exact;
}

// A look afresh, with what its caller asked of it.
PathLook Asked(const PathLook& asked) {
    PathLook look;
    look.lookOtherSpellings = asked.lookOtherSpellings;
    look.lookAtEntry = asked.lookAtEntry;
    look.likelyNew = asked.likelyNew;
    return look;
}

// The Linux path of a full path "X:\a\b", and what was seen of its entry.
std::filesystem::path MapFull(std::wstring_view full, PathLook& look) {
    std::string drive = Machine::Current().DrivesRootText();
    drive += '/';
    drive += static_cast<char>(full[0]);
    // The names after "X:\", one separator between each two: encoded whole, each separator then made the
    // Linux one (no name holds a separator, and none ends inside a character's encoding).
    const std::wstring_view names = full.substr(std::min<size_t>(full.size(), 3));
    std::string linuxPath = drive;
    if (!names.empty()) {
        linuxPath += '/';
        const size_t from = linuxPath.size();
        linuxPath += ComponentToLinux(names);
        std::replace(linuxPath.begin() + static_cast<std::ptrdiff_t>(from), linuxPath.end(), '\\', '/');
    }
    // Most paths name something with its exact case, or a new name in a folder that exists: one or two
    // calls settle them. The first call takes the whole status, which the caller usually wants next.
    std::filesystem::path result(std::move(linuxPath));
    const PathLook asked = look;
    look = Asked(asked);
    const bool otherSpellings = asked.lookOtherSpellings;
    if (!asked.lookAtEntry)
        return result;
    struct stat st {};
    // A name most likely new is settled by its folder's names alone; any other by its own status first.
    const bool folderFirst = asked.likelyNew && otherSpellings && !names.empty();
    if (!folderFirst && ::statx(AT_FDCWD, result.c_str(), AT_STATX_SYNC_AS_STAT | AT_SYMLINK_NOFOLLOW,
                                STATX_BASIC_STATS | STATX_BTIME, &look.entry) == 0) {
        look.state = PathLook::State::Present;
        return result;
    }
    if (!names.empty()) {
        std::filesystem::path parent = result.parent_path();
        if (IsFolder(parent, st)) {
            if (otherSpellings)
                if (auto found =
                        paths::FindNameNoCase(parent, st, names.substr(names.find_last_of(L'\\') + 1))) {
                    // Another spelling is taken only where the name as given is not there itself.
                    if (*found == result.filename().native() ||
                        (folderFirst && ::lstat(result.c_str(), &st) == 0))
                        return result;
                    return parent / *found;
                }
            look.state = PathLook::State::Absent;
            look.folder = st;
            return result;
        }
    }
    // A name on the way differs in case, or is missing (the rest then keeps the case it was given).
    const std::vector<std::wstring> parts = SplitComponents(names);
    result = drive;
    bool exists = IsFolder(result, st);
    for (size_t i = 0; i < parts.size(); ++i) {
        const bool asSpelled = !exists || (i + 1 == parts.size() && !otherSpellings);
        result /= asSpelled ? ComponentToLinux(parts[i]) : FindComponent(result, parts[i], exists);
    }
    return result;
}

} // namespace

std::string ComponentToLinux(std::wstring_view name) {
    return WideToUtf8(name);
}

std::wstring ComponentFromLinux(std::string_view name) {
    return Utf8ToWide(name);
}

uint64_t FolderReadsForLookup() {
    return paths::FolderReads();
}

std::optional<std::wstring> FullWindowsPath(std::wstring_view path, DWORD* error, PathOptions options) {
    auto normalized = Normalize(path, error, options);
    if (!normalized)
        return std::nullopt;
    // A long-path name keeps its prefix: without it the full path would meet the length limit and the
    // trimming of trailing dots and blanks again when it is used.
    if (normalized->extended)
        return L"\\\\?\\" + normalized->full;
    return std::move(normalized->full);
}

std::wstring_view WithoutLongPathPrefix(std::wstring_view path) {
    if (path.size() >= 4 && IsSep(path[0]) && IsSep(path[1]) && path[2] == L'?' && IsSep(path[3]))
        path.remove_prefix(4);
    return path;
}

std::optional<std::filesystem::path> MapPath(std::wstring_view path, DWORD* error, PathOptions options) {
    PathLook look;
    return MapPathLooking(path, error, options, look);
}

std::optional<std::filesystem::path> MapPathLooking(std::wstring_view path, DWORD* error, PathOptions options,
                                                    PathLook& look) {
    look = Asked(look);
    auto normalized = Normalize(path, error, options);
    if (!normalized)
        return std::nullopt;
    if (!normalized->extended && IsDeviceName(normalized->full)) {
        if (error)
            *error = ERROR_FILE_NOT_FOUND;
        return std::nullopt;
    }
    return MapFull(normalized->full, look);
}

std::optional<std::filesystem::path> MapPathA(std::string_view ansiPath, DWORD* error, PathOptions options) {
    return MapPath(AnsiToWide(ansiPath), error, options);
}

std::optional<std::wstring> UnmapPath(const std::filesystem::path& linuxPath) {
    // A name as the kernel resolves it, under the drives folder, has no "." or ".." or doubled
    // separator to settle first: read as it stands.
    const std::string& normal = Machine::Current().NormalDrivesRootText();
    const std::string& given = linuxPath.native();
    if (given.size() > normal.size() + 1 && given.compare(0, normal.size(), normal) == 0 &&
        given[normal.size()] == '/') {
        const std::string_view rest = std::string_view(given).substr(normal.size() + 1);
        // The drive is one letter's folder: "." there is the drives folder itself, made plain below.
        bool plain =
            rest[0] != '.' && (rest.size() == 1 || (rest.size() > 2 && rest[1] == '/' && rest.back() != '/'));
        for (size_t start = 2; plain && start < rest.size();) {
            const size_t end = std::min(rest.find('/', start), rest.size());
            const std::string_view name = rest.substr(start, end - start);
            plain = !name.empty() && name != "." && name != "..";
            start = end + 1;
        }
        if (plain) {
            std::wstring out = std::wstring(1, UpcaseChar(static_cast<wchar_t>(rest[0]))) + L":\\";
            if (rest.size() > 2) {
                out += ComponentFromLinux(rest.substr(2));
                std::replace(out.begin() + 3, out.end(), L'/', L'\\');
            }
            return out;
        }
    }
    const std::filesystem::path drives(normal);
    std::filesystem::path rel = linuxPath.lexically_normal().lexically_relative(drives);
    // The drives folder itself ("."), or a place beside it, is on no drive.
    if (rel.empty() || *rel.begin() == ".." || *rel.begin() == ".")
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
    auto normalized = platform::Normalize(lpPathName, &error, {});
    if (!normalized) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    platform::PathLook look;
    std::filesystem::path mapped = platform::MapFull(normalized->full, look);
    std::error_code ec;
    if (!std::filesystem::is_directory(mapped, ec)) {
        SetLastError(std::filesystem::exists(mapped, ec) ? ERROR_DIRECTORY : ERROR_FILE_NOT_FOUND);
        return FALSE;
    }
    // The new folder is held before the old one is let go: setting the same folder again keeps it held.
    auto hold = platform::files::HoldCurrentFolder(normalized->full);
    locking::MutexLock lock(platform::g_cwdMutex);
    auto& current = platform::CurrentFolderHold();
    if (!current && platform::g_cwd.empty())
        current = platform::files::AdoptStartingFolder(platform::StartingFolder());
    current = std::move(hold);
    platform::g_cwd = normalized->full;
    return TRUE;
}
