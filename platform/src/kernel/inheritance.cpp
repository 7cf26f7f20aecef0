// Handle inheritance (the bInheritHandle of security attributes and OpenThread, and CreateProcess's
// bInheritHandles) and OpenThread. State: the inheritable handles of this process and their
// descriptions; the list this process inherited, read once from its environment.
#include "kernel/inheritance.h"

#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <unistd.h>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/text.h"
#include "processthreadsapi.h"
#include "winerror.h"
#include "winnt_exceptions.h"
#include "platform/locking.h"

namespace platform::kernel {
namespace {

locking::Mutex g_lock;
std::map<uintptr_t, InheritedHandle>& Marked() {
    static auto* marked = new std::map<uintptr_t, InheritedHandle>();
    return *marked;
}

// "value=kind:target;..." with the target percent-free (names hold no ';' or '=' here).
const std::map<uintptr_t, InheritedHandle>& Inherited() {
    static const std::map<uintptr_t, InheritedHandle>* inherited = [] {
        auto* m = new std::map<uintptr_t, InheritedHandle>();
        const char* list = std::getenv("RELOCRA_INHERITED_HANDLES");
        if (!list)
            return m;
        std::stringstream in(list);
        std::string item;
        while (std::getline(in, item, ';')) {
            auto eq = item.find('=');
            auto colon = item.find(':', eq == std::string::npos ? 0 : eq);
            if (eq == std::string::npos || colon == std::string::npos)
                continue;
            uintptr_t value = std::strtoull(item.substr(0, eq).c_str(), nullptr, 0);
            if (value)
                (*m)[value] = {item.substr(eq + 1, colon - eq - 1), Utf8ToWide(item.substr(colon + 1))};
        }
        return m;
    }();
    return *inherited;
}

} // namespace

void MarkInheritable(HANDLE handle, InheritedHandle what) {
    locking::MutexLock lock(g_lock);
    Marked()[reinterpret_cast<uintptr_t>(handle)] = std::move(what);
}

std::string InheritableHandlesForChild() {
    std::string out;
    locking::MutexLock lock(g_lock);
    for (auto it = Marked().begin(); it != Marked().end();) {
        if (!LookupHandle(reinterpret_cast<HANDLE>(it->first))) { // closed since
            it = Marked().erase(it);
            continue;
        }
        if (!out.empty())
            out += ';';
        char value[24];
        std::snprintf(value, sizeof(value), "0x%llx", static_cast<unsigned long long>(it->first));
        out += std::string(value) + "=" + it->second.kind + ":" + WideToUtf8(it->second.target);
        ++it;
    }
    return out;
}

std::optional<InheritedHandle> InheritedAt(uintptr_t value) {
    auto& m = Inherited();
    auto it = m.find(value);
    if (it == m.end())
        return std::nullopt;
    return it->second;
}

uintptr_t HighestInherited() {
    auto& m = Inherited();
    return m.empty() ? 0 : m.rbegin()->first;
}

} // namespace platform::kernel

extern "C" HANDLE OpenThread(DWORD, BOOL bInheritHandle, DWORD dwThreadId) {
    PLATFORM_FAIL_POINT("OpenThread", nullptr);
    // Threads of this process only: another process's threads are not in this machine's table.
    std::string task = "/proc/self/task/" + std::to_string(dwThreadId);
    if (dwThreadId == 0 || access(task.c_str(), F_OK) != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    unsigned pid = static_cast<unsigned>(getpid());
    HANDLE h = platform::RegisterHandle(std::make_shared<platform::kernel::ThreadObject>(pid, dwThreadId));
    if (bInheritHandle)
        platform::kernel::MarkInheritable(
            h, {"Thread", std::to_wstring(pid) + L":" + std::to_wstring(dwThreadId)});
    SetLastError(ERROR_SUCCESS);
    return h;
}
