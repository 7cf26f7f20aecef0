// The process environment (GetEnvironmentVariableW) of the machine's logged-on user, from the
// machine's facts: the variables every Windows session has, derived from the user and the usual
// folders, overridden by the "environment" fact (a name mapped to false is not set). Names compare
// without regard to case. And GetLongPathNameW over mapped paths: a component written as an 8.3
// alias (PROGRA~1) becomes the name it stands for; other components stay as given. No state.
#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "errhandlingapi.h"
#include "fileapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "processenv.h"
#include "winerror.h"

namespace fs = std::filesystem;

namespace {

// Upper-cased name -> (name as Windows spells it, value); a value of nullopt is unset.
using Environment = std::map<std::wstring, std::pair<std::wstring, std::optional<std::wstring>>>;

Environment MachineEnvironment() {
    platform::Machine& machine = platform::Machine::Current();
    std::wstring user = machine.UserName();
    std::wstring profile = L"C:\\Users\\" + user;
    Environment env;
    auto set = [&](const std::wstring& name, std::optional<std::wstring> value) {
        env[platform::Upcase(name)] = {name, std::move(value)};
    };
    set(L"ALLUSERSPROFILE", L"C:\\ProgramData");
    set(L"APPDATA", profile + L"\\AppData\\Roaming");
    set(L"COMPUTERNAME", machine.ComputerName());
    set(L"HOMEDRIVE", L"C:");
    set(L"HOMEPATH", L"\\Users\\" + user);
    set(L"LOCALAPPDATA", profile + L"\\AppData\\Local");
    set(L"ProgramData", L"C:\\ProgramData");
    set(L"ProgramFiles", L"C:\\Program Files");
    set(L"ProgramFiles(x86)", L"C:\\Program Files (x86)");
    set(L"ProgramW6432", L"C:\\Program Files");
    set(L"PUBLIC", L"C:\\Users\\Public");
    set(L"SystemDrive", L"C:");
    set(L"SystemRoot", L"C:\\Windows");
    set(L"TEMP", profile + L"\\AppData\\Local\\Temp");
    set(L"TMP", profile + L"\\AppData\\Local\\Temp");
    set(L"USERNAME", user);
    set(L"USERPROFILE", profile);
    set(L"windir", L"C:\\Windows");
    nlohmann::json facts = machine.Facts();
    auto overrides = facts.find("environment");
    if (overrides != facts.end() && overrides->is_object()) {
        for (const auto& [name, value] : overrides->items()) {
            if (value.is_string())
                set(platform::Utf8ToWide(name), platform::Utf8ToWide(value.get<std::string>()));
            else if (value.is_boolean() && !value.get<bool>())
                set(platform::Utf8ToWide(name), std::nullopt);
        }
    }
    return env;
}

// The size of a wide result as the W functions report it: the length on success, the size needed
// with the terminator when the buffer is too small.
DWORD CopyEnvironmentOut(const std::wstring& text, LPWSTR buffer, DWORD size) {
    if (!buffer || size <= text.size())
        return static_cast<DWORD>(text.size() + 1);
    std::copy(text.begin(), text.end(), buffer);
    buffer[text.size()] = L'\0';
    return static_cast<DWORD>(text.size());
}

bool IsSep(wchar_t c) {
    return c == L'\\' || c == L'/';
}

// The 8.3 alias's stem and extension: upper case, without blanks, dots and the characters 8.3 names
// refuse, the stem cut to six characters for the ~N suffix and the extension to three.
std::pair<std::wstring, std::wstring> AliasParts(const std::wstring& name) {
    size_t dot = name.find_last_of(L'.');
    std::wstring stem = dot == std::wstring::npos || dot == 0 ? name : name.substr(0, dot);
    std::wstring ext = dot == std::wstring::npos || dot == 0 ? L"" : name.substr(dot + 1);
    auto clean = [](const std::wstring& text, size_t limit) {
        std::wstring out;
        for (wchar_t c : text) {
            if (c == L' ' || c == L'.')
                continue;
            if (std::wcschr(L"+,;=[]", c))
                c = L'_';
            out += platform::UpcaseChar(c);
            if (out.size() == limit)
                break;
        }
        return out;
    };
    return {clean(stem, 6), clean(ext, 3)};
}

// The entry of dir that the alias names: the N-th, in name order, of the entries sharing its stem.
std::optional<std::wstring> ResolveAlias(const fs::path& dir, const std::wstring& alias) {
    std::vector<std::wstring> names;
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator(dir, ec))
        names.push_back(platform::ComponentFromLinux(entry.path().filename().string()));
    std::sort(names.begin(), names.end(), [](const std::wstring& a, const std::wstring& b) {
        return platform::Upcase(a) < platform::Upcase(b);
    });
    std::map<std::wstring, int> seen;
    std::wstring wanted = platform::Upcase(alias);
    for (const auto& name : names) {
        auto [stem, ext] = AliasParts(name);
        int n = ++seen[stem];
        std::wstring candidate = stem + L"~" + std::to_wstring(n) + (ext.empty() ? L"" : L"." + ext);
        if (candidate == wanted)
            return name;
    }
    return std::nullopt;
}

} // namespace

extern "C" DWORD GetEnvironmentVariableW(LPCWSTR lpName, LPWSTR lpBuffer, DWORD nSize) {
    PLATFORM_FAIL_POINT("GetEnvironmentVariableW", 0);
    if (!lpName || !*lpName) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    Environment env = MachineEnvironment();
    auto it = env.find(platform::Upcase(lpName));
    if (it == env.end() || !it->second.second) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    SetLastError(ERROR_SUCCESS);
    return CopyEnvironmentOut(*it->second.second, lpBuffer, nSize);
}

extern "C" DWORD GetEnvironmentVariableA(LPCSTR lpName, LPSTR lpBuffer, DWORD nSize) {
    if (!lpName) {
        SetLastError(ERROR_ENVVAR_NOT_FOUND);
        return 0;
    }
    std::wstring value(32767, L'\0');
    DWORD n = GetEnvironmentVariableW(platform::AnsiToWide(lpName).c_str(), value.data(),
                                      static_cast<DWORD>(value.size()));
    if (n == 0)
        return 0;
    std::string ansi = platform::WideToAnsi(value.substr(0, n));
    if (!lpBuffer || nSize <= ansi.size())
        return static_cast<DWORD>(ansi.size() + 1);
    std::memcpy(lpBuffer, ansi.c_str(), ansi.size() + 1);
    return static_cast<DWORD>(ansi.size());
}

extern "C" DWORD GetLongPathNameW(LPCWSTR lpszShortPath, LPWSTR lpszLongPath, DWORD cchBuffer) {
    PLATFORM_FAIL_POINT("GetLongPathNameW", 0);
    if (!lpszShortPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::wstring given = lpszShortPath;
    platform::PathOptions options;
    options.limitMaxPath = true;
    DWORD error = ERROR_SUCCESS;
    auto mapped = platform::MapPath(given, &error, options);
    if (!mapped) {
        SetLastError(error);
        return 0;
    }
    std::error_code ec;
    if (fs::exists(*mapped, ec)) {
        SetLastError(ERROR_SUCCESS);
        return CopyEnvironmentOut(given, lpszLongPath, cchBuffer);
    }
    // Somewhere an alias stands for a longer name: walk the components from the drive's root,
    // keeping the text of every component that exists as written.
    size_t start = given.compare(0, 4, L"\\\\?\\") == 0 ? 4 : 0;
    if (given.size() < start + 3 || given[start + 1] != L':' || !IsSep(given[start + 2])) {
        SetLastError(ERROR_FILE_NOT_FOUND); // a relative path whose target does not exist
        return 0;
    }
    std::wstring result = given.substr(0, start + 3);
    size_t pos = start + 3;
    while (pos < given.size()) {
        size_t end = pos;
        while (end < given.size() && !IsSep(given[end]))
            ++end;
        std::wstring component = given.substr(pos, end - pos);
        bool last = end >= given.size();
        if (!component.empty()) {
            auto here = platform::MapPath(result + component, nullptr, options);
            if (!here || !fs::exists(*here, ec)) {
                auto dir = platform::MapPath(result, nullptr, options);
                auto name = component.find(L'~') != std::wstring::npos && dir ? ResolveAlias(*dir, component)
                                                                              : std::nullopt;
                if (!name) {
                    SetLastError(last ? ERROR_FILE_NOT_FOUND : ERROR_PATH_NOT_FOUND);
                    return 0;
                }
                component = *name;
            }
        }
        result += component;
        if (!last)
            result += given[end];
        pos = end + 1;
    }
    SetLastError(ERROR_SUCCESS);
    return CopyEnvironmentOut(result, lpszLongPath, cchBuffer);
}
