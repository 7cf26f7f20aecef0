// LoadLibraryW, GetProcAddress and FreeLibrary for the system libraries the machine offers by its
// Windows version. State: the loaded libraries with their reference counts and the process's DPI
// awareness as Shcore's SetProcessDpiAwareness set it.
#include <atomic>
#include <map>
#include <cstdint>
#include <dlfcn.h>
#include <mutex>
#include <string>

#include "errhandlingapi.h"
#include "libloaderapi.h"
#include "platform/dpi.h"
#include "platform/failpoints.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "winerror.h"

namespace {

struct Library {
    std::wstring name;
    int references = 0;
};

std::mutex g_mutex;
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
    std::wstring name = SystemLibraryName(lpLibFileName);
    if (!platform::EqualsNoCase(name, L"Shcore.dll") || !HasShcore()) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(g_mutex);
    auto& slot = Loaded()[platform::Upcase(name)];
    if (!slot)
        slot = new Library{L"Shcore.dll", 0};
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
    std::lock_guard<std::mutex> lock(g_mutex);
    Library* library = nullptr;
    for (auto& [key, l] : Loaded())
        if (reinterpret_cast<HMODULE>(l) == hModule && l->references > 0)
            library = l;
    if (!library)
        return SystemModuleExport(hModule, lpProcName);
    // Names only; an ordinal (a value below 64 Ki in place of the pointer) is not offered here.
    if (reinterpret_cast<uintptr_t>(lpProcName) >= 0x10000 &&
        std::string(lpProcName) == "SetProcessDpiAwareness")
        return reinterpret_cast<FARPROC>(&SetProcessDpiAwarenessEntry);
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

extern "C" BOOL FreeLibrary(HMODULE hLibModule) {
    std::lock_guard<std::mutex> lock(g_mutex);
    for (auto& [key, l] : Loaded())
        if (reinterpret_cast<HMODULE>(l) == hLibModule && l->references > 0) {
            --l->references;
            return TRUE;
        }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}
