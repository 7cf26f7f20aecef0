// LoadLibraryW, GetProcAddress and FreeLibrary for the system libraries the machine offers by its
// Windows version and for the vendor libraries installed on it. State: the loaded libraries with their
// reference counts, a vendor library's file held while it is loaded, and the process's DPI awareness as
// Shcore's SetProcessDpiAwareness set it.
#include <atomic>
#include <map>
#include <cstdint>
#include <cctype>
#include <dlfcn.h>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#include "errhandlingapi.h"
#include "files/files_internal.h"
#include "libloaderapi.h"
#include "platform/dpi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winerror.h"
#include "platform/locking.h"

namespace {

struct Library {
    std::wstring name;
    int references = 0;
    void* vendor = nullptr;             // a vendor library's stand-in, opened by dlopen
    platform::files::ShareHold image{}; // the library's file on the machine, held while it is loaded
};

locking::Mutex g_mutex;
std::map<std::wstring, Library*>& Loaded() {
    static auto* loaded = new std::map<std::wstring, Library*>();
    return *loaded;
}

std::atomic<int> g_awareness{-1};

constexpr HRESULT kEAccessDenied = static_cast<HRESULT>(0x80070005u);
constexpr HRESULT kEInvalidArg = static_cast<HRESULT>(0x80070057u);

// Called through the pointer GetProcAddress hands out, with Shcore's signature.
HRESULT WINAPI SetProcessDpiAwarenessEntry(int value) {
    if (value < 0 || value > 2)
        return kEInvalidArg;
    int unset = -1;
    // Once set, the awareness stays, as on Windows.
    return g_awareness.compare_exchange_strong(unset, value) ? 0 : kEAccessDenied;
}

// Shcore came with Windows 8.1 (6.3).
bool HasShcore() {
    const auto& m = platform::Machine::Current();
    DWORD major = m.Fact<DWORD>("/os/major", 10), minor = m.Fact<DWORD>("/os/minor", 0);
    return major > 6 || (major == 6 && minor >= 3);
}

// The system folder's file name of a library path, or empty for a path elsewhere.
std::wstring SystemLibraryName(const std::wstring& path) {
    auto slash = path.find_last_of(L"\\/");
    std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (slash != std::wstring::npos) {
        std::wstring folder = path.substr(0, slash);
        if (!platform::EqualsNoCase(folder, L"C:\\Windows\\System32"))
            return L"";
    }
    return name;
}

// The vendor libraries the platform stands in for, by file name: the stand-in is lib<stem>.so in the
// platform library's own folder.
const wchar_t* const VENDOR_LIBRARIES[] = {L"murocapi.dll"};

std::wstring FileName(const std::wstring& path) {
    auto slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool IsVendorLibrary(const std::wstring& name) {
    for (const wchar_t* known : VENDOR_LIBRARIES)
        if (platform::EqualsNoCase(name, known))
            return true;
    return false;
}

bool IsAbsolute(const std::wstring& path) {
    return (path.size() >= 3 && path[1] == L':' && (path[2] == L'\\' || path[2] == L'/')) ||
           (path.size() >= 2 && (path[0] == L'\\' || path[0] == L'/') &&
            (path[1] == L'\\' || path[1] == L'/'));
}

bool FileOnMachine(const std::wstring& windowsPath) {
    auto mapped = platform::MapPath(windowsPath);
    std::error_code ec;
    return mapped && std::filesystem::is_regular_file(*mapped, ec);
}

// Where the Windows loader finds a library named without a folder: the program's folder, then the
// system folder. Empty when neither holds it.
std::wstring SearchLibrary(const std::wstring& name) {
    std::wstring host = platform::Machine::Current().HostProgramPath();
    auto slash = host.find_last_of(L'\\');
    std::wstring folders[] = {slash == std::wstring::npos ? L"" : host.substr(0, slash + 1),
                              L"C:\\Windows\\System32\\"};
    for (const auto& folder : folders)
        if (!folder.empty() && FileOnMachine(folder + name))
            return folder + name;
    return L"";
}

void* OpenVendorStandIn(const std::wstring& name) {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<const void*>(&LoadLibraryW), &info) || !info.dli_fname)
        return nullptr;
    std::string stem = platform::WideToUtf8(name.substr(0, name.size() - 4));
    for (auto& c : stem)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    std::filesystem::path so = std::filesystem::path(info.dli_fname).parent_path() / ("lib" + stem + ".so");
    return dlopen(so.c_str(), RTLD_NOW | RTLD_LOCAL);
}

// A vendor library installed on the machine: loaded from the file the path names (a bare name is
// searched for), nullptr with the error set when there is no such file.
HMODULE LoadVendorLibrary(const std::wstring& requested) {
    std::wstring path = IsAbsolute(requested) ? requested : SearchLibrary(FileName(requested));
    if (path.empty() || !FileOnMachine(path)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    locking::MutexLock lock(g_mutex);
    auto full = platform::FullWindowsPath(path);
    if (full)
        *full =
            std::wstring(platform::WithoutLongPathPrefix(*full)); // one library, however its name was written
    auto& slot = Loaded()[platform::Upcase(full ? *full : path)];
    if (!slot || !slot->vendor) {
        void* handle = OpenVendorStandIn(FileName(path));
        if (!handle) {
            SetLastError(ERROR_BAD_EXE_FORMAT);
            return nullptr;
        }
        if (!slot)
            slot = new Library{full ? *full : path, 0, nullptr};
        slot->vendor = handle;
    }
    if (slot->references == 0)
        if (auto mapped = platform::MapPath(slot->name))
            if (auto hold = platform::files::HoldImage(*mapped))
                slot->image = std::move(*hold);
    ++slot->references;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(slot);
}

} // namespace

namespace platform {

int ProcessDpiAwareness() {
    return g_awareness.load();
}

void ResetProcessDpiAwareness() {
    g_awareness.store(-1);
}

} // namespace platform

extern "C" HMODULE LoadLibraryW(LPCWSTR lpLibFileName) {
    PLATFORM_FAIL_POINT("LoadLibraryW", nullptr);
    if (!lpLibFileName || !*lpLibFileName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (IsVendorLibrary(FileName(lpLibFileName)))
        return LoadVendorLibrary(lpLibFileName);
    std::wstring name = SystemLibraryName(lpLibFileName);
    // ADVAPI32 is part of every Windows; its exports are the platform's own functions.
    bool advapi = platform::EqualsNoCase(name, L"ADVAPI32.dll");
    if (!advapi && (!platform::EqualsNoCase(name, L"Shcore.dll") || !HasShcore())) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    locking::MutexLock lock(g_mutex);
    auto& slot = Loaded()[platform::Upcase(name)];
    if (!slot)
        slot = new Library{advapi ? L"ADVAPI32.dll" : L"Shcore.dll", 0};
    ++slot->references;
    SetLastError(ERROR_SUCCESS);
    return reinterpret_cast<HMODULE>(slot);
}

// A module the process holds without loading it (ntdll.dll, kernel32.dll, ... by GetModuleHandleW):
// its exports are the platform's own functions of that name.
static FARPROC SystemModuleExport(HMODULE hModule, LPCSTR lpProcName) {
    if (!hModule || !lpProcName || reinterpret_cast<uintptr_t>(lpProcName) < 0x10000) {
        SetLastError(hModule ? ERROR_PROC_NOT_FOUND : ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    void* symbol = dlsym(RTLD_DEFAULT, lpProcName);
    if (!symbol) {
        SetLastError(ERROR_PROC_NOT_FOUND);
        return nullptr;
    }
    return reinterpret_cast<FARPROC>(symbol);
}

extern "C" FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName) {
    locking::MutexLock lock(g_mutex);
    Library* library = nullptr;
    for (auto& [key, l] : Loaded())
        if (reinterpret_cast<HMODULE>(l) == hModule && l->references > 0)
            library = l;
    if (!library)
        return SystemModuleExport(hModule, lpProcName);
    if (library->vendor) {
        void* symbol =
            reinterpret_cast<uintptr_t>(lpProcName) >= 0x10000 ? dlsym(library->vendor, lpProcName) : nullptr;
        if (!symbol)
            SetLastError(ERROR_PROC_NOT_FOUND);
        return reinterpret_cast<FARPROC>(symbol);
    }
    if (library->name == L"ADVAPI32.dll")
        return SystemModuleExport(hModule, lpProcName);
    // Names only; an ordinal (a value below 64 Ki in place of the pointer) is not offered here.
    if (reinterpret_cast<uintptr_t>(lpProcName) >= 0x10000 &&
        std::string(lpProcName) == "SetProcessDpiAwareness")
        return reinterpret_cast<FARPROC>(&SetProcessDpiAwarenessEntry);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

extern "C" BOOL FreeLibrary(HMODULE hLibModule) {
    locking::MutexLock lock(g_mutex);
    for (auto& [key, l] : Loaded())
        if (reinterpret_cast<HMODULE>(l) == hLibModule && l->references > 0) {
            if (--l->references == 0)
                l->image.Release();
            return TRUE;
        }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
