// The machine's process table (Toolhelp snapshots, process handles, termination) and the top-level
// windows other programs look for. State: the runtime record <machine>/processes.json, shared by the
// processes of the machine under the lock file processes.lock, holding the processes the launcher
// started and the ones terminated since; the rest comes from the machine's facts. The token of a
// process handle comes from here too.
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <tuple>
#include <unistd.h>

#include "errhandlingapi.h"
#include "kernel/processes_internal.h"
#include "platform/failpoints.h"
#include "platform/folder_watch.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "processes.h"
#include "securitybaseapi.h"
#include "winerror.h"
#include "winbase_localmem.h"
#include "winuser_shell.h"
#include "wtsapi32.h"
#include "platform/locking.h"

namespace platform::kernel {
namespace {

using platform::Fail;

std::filesystem::path RuntimePath() {
    return platform::Machine::Current().Root() / "processes.json";
}

// A wait on a process handle looks at the record every millisecond or so while the process runs: the
// text is read at each look, but parsed only when it differs from the text read last.
nlohmann::json ReadRuntime() {
    const std::filesystem::path path = RuntimePath();
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool opened = fd >= 0;
    std::string text;
    if (opened) {
        char buffer[16384];
        for (ssize_t n; (n = ::read(fd, buffer, sizeof(buffer))) > 0 || (n < 0 && errno == EINTR);)
            if (n > 0)
                text.append(buffer, static_cast<size_t>(n));
        ::close(fd);
    }
    static locking::Mutex lastLock;
    static auto* last = new std::tuple<std::filesystem::path, std::string, nlohmann::json>();
    {
        locking::MutexLock lock(lastLock);
        if (std::get<0>(*last) == path && std::get<1>(*last) == text)
            return std::get<2>(*last);
    }
    nlohmann::json j = opened ? nlohmann::json::parse(text, nullptr, false) : nlohmann::json::object();
    if (!j.is_object())
        j = nlohmann::json::object();
    locking::MutexLock lock(lastLock);
    *last = {path, std::move(text), j};
    return j;
}

std::string TextOf(const nlohmann::json& j, const char* key) {
    auto it = j.find(key);
    return it != j.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// A user named in a fact: by SID when given, else looked up by account name; the machine's user when
// neither is given.
security::User UserOf(const nlohmann::json& j) {
    auto& m = platform::Machine::Current();
    security::User u{platform::Utf8ToWide(TextOf(j, "user")), platform::Utf8ToWide(TextOf(j, "sid"))};
    if (u.name.empty() && u.sid.empty())
        return security::User{m.UserName(), m.UserSid()};
    if (u.sid.empty()) {
        BYTE sid[MAX_PATH];
        DWORD sidSize = sizeof(sid);
        WCHAR domain[MAX_PATH];
        DWORD domainSize = MAX_PATH;
        SID_NAME_USE use{};
        if (LookupAccountNameW(nullptr, u.name.c_str(), sid, &sidSize, domain, &domainSize, &use)) {
            LPWSTR text = nullptr;
            if (ConvertSidToStringSidW(sid, &text) && text) {
                u.sid = text;
                LocalFree(text);
            }
        }
    }
    return u;
}

ProcessEntry EntryFromJson(const nlohmann::json& j) {
    ProcessEntry e;
    e.pid = j.value("pid", 0u);
    e.parentPid = j.value("parentPid", 0u);
    e.path = platform::Utf8ToWide(TextOf(j, "path"));
    e.name = platform::Utf8ToWide(TextOf(j, "name"));
    if (e.name.empty() && !e.path.empty())
        e.name = e.path.substr(e.path.find_last_of(L'\\') + 1);
    e.user = UserOf(j);
    e.session = j.value("session", WTSGetActiveConsoleSessionId());
    e.elevated = j.value("elevated", false);
    if (j.contains("windows") && j["windows"].is_array())
        for (auto& w : j["windows"])
            if (w.is_string())
                e.windowClasses.push_back(platform::Utf8ToWide(w.get<std::string>()));
    e.linuxPid = j.value("linuxPid", 0);
    return e;
}

// Exit codes of this process's children, kept when they are reaped.
locking::Mutex g_reapedLock;
std::map<int, DWORD> g_reaped GUARDED_BY(g_reapedLock);

// The exit code Windows would give the end of a real process: its own code when it exited; the code of the
// exception for a fault, 3 for an abort (the C runtime's), and "the process terminated unexpectedly" for a
// kill, none of which a program says of itself (an installer's 1 means "installed").
DWORD ExitCodeOf(int status) {
    if (WIFEXITED(status))
        return static_cast<DWORD>(WEXITSTATUS(status));
    switch (WIFSIGNALED(status) ? WTERMSIG(status) : 0) {
    case SIGSEGV:
    case SIGBUS:
        return 0xC0000005u; // an access violation
    case SIGFPE:
        return 0xC0000094u; // an integer division by zero
    case SIGILL:
        return 0xC000001Du; // an illegal instruction
    case SIGABRT:
        return 3;
    default:
        return ERROR_PROCESS_ABORTED;
    }
}

// A real process runs while it exists and has not become a zombie.
bool LinuxProcessRuns(int pid) {
    if (pid <= 0)
        return false;
    // Our own children are reaped here, so their end (and exit code) is seen at once.
    int status = 0;
    pid_t waited = waitpid(pid, &status, WNOHANG);
    if (waited == pid) {
        locking::MutexLock lock(g_reapedLock);
        g_reaped[pid] = ExitCodeOf(status);
        return false;
    }
    if (waited == 0)
        return true;
    if (kill(pid, 0) != 0 && errno == ESRCH)
        return false;
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    std::getline(stat, line);
    auto close = line.rfind(')');
    return !line.empty() &&
           !(close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z');
}

ProcessEntry HostEntry() {
    auto& m = platform::Machine::Current();
    ProcessEntry e;
    e.pid = static_cast<unsigned>(getpid());
    // The program this process was started as (the launcher's Windows path), else the host program.
    const char* started = std::getenv("RELOCRA_PROGRAM");
    e.path = started && *started ? platform::Utf8ToWide(started) : m.HostProgramPath();
    e.name = e.path.substr(e.path.find_last_of(L'\\') + 1);
    auto token = security::ProcessToken();
    e.user = token->user;
    e.session = token->sessionId;
    e.elevated = token->elevated;
    e.linuxPid = getpid();
    return e;
}

ProcessEntry SystemEntry(unsigned pid, const wchar_t* name) {
    ProcessEntry e;
    e.pid = pid;
    e.name = name;
    e.user = security::User{L"SYSTEM", L"S-1-5-18"};
    e.elevated = true;
    return e;
}

// Process handles and windows carry the pid; a window's handle adds its index among the owner's.
HWND WindowHandle(unsigned pid, size_t index) {
    return reinterpret_cast<HWND>((static_cast<uintptr_t>(pid) << 4) | (index + 1));
}

} // namespace

void UpdateRuntime(const std::function<void(nlohmann::json&)>& change) {
    auto root = platform::Machine::Current().Root();
    int fd = ::open((root / "processes.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd >= 0)
        flock(fd, LOCK_EX);
    nlohmann::json j = ReadRuntime();
    change(j);
    auto tmp = RuntimePath();
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump(1);
    }
    std::error_code ec;
    std::filesystem::rename(tmp, RuntimePath(), ec);
    if (fd >= 0)
        ::close(fd);
}

nlohmann::json EntryToJson(const ProcessEntry& e) {
    nlohmann::json j{{"pid", e.pid},
                     {"parentPid", e.parentPid},
                     {"name", platform::WideToUtf8(e.name)},
                     {"path", platform::WideToUtf8(e.path)},
                     {"user", platform::WideToUtf8(e.user.name)},
                     {"sid", platform::WideToUtf8(e.user.sid)},
                     {"session", e.session},
                     {"elevated", e.elevated}};
    if (e.linuxPid)
        j["linuxPid"] = e.linuxPid;
    return j;
}

std::vector<ProcessEntry> RunningProcesses() {
    nlohmann::json runtime = ReadRuntime();
    nlohmann::json ended = runtime.value("ended", nlohmann::json::object());
    std::map<unsigned, ProcessEntry> table;
    table[0] = SystemEntry(0, L"[System Process]");
    table[4] = SystemEntry(4, L"System");
    ProcessEntry host = HostEntry();
    table[host.pid] = host;
    nlohmann::json facts = platform::Machine::Current().Facts();
    if (facts.contains("processes") && facts["processes"].is_array())
        for (auto& p : facts["processes"])
            if (p.is_object()) {
                ProcessEntry e = EntryFromJson(p);
                if (e.pid != 0 && e.pid != 4 && !ended.contains(std::to_string(e.pid)))
                    table[e.pid] = e;
            }
    if (runtime.contains("started") && runtime["started"].is_array())
        for (auto& p : runtime["started"]) {
            ProcessEntry e = EntryFromJson(p);
            if (ended.contains(std::to_string(e.pid)))
                continue;
            if (e.linuxPid && !LinuxProcessRuns(e.linuxPid))
                continue;
            table[e.pid] = e;
        }
    std::vector<ProcessEntry> result;
    for (auto& [pid, e] : table)
        result.push_back(e);
    return result;
}

std::optional<ProcessEntry> FindProcess(unsigned pid) {
    for (auto& e : RunningProcesses())
        if (e.pid == pid)
            return e;
    return std::nullopt;
}

ProcessEntry CurrentProcess() {
    if (auto e = FindProcess(static_cast<unsigned>(getpid())))
        return *e;
    return HostEntry();
}

namespace {

// The ends that waits on processes sleep until: one thread of the process sleeps on the pidfds of the real
// processes waited for and on the machine folders whose process record may change (another program
// terminating a process writes it there), and wakes the waits on processes when one of them stirs.
class EndWatch {
  public:
    // The watch of this process (a child forked without a new program gets its own).
    static EndWatch* Get() {
        static locking::Mutex lock;
        static EndWatch* watch = nullptr;
        locking::MutexLock guard(lock);
        if (!watch || watch->owner_ != getpid()) {
            // The parent's object stays as it was in a forked child (its lock may have been held at the
            // fork); its descriptors were closed at the fork.
            auto* made = new EndWatch();
            if (!made->Ready()) {
                delete made;
                return nullptr;
            }
            if (!watch) {
                // A forked child is handed copies of the descriptors, which no thread of its own watches:
                // it closes them at once, so that it holds only the ones it opens itself.
                pthread_atfork(nullptr, nullptr, [] {
                    if (auto* inherited = current.load(std::memory_order_acquire))
                        inherited->CloseDescriptors();
                });
            }
            watch = made;
            current.store(made, std::memory_order_release);
        }
        return watch;
    }

    std::atomic<uint32_t>* Word() { return &word_; }
    void WakeWaiters() { Waitable::Wake(&word_, false); }

    // Watches the record in root and, for a real process, its end; endFd is its pidfd (or -1 when it has
    // already gone). False when the watch cannot be set.
    bool Watch(const std::filesystem::path& root, int linuxPid, int& endFd) {
        {
            locking::MutexLock guard(lock_);
            if (std::find_if(roots_.begin(), roots_.end(), [&](const auto& r) { return r.second == root; }) ==
                roots_.end()) {
                const int added = folders_.Add(root, IN_MOVED_TO | IN_CLOSE_WRITE);
                if (added < 0)
                    return false;
                roots_[added] = root;
            }
        }
        endFd = -1;
        if (linuxPid <= 0)
            return true;
        const int fd = static_cast<int>(::syscall(SYS_pidfd_open, linuxPid, 0));
        if (fd < 0)
            return errno == ESRCH; // gone already: the first look sees that
        epoll_event e{};
        e.events = EPOLLIN | EPOLLONESHOT; // readable for good once it has ended
        e.data.fd = fd;
        if (::epoll_ctl(epoll_, EPOLL_CTL_ADD, fd, &e) < 0) {
            ::close(fd);
            return false;
        }
        endFd = fd;
        return true;
    }

    void Forget(int endFd) {
        ::epoll_ctl(epoll_, EPOLL_CTL_DEL, endFd, nullptr);
        ::close(endFd);
    }

  private:
    EndWatch() : owner_(getpid()) {
        epoll_ = ::epoll_create1(EPOLL_CLOEXEC);
        inotify_ = folders_.Descriptor();
        epoll_event e{};
        e.events = EPOLLIN;
        e.data.fd = inotify_;
        if (epoll_ < 0 || inotify_ < 0 || ::epoll_ctl(epoll_, EPOLL_CTL_ADD, inotify_, &e) < 0)
            return;
        std::thread([this] { Run(); }).detach();
        ready_ = true;
    }
    ~EndWatch() { CloseDescriptors(); }
    // Also in a forked child, where it is the one thread: no lock is taken.
    void CloseDescriptors() {
        if (epoll_ >= 0)
            ::close(epoll_);
        folders_.Abandon();
        epoll_ = inotify_ = -1;
    }
    bool Ready() const { return ready_; }

    void Run() {
        for (;;) {
            epoll_event events[16];
            const int n = ::epoll_wait(epoll_, events, 16, -1);
            if (n < 0 && errno != EINTR)
                return;
            bool stirred = false;
            for (int i = 0; i < n; ++i) {
                if (events[i].data.fd != inotify_) {
                    stirred = true;
                    continue;
                }
                folders_.Drain([&](const FolderEvent& change) {
                    // The record is replaced whole; other files of the machine folder are no news.
                    if (change.Lost() || change.name == "processes.json")
                        stirred = true;
                    if (change.Gone()) { // the folder went: one made again is watched afresh
                        locking::MutexLock guard(lock_);
                        roots_.erase(change.watch);
                    }
                });
            }
            if (stirred)
                WakeWaiters();
        }
    }

    // The watch of this process, for the fork's handler.
    static inline std::atomic<EndWatch*> current{nullptr};

    const pid_t owner_;
    FolderWatch folders_;
    int epoll_ = -1;
    int inotify_ = -1;
    bool ready_ = false;
    locking::Mutex lock_;
    std::map<int, std::filesystem::path>
        roots_ GUARDED_BY(lock_); // by watch: a folder that goes drops its watch by itself
    std::atomic<uint32_t> word_{0};
};

} // namespace

void ProcessEnded() {
    if (auto* watch = EndWatch::Get())
        watch->WakeWaiters();
}

ProcessObject::~ProcessObject() {
    if (endFd_ >= 0)
        if (auto* watch = EndWatch::Get())
            watch->Forget(endFd_);
}

bool ProcessObject::Watched() const {
    std::call_once(watchOnce_, [this] {
        auto* watch = EndWatch::Get();
        watched_ = watch && watch->Watch(platform::Machine::Current().Root(), entry.linuxPid, endFd_);
    });
    return watched_;
}

std::atomic<uint32_t>* ProcessObject::WakeWord(bool& shared) {
    shared = false;
    auto* watch = Watched() ? EndWatch::Get() : nullptr;
    return watch ? watch->Word() : nullptr;
}

Waitable::Take ProcessObject::TryTake(DWORD) {
    return ExitCode() == STILL_ACTIVE ? Take::None : Take::Taken;
}

DWORD ProcessObject::ExitCode() {
    if (FindProcess(entry.pid))
        return STILL_ACTIVE;
    nlohmann::json ended = ReadRuntime().value("ended", nlohmann::json::object());
    auto it = ended.find(std::to_string(entry.pid));
    if (it != ended.end() && it->is_number())
        return it->get<DWORD>();
    locking::MutexLock lock(g_reapedLock);
    auto reaped = g_reaped.find(entry.linuxPid);
    return reaped != g_reaped.end() ? reaped->second : 0;
}

} // namespace platform::kernel

namespace {

using platform::Fail;
using platform::kernel::ProcessObject;

struct Snapshot : platform::KernelObject {
    const char* Kind() const override { return "Snapshot"; }
    std::vector<platform::kernel::ProcessEntry> entries;
    size_t next = 0;
};

BOOL FillEntry(HANDLE hSnapshot, LPPROCESSENTRY32W lppe, bool first) {
    auto snapshot = platform::LookupHandleAs<Snapshot>(hSnapshot);
    if (!snapshot)
        return Fail(ERROR_INVALID_HANDLE);
    if (!lppe || lppe->dwSize != sizeof(PROCESSENTRY32W))
        return Fail(ERROR_BAD_LENGTH);
    if (first)
        snapshot->next = 0;
    if (snapshot->next >= snapshot->entries.size())
        return Fail(ERROR_NO_MORE_FILES);
    const auto& e = snapshot->entries[snapshot->next++];
    lppe->cntUsage = 0;
    lppe->th32ProcessID = e.pid;
    lppe->th32DefaultHeapID = 0;
    lppe->th32ModuleID = 0;
    lppe->cntThreads = e.pid == 0 ? 0 : 1;
    lppe->th32ParentProcessID = e.parentPid;
    lppe->pcPriClassBase = 8;
    lppe->dwFlags = 0;
    size_t n = std::min<size_t>(e.name.size(), MAX_PATH - 1);
    std::copy(e.name.begin(), e.name.begin() + n, lppe->szExeFile);
    lppe->szExeFile[n] = L'\0';
    return TRUE;
}

} // namespace

extern "C" HANDLE CreateToolhelp32Snapshot(DWORD dwFlags, DWORD) {
    PLATFORM_FAIL_POINT("CreateToolhelp32Snapshot", INVALID_HANDLE_VALUE);
    if (!(dwFlags & TH32CS_SNAPPROCESS)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto snapshot = std::make_shared<Snapshot>();
    snapshot->entries = platform::kernel::RunningProcesses();
    return platform::RegisterHandle(snapshot);
}

extern "C" BOOL Process32FirstW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    return FillEntry(hSnapshot, lppe, true);
}

extern "C" BOOL Process32NextW(HANDLE hSnapshot, LPPROCESSENTRY32W lppe) {
    return FillEntry(hSnapshot, lppe, false);
}

extern "C" HANDLE OpenProcess(DWORD dwDesiredAccess, BOOL, DWORD dwProcessId) {
    PLATFORM_FAIL_POINT("OpenProcess", nullptr);
    if (dwProcessId == 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto entry = platform::kernel::FindProcess(dwProcessId);
    if (!entry) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // The system process, other users' processes and elevated ones are closed to an unelevated
    // caller; a limited query right is open to everyone.
    auto self = platform::security::ProcessToken();
    bool limited = (dwDesiredAccess & ~(PROCESS_QUERY_LIMITED_INFORMATION | SYNCHRONIZE)) == 0;
    bool own = platform::EqualsNoCase(entry->user.sid, self->user.sid) && !entry->elevated;
    if (dwProcessId == 4 || (!self->elevated && !own && !limited)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return nullptr;
    }
    return platform::RegisterHandle(std::make_shared<ProcessObject>(*entry, dwDesiredAccess));
}

// A process handle's token is the one its entry in the table describes.
extern "C" BOOL OpenProcessToken(HANDLE ProcessHandle, DWORD DesiredAccess, PHANDLE TokenHandle) {
    PLATFORM_FAIL_POINT("OpenProcessToken", FALSE);
    if (!TokenHandle)
        return Fail(ERROR_INVALID_PARAMETER);
    *TokenHandle = nullptr;
    std::shared_ptr<platform::security::Token> token;
    if (ProcessHandle == GetCurrentProcess()) {
        token = platform::security::ProcessToken();
    } else {
        auto process = platform::LookupHandleAs<ProcessObject>(ProcessHandle);
        if (!process)
            return Fail(ERROR_INVALID_HANDLE);
        // Another user's or an elevated process's token is reachable only from an elevated caller.
        auto self = platform::security::ProcessToken();
        bool sameUser = platform::EqualsNoCase(process->entry.user.sid, self->user.sid);
        if (!self->elevated && (!sameUser || process->entry.elevated))
            return Fail(ERROR_ACCESS_DENIED);
        token = std::make_shared<platform::security::Token>(process->entry.user);
        token->elevated = process->entry.elevated;
        token->sessionId = process->entry.session;
    }
    token->access = DesiredAccess == MAXIMUM_ALLOWED ? TOKEN_ALL_ACCESS : DesiredAccess;
    *TokenHandle = platform::RegisterHandle(token);
    return TRUE;
}

extern "C" BOOL TerminateProcess(HANDLE hProcess, UINT uExitCode) {
    PLATFORM_FAIL_POINT("TerminateProcess", FALSE);
    if (hProcess == GetCurrentProcess())
        _exit(static_cast<int>(uExitCode & 0xFF));
    auto process = platform::LookupHandleAs<ProcessObject>(hProcess);
    if (!process)
        return Fail(ERROR_INVALID_HANDLE);
    if (!(process->access & PROCESS_TERMINATE))
        return Fail(ERROR_ACCESS_DENIED);
    if (!platform::kernel::FindProcess(process->entry.pid))
        return Fail(ERROR_ACCESS_DENIED); // Windows answers so for a process that has already ended
    if (process->entry.linuxPid > 0) {
        kill(process->entry.linuxPid, SIGKILL);
        int status = 0;
        waitpid(process->entry.linuxPid, &status, 0);
        locking::MutexLock lock(platform::kernel::g_reapedLock);
        platform::kernel::g_reaped[process->entry.linuxPid] = uExitCode;
    }
    nlohmann::json facts = platform::Machine::Current().Facts();
    platform::kernel::UpdateRuntime([&](nlohmann::json& j) {
        j["ended"][std::to_string(process->entry.pid)] = uExitCode;
        // A process marked "restartOnTerminate" (a program that a watchdog starts again, as some
        // messengers do) comes back at once under a new pid.
        auto restarted = [&](const nlohmann::json& list) -> nlohmann::json {
            if (list.is_array())
                for (const auto& p : list)
                    if (p.is_object() && p.value("pid", 0u) == process->entry.pid &&
                        p.value("restartOnTerminate", false))
                        return p;
            return nullptr;
        };
        nlohmann::json again = restarted(facts.value("processes", nlohmann::json::array()));
        if (again.is_null())
            again = restarted(j.value("started", nlohmann::json::array()));
        if (!again.is_null()) {
            unsigned next = j.value("nextPid", 9000u);
            again["pid"] = next;
            j["nextPid"] = next + 4;
            j["started"].push_back(again);
        }
    });
    platform::Waitable::NotifyAll();
    platform::kernel::ProcessEnded();
    return TRUE;
}

extern "C" BOOL GetExitCodeProcess(HANDLE hProcess, LPDWORD lpExitCode) {
    if (!lpExitCode)
        return Fail(ERROR_INVALID_PARAMETER);
    if (hProcess == GetCurrentProcess()) {
        *lpExitCode = STILL_ACTIVE;
        return TRUE;
    }
    auto process = platform::LookupHandleAs<ProcessObject>(hProcess);
    if (!process)
        return Fail(ERROR_INVALID_HANDLE);
    *lpExitCode = process->ExitCode();
    return TRUE;
}

extern "C" DWORD GetProcessId(HANDLE Process) {
    if (Process == GetCurrentProcess())
        return static_cast<DWORD>(getpid());
    auto process = platform::LookupHandleAs<ProcessObject>(Process);
    if (!process) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return process->entry.pid;
}

extern "C" HWND FindWindowW(LPCWSTR lpClassName, LPCWSTR) {
    PLATFORM_FAIL_POINT("FindWindowW", nullptr);
    if (lpClassName) {
        for (auto& e : platform::kernel::RunningProcesses())
            for (size_t i = 0; i < e.windowClasses.size() && i < 15; ++i)
                if (platform::EqualsNoCase(e.windowClasses[i], lpClassName))
                    return platform::kernel::WindowHandle(e.pid, i);
    }
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
}

extern "C" DWORD GetWindowThreadProcessId(HWND hWnd, LPDWORD lpdwProcessId) {
    PLATFORM_FAIL_POINT("GetWindowThreadProcessId", 0);
    auto value = reinterpret_cast<uintptr_t>(hWnd);
    unsigned pid = static_cast<unsigned>(value >> 4);
    size_t index = (value & 0xF);
    auto entry = value ? platform::kernel::FindProcess(pid) : std::nullopt;
    if (!entry || index == 0 || index > entry->windowClasses.size()) {
        SetLastError(ERROR_INVALID_WINDOW_HANDLE);
        return 0;
    }
    if (lpdwProcessId)
        *lpdwProcessId = pid;
    // Each process's windows belong to one user-interface thread with a number of its own.
    return pid + 4;
}
