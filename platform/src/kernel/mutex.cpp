// Mutexes. Ownership inside a process is a thread id and a recursion count; a named mutex adds a
// state file under <machine>/objects/ on which open file description locks carry the cross-process
// part: byte 1 is held shared by every process with a handle (so "exists" is "someone holds byte 1"),
// byte 0 exclusively by the process whose thread owns the mutex. The kernel drops both locks when a
// process dies, and the owner recorded in the file then tells the next owner that it was abandoned.
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <sys/file.h>
#include <unistd.h>

#include "errhandlingapi.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "processthreadsapi.h"
#include "winbase_mutex.h"
#include "winerror.h"

namespace platform {
namespace {

bool LockByte(int fd, short type, off_t byte, bool wait) {
    struct flock fl {};
    fl.l_type = type;
    fl.l_whence = SEEK_SET;
    fl.l_start = byte;
    fl.l_len = 1;
    return fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0;
}

bool ThreadAlive(DWORD tid) {
    return access(("/proc/self/task/" + std::to_string(tid)).c_str(), F_OK) == 0;
}

// State file record: the owning process (0 when none) and the descriptor text.
struct Record {
    long pid = 0;
    std::string sddl;
};

Record ReadRecord(int fd) {
    Record r;
    char buf[4096];
    ssize_t n = pread(fd, buf, sizeof(buf) - 1, 0);
    if (n <= 0)
        return r;
    buf[n] = 0;
    char* end = nullptr;
    r.pid = std::strtol(buf, &end, 10);
    if (end && *end == '\n')
        r.sddl = std::string(end + 1, buf + n);
    if (!r.sddl.empty() && r.sddl.back() == '\n')
        r.sddl.pop_back();
    return r;
}

void WriteRecord(int fd, const Record& r) {
    std::string text = std::to_string(r.pid) + "\n" + r.sddl + "\n";
    if (pwrite(fd, text.data(), text.size(), 0) == static_cast<ssize_t>(text.size()))
        (void)ftruncate(fd, static_cast<off_t>(text.size()));
}

class Mutex : public Waitable {
  public:
    explicit Mutex(int fd = -1) : fd_(fd) {}
    ~Mutex() override {
        if (fd_ >= 0)
            close(fd_);
    }
    const char* Kind() const override { return "Mutex"; }
    bool NeedsPolling() const override { return fd_ >= 0; }

    bool IsSignaled(DWORD tid) const override {
        if (count_ > 0)
            return ownerTid_ == tid || !ThreadAlive(ownerTid_);
        if (fd_ < 0 || processHolds_)
            return true;
        // Taking byte 0 reserves the mutex for the Acquire that follows under the same WaitLock. A
        // wait for all of several objects that then times out keeps the reservation until this
        // process next owns and releases the mutex or closes it.
        processHolds_ = LockByte(fd_, F_WRLCK, 0, false);
        return processHolds_;
    }

    bool Acquire(DWORD tid) override {
        if (count_ > 0 && ownerTid_ == tid) {
            ++count_;
            return false;
        }
        bool abandoned = count_ > 0; // its owning thread ended without releasing it
        if (fd_ >= 0 && count_ == 0) {
            Record r = ReadRecord(fd_);
            abandoned = r.pid != 0; // the owning process ended without releasing it
            r.pid = getpid();
            WriteRecord(fd_, r);
        }
        ownerTid_ = tid;
        count_ = 1;
        return abandoned;
    }

    DWORD Release(DWORD tid) {
        {
            std::lock_guard<std::mutex> lock(WaitLock());
            if (count_ == 0 || ownerTid_ != tid)
                return ERROR_NOT_OWNER;
            if (--count_ > 0)
                return ERROR_SUCCESS;
            ownerTid_ = 0;
            if (fd_ >= 0) {
                Record r = ReadRecord(fd_);
                r.pid = 0;
                WriteRecord(fd_, r);
                LockByte(fd_, F_UNLCK, 0, false);
                processHolds_ = false;
            }
        }
        NotifyAll();
        return ERROR_SUCCESS;
    }

    // A new mutex taken by its creator at once.
    void TakeInitially(DWORD tid) {
        std::lock_guard<std::mutex> lock(WaitLock());
        if (IsSignaled(tid))
            Acquire(tid);
    }

    int Fd() const { return fd_; }

  private:
    int fd_;
    mutable bool processHolds_ = false;
    DWORD ownerTid_ = 0;
    unsigned count_ = 0;
};

std::mutex g_mutexNames;
std::map<std::string, std::weak_ptr<Mutex>>& MutexNames() {
    static auto* names = new std::map<std::string, std::weak_ptr<Mutex>>();
    return *names;
}

// Names are case-sensitive; "Local\" is the session namespace that unprefixed names live in.
std::string NameKey(const std::wstring& name) {
    std::wstring n = name;
    if (n.rfind(L"Local\\", 0) == 0)
        n = n.substr(6);
    return Machine::Current().Root().string() + "|" + WideToUtf8(n);
}

std::filesystem::path StateFile(const std::wstring& name) {
    std::wstring n = name.rfind(L"Local\\", 0) == 0 ? name.substr(6) : name;
    uint64_t h = 1469598103934665603ull;
    for (unsigned char c : WideToUtf8(n)) {
        h ^= c;
        h *= 1099511628211ull;
    }
    char hex[17];
    std::snprintf(hex, sizeof(hex), "%016llx", static_cast<unsigned long long>(h));
    return Machine::Current().Root() / "objects" / ("mutex-" + std::string(hex));
}

// Opens the named mutex's state file and joins its holders. existed tells whether another process
// held it; without create, a mutex nobody holds is not found (fd -1).
int JoinNamed(const std::wstring& name, bool create, bool& existed) {
    existed = false;
    std::filesystem::path file = StateFile(name);
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    int names = open((file.parent_path() / ".names").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (names < 0)
        return -1;
    flock(names, LOCK_EX); // one process at a time decides whether a name is new
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) {
        if (LockByte(fd, F_WRLCK, 1, false)) {
            if (create) {
                WriteRecord(fd, Record{});
                LockByte(fd, F_RDLCK, 1, true);
            } else {
                close(fd);
                fd = -1;
            }
        } else {
            existed = true;
            if (!LockByte(fd, F_RDLCK, 1, true)) {
                close(fd);
                fd = -1;
            }
        }
    }
    flock(names, LOCK_UN);
    close(names);
    return fd;
}

constexpr char kSdMagic[8] = "RLCSD01";

// SDDL: "O:" owner, "G:" group, "D:" and "S:" with flags and ACEs "(type;flags;rights;guid;guid;sid)".
bool ValidSid(const std::wstring& s) {
    if (s.size() == 2)
        return iswupper(s[0]) && iswupper(s[1]);
    if (s.rfind(L"S-1-", 0) != 0 || s.size() < 5)
        return false;
    for (size_t i = 4; i < s.size(); ++i)
        if (!(iswdigit(s[i]) || (s[i] == L'-' && s[i - 1] != L'-')))
            return false;
    return iswdigit(s.back());
}

bool ValidRights(const std::wstring& r) {
    if (r.rfind(L"0x", 0) == 0 || r.rfind(L"0X", 0) == 0) {
        if (r.size() == 2)
            return false;
        for (size_t i = 2; i < r.size(); ++i)
            if (!iswxdigit(r[i]))
                return false;
        return true;
    }
    static const wchar_t* codes[] = {L"GA", L"GR", L"GW", L"GX", L"RC", L"SD", L"WD", L"WO", L"RP", L"WP",
                                     L"CC", L"DC", L"LC", L"SW", L"LO", L"DT", L"CR", L"FA", L"FR", L"FW",
                                     L"FX", L"KA", L"KR", L"KW", L"KX", L"NR", L"NW", L"NX"};
    if (r.empty() || r.size() % 2)
        return false;
    for (size_t i = 0; i < r.size(); i += 2) {
        bool known = false;
        for (auto* c : codes)
            known = known || r.compare(i, 2, c) == 0;
        if (!known)
            return false;
    }
    return true;
}

bool ValidAce(const std::wstring& ace) {
    std::vector<std::wstring> f;
    size_t start = 0;
    for (;;) {
        size_t semi = ace.find(L';', start);
        f.push_back(ace.substr(start, semi == std::wstring::npos ? std::wstring::npos : semi - start));
        if (semi == std::wstring::npos)
            break;
        start = semi + 1;
    }
    if (f.size() != 6 && f.size() != 7)
        return false;
    static const wchar_t* types[] = {L"A",  L"D",  L"OA", L"OD", L"AU", L"AL",
                                     L"OU", L"OL", L"ML", L"XA", L"XD"};
    bool typeOk = false;
    for (auto* t : types)
        typeOk = typeOk || f[0] == t;
    static const wchar_t* flags[] = {L"CI", L"OI", L"NP", L"IO", L"ID", L"SA", L"FA"};
    bool flagsOk = f[1].size() % 2 == 0;
    for (size_t i = 0; flagsOk && i < f[1].size(); i += 2) {
        bool known = false;
        for (auto* c : flags)
            known = known || f[1].compare(i, 2, c) == 0;
        flagsOk = known;
    }
    return typeOk && flagsOk && ValidRights(f[2]) && ValidSid(f[5]);
}

bool ValidSddl(const std::wstring& text) {
    size_t i = 0;
    bool any = false;
    while (i < text.size()) {
        if (i + 1 >= text.size() || text[i + 1] != L':')
            return false;
        wchar_t part = text[i];
        i += 2;
        if (part == L'O' || part == L'G') {
            size_t end = i;
            while (end < text.size() && !(end + 1 < text.size() && text[end + 1] == L':' &&
                                          (text[end] == L'G' || text[end] == L'D' || text[end] == L'S')))
                ++end;
            if (!ValidSid(text.substr(i, end - i)))
                return false;
            i = end;
        } else if (part == L'D' || part == L'S') {
            while (i < text.size() && text[i] != L'(' && text[i + 1] != L':') {
                if (text.compare(i, 2, L"AI") == 0 || text.compare(i, 2, L"AR") == 0)
                    i += 2;
                else if (text[i] == L'P')
                    i += 1;
                else if (text.compare(i, 17, L"NO_ACCESS_CONTROL") == 0)
                    i += 17;
                else
                    return false;
            }
            while (i < text.size() && text[i] == L'(') {
                size_t close = text.find(L')', i);
                if (close == std::wstring::npos || !ValidAce(text.substr(i + 1, close - i - 1)))
                    return false;
                i = close + 1;
            }
        } else {
            return false;
        }
        any = true;
    }
    return any;
}

} // namespace

std::wstring SecurityDescriptorText(PSECURITY_DESCRIPTOR descriptor) {
    if (!descriptor || std::memcmp(descriptor, kSdMagic, sizeof(kSdMagic)) != 0)
        return L"";
    return Utf8ToWide(static_cast<const char*>(descriptor) + sizeof(kSdMagic));
}

std::wstring NamedMutexSecurity(const std::wstring& name) {
    int fd = open(StateFile(name).c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return L"";
    Record r = ReadRecord(fd);
    close(fd);
    return Utf8ToWide(r.sddl);
}

} // namespace platform

using platform::Mutex;

extern "C" BOOL ConvertStringSecurityDescriptorToSecurityDescriptorW(LPCWSTR StringSecurityDescriptor,
                                                                     DWORD StringSDRevision,
                                                                     PSECURITY_DESCRIPTOR* SecurityDescriptor,
                                                                     PULONG SecurityDescriptorSize) {
    PLATFORM_FAIL_POINT("ConvertStringSecurityDescriptorToSecurityDescriptorW", FALSE);
    if (!StringSecurityDescriptor || !SecurityDescriptor) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    if (StringSDRevision != SDDL_REVISION_1) {
        SetLastError(ERROR_UNKNOWN_REVISION);
        return FALSE;
    }
    if (!platform::ValidSddl(StringSecurityDescriptor)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    std::string text = platform::WideToUtf8(StringSecurityDescriptor);
    size_t size = sizeof(platform::kSdMagic) + text.size() + 1;
    auto* block = static_cast<char*>(LocalAlloc(LPTR, size));
    if (!block)
        return FALSE;
    std::memcpy(block, platform::kSdMagic, sizeof(platform::kSdMagic));
    std::memcpy(block + sizeof(platform::kSdMagic), text.c_str(), text.size() + 1);
    *SecurityDescriptor = block;
    if (SecurityDescriptorSize)
        *SecurityDescriptorSize = static_cast<ULONG>(size);
    return TRUE;
}

extern "C" HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES lpMutexAttributes, BOOL bInitialOwner, LPCWSTR lpName) {
    PLATFORM_FAIL_POINT("CreateMutexW", nullptr);
    const DWORD self = GetCurrentThreadId();
    if (!lpName || !*lpName) {
        auto mutex = std::make_shared<Mutex>();
        if (bInitialOwner)
            mutex->TakeInitially(self);
        HANDLE h = platform::RegisterHandle(mutex);
        SetLastError(ERROR_SUCCESS);
        return h;
    }
    std::shared_ptr<Mutex> mutex;
    bool existed = false;
    {
        std::lock_guard<std::mutex> lock(platform::g_mutexNames);
        auto& slot = platform::MutexNames()[platform::NameKey(lpName)];
        mutex = slot.lock();
        existed = mutex != nullptr;
        if (!mutex) {
            int fd = platform::JoinNamed(lpName, true, existed);
            if (fd < 0) {
                SetLastError(ERROR_ACCESS_DENIED);
                return nullptr;
            }
            mutex = std::make_shared<Mutex>(fd);
            slot = mutex;
            if (!existed && lpMutexAttributes && lpMutexAttributes->lpSecurityDescriptor) {
                platform::Record r = platform::ReadRecord(fd);
                r.sddl = platform::WideToUtf8(
                    platform::SecurityDescriptorText(lpMutexAttributes->lpSecurityDescriptor));
                platform::WriteRecord(fd, r);
            }
        }
    }
    // An existing mutex is opened as it is; the initial-owner wish counts only for a new one.
    if (!existed && bInitialOwner)
        mutex->TakeInitially(self);
    HANDLE h = platform::RegisterHandle(mutex);
    SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

extern "C" HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
    PLATFORM_FAIL_POINT("OpenMutexW", nullptr);
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    std::shared_ptr<Mutex> mutex;
    {
        std::lock_guard<std::mutex> lock(platform::g_mutexNames);
        auto& slot = platform::MutexNames()[platform::NameKey(lpName)];
        mutex = slot.lock();
        if (!mutex) {
            bool existed = false;
            int fd = platform::JoinNamed(lpName, false, existed);
            if (fd < 0) {
                SetLastError(ERROR_FILE_NOT_FOUND);
                return nullptr;
            }
            mutex = std::make_shared<Mutex>(fd);
            slot = mutex;
        }
    }
    return platform::RegisterHandle(mutex);
}

extern "C" BOOL ReleaseMutex(HANDLE hMutex) {
    PLATFORM_FAIL_POINT("ReleaseMutex", FALSE);
    auto mutex = platform::LookupHandleAs<Mutex>(hMutex);
    if (!mutex) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    DWORD rc = mutex->Release(GetCurrentThreadId());
    if (rc != ERROR_SUCCESS) {
        SetLastError(rc);
        return FALSE;
    }
    return TRUE;
}
