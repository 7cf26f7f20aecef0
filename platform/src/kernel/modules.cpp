#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <link.h>
#include <map>
#include <mutex>
#include <unistd.h>

#include "errhandlingapi.h"
#include "libloaderapi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "processenv.h"
#include "winerror.h"
#include "platform/locking.h"

namespace platform {
namespace {

// An HMODULE is the address of one of these; NULL stands for the executable, as on Windows.
struct Module {
    std::wstring name; // "Quillet.dll"
    bool system = false;
};

locking::Mutex g_moduleMutex;
std::map<std::wstring, Module*>& Modules() {
    static auto* modules = new std::map<std::wstring, Module*>();
    return *modules;
}

HMODULE Intern(const std::wstring& name, bool system) {
    locking::MutexLock lock(g_moduleMutex);
    auto& slot = Modules()[Upcase(name)];
    if (!slot)
        slot = new Module{name, system};
    return reinterpret_cast<HMODULE>(slot);
}

const Module* Find(HMODULE h) {
    locking::MutexLock lock(g_moduleMutex);
    for (auto& [key, m] : Modules())
        if (reinterpret_cast<HMODULE>(m) == h)
            return m;
    return nullptr;
}

// Windows modules every process has loaded.
bool IsSystemModule(const std::wstring& upperName) {
    static const wchar_t* names[] = {L"KERNEL32.DLL", L"NTDLL.DLL",   L"KERNELBASE.DLL", L"USER32.DLL",
                                     L"ADVAPI32.DLL", L"SHELL32.DLL", L"OLE32.DLL",      L"WS2_32.DLL"};
    for (auto* n : names)
        if (upperName == n)
            return true;
    return false;
}

// "libQuillet.so" -> "Quillet.dll"
std::wstring DllNameOf(const std::string& soPath) {
    std::string base = soPath.substr(soPath.find_last_of('/') + 1);
    if (base.rfind("lib", 0) == 0)
        base = base.substr(3);
    auto so = base.find(".so");
    if (so != std::string::npos)
        base = base.substr(0, so);
    return Utf8ToWide(base) + L".dll";
}

bool IsLoadedLibrary(const std::wstring& upperDllName) {
    struct Search {
        std::wstring want;
        bool found = false;
    } search{upperDllName};
    dl_iterate_phdr(
        [](dl_phdr_info* info, size_t, void* data) -> int {
            auto* s = static_cast<Search*>(data);
            if (info->dlpi_name && *info->dlpi_name && Upcase(DllNameOf(info->dlpi_name)) == s->want) {
                s->found = true;
                return 1;
            }
            return 0;
        },
        &search);
    return search.found;
}

// The executable: the Windows path the launcher started this process from, else the machine's host
// program.
std::wstring SelfProgramPath() {
    if (const char* started = std::getenv("RELOCRA_PROGRAM"); started && *started)
        return Utf8ToWide(started);
    return Machine::Current().HostProgramPath();
}

std::wstring ModulePath(HMODULE h, bool& ok) {
    ok = true;
    Machine& m = Machine::Current();
    if (!h)
        return SelfProgramPath();
    const Module* module = Find(h);
    if (!module) {
        ok = false;
        return {};
    }
    if (module->system)
        return L"C:\\Windows\\System32\\" + module->name;
    return m.InstallDir() + L"\\" + module->name;
}

std::wstring QuoteArgument(const std::wstring& arg) {
    if (!arg.empty() && arg.find_first_of(L" \t\"") == std::wstring::npos)
        return arg;
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : arg) {
        if (c == L'\\') {
            ++backslashes;
        } else if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
            out.push_back(c);
            backslashes = 0;
            continue;
        } else {
            backslashes = 0;
        }
        out.push_back(c);
    }
    out.append(backslashes, L'\\');
    out.push_back(L'"');
    return out;
}

} // namespace
} // namespace platform

extern "C" HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
    if (!lpModuleName)
        return nullptr;
    // Lets a test see a library that was loaded under another file name.
    PLATFORM_FAIL_POINT("GetModuleHandleW", nullptr);
    std::wstring name = lpModuleName;
    auto slash = name.find_last_of(L"\\/");
    if (slash != std::wstring::npos)
        name = name.substr(slash + 1);
    if (name.find(L'.') == std::wstring::npos)
        name += L".dll";
    std::wstring upper = platform::Upcase(name);
    bool system = platform::IsSystemModule(upper);
    if (!system && !platform::IsLoadedLibrary(upper)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return platform::Intern(name, system);
}

extern "C" HMODULE GetModuleHandleA(LPCSTR lpModuleName) {
    if (!lpModuleName)
        return nullptr;
    return GetModuleHandleW(platform::AnsiToWide(lpModuleName).c_str());
}

extern "C" BOOL GetModuleHandleExW(DWORD dwFlags, LPCWSTR lpModuleName, HMODULE* phModule) {
    if (!phModule) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *phModule = nullptr;
    if (!(dwFlags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS)) {
        if (!lpModuleName) {
            return TRUE; // the executable
        }
        *phModule = GetModuleHandleW(lpModuleName);
        return *phModule ? TRUE : FALSE;
    }
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(lpModuleName), &info) || !info.dli_fname) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return FALSE;
    }
    char exe[4096] = {};
    ssize_t n = readlink("/proc/self/exe", exe, sizeof(exe) - 1);
    std::string owner = info.dli_fname;
    char resolved[4096] = {};
    if (realpath(owner.c_str(), resolved))
        owner = resolved;
    if (n > 0 && owner == std::string(exe, n))
        return TRUE; // an address in the executable: the host program
    *phModule = platform::Intern(platform::DllNameOf(owner), false);
    return TRUE;
}

extern "C" DWORD GetModuleFileNameW(HMODULE hModule, LPWSTR lpFilename, DWORD nSize) {
    PLATFORM_FAIL_POINT("GetModuleFileNameW", 0);
    bool ok = false;
    std::wstring path = platform::ModulePath(hModule, ok);
    if (!ok) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return 0;
    }
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    // Too small a buffer gets the truncated, terminated path and the buffer's size, as on Windows 10.
    if (path.size() >= nSize) {
        std::copy(path.begin(), path.begin() + (nSize - 1), lpFilename);
        lpFilename[nSize - 1] = L'\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::copy(path.begin(), path.end(), lpFilename);
    lpFilename[path.size()] = L'\0';
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(path.size());
}

extern "C" DWORD GetModuleFileNameA(HMODULE hModule, LPSTR lpFilename, DWORD nSize) {
    std::wstring wide(MAX_PATH * 4, L'\0');
    DWORD n = GetModuleFileNameW(hModule, wide.data(), static_cast<DWORD>(wide.size()));
    if (n == 0)
        return 0;
    std::string ansi = platform::WideToAnsi(wide.substr(0, n));
    if (!lpFilename || nSize == 0) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    if (ansi.size() >= nSize) {
        std::memcpy(lpFilename, ansi.data(), nSize - 1);
        lpFilename[nSize - 1] = '\0';
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return nSize;
    }
    std::memcpy(lpFilename, ansi.c_str(), ansi.size() + 1);
    return static_cast<DWORD>(ansi.size());
}

namespace {

std::wstring BuildCommandLine() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> args;
    size_t start = 0;
    for (size_t i = 0; i < all.size(); ++i)
        if (all[i] == '\0') {
            args.push_back(all.substr(start, i - start));
            start = i + 1;
        }
    std::wstring line = L"\"" + platform::SelfProgramPath() + L"\"";
    for (size_t i = 1; i < args.size(); ++i)
        line += L" " + platform::QuoteArgument(platform::Utf8ToWide(args[i]));
    return line;
}

} // namespace

extern "C" LPWSTR GetCommandLineW(void) {
    static std::wstring* line = new std::wstring(BuildCommandLine());
    return line->data();
}

extern "C" LPSTR GetCommandLineA(void) {
    static std::string* line = new std::string(platform::WideToAnsi(GetCommandLineW()));
    return line->data();
}
