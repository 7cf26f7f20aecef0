// Mutexes and security-descriptor text. Ownership inside a process is a thread id and a recursion
// count; a named mutex is a state file of the machine (see named_objects.h) whose owner lock the owning
// process holds and whose record names the owning process ("pid", 0 when released) and the
// descriptor text ("sddl"). The kernel drops the owner lock when a process dies, and the owner still
// recorded then tells the next owner that the mutex was abandoned.
#include <cstring>
#include <cwctype>
#include <memory>
#include <mutex>
#include <string>
#include <unistd.h>
#include <vector>

#include "errhandlingapi.h"
#include "kernel/named_objects.h"
#include "platform/failpoints.h"
#include "platform/handles.h"
#include "platform/text.h"
#include "processthreadsapi.h"
#include "winbase_mutex.h"
#include "winerror.h"

namespace platform {
namespace {

class Mutex;

// The mutexes a thread owns. They live while it owns them, even with every handle closed, and are
// abandoned when it ends.
struct OwnedByThread {
    std::vector<std::shared_ptr<Mutex>> mutexes;
    ~OwnedByThread();
};
thread_local OwnedByThread t_owned;

class Mutex : public Waitable, public std::enable_shared_from_this<Mutex> {
  public:
    explicit Mutex(std::unique_ptr<named::SharedObject> shared = nullptr) : shared_(std::move(shared)) {}
    const char* Kind() const override { return "Mutex"; }
    // A named mutex whose owning process ends is released by the kernel, which wakes nobody.
    bool NeedsPolling() const override { return shared_ != nullptr; }
    std::atomic<uint32_t>* WakeWord(bool& shared) override {
        shared = shared_ && shared_->WakeWord();
        return shared ? shared_->WakeWord() : &word_;
    }

    Take TryTake(DWORD tid) override {
        if (count_ > 0) {
            if (ownerTid_ != tid)
                return Take::None;
            ++count_;
            return Take::Taken;
        }
        bool abandoned = false;
        if (shared_) {
            if (!shared_->TryLockOwner())
                return Take::None; // another process owns it
            shared_->Update([&](named::Record& r) {
                undoPid_ = r.Number("pid");
                r.SetNumber("pid", getpid());
                return true;
            });
            abandoned = undoPid_ != 0; // its owner ended without releasing it
        } else {
            abandoned = abandoned_;
            abandoned_ = false;
        }
        undoAbandoned_ = abandoned;
        ownerTid_ = tid;
        count_ = 1;
        t_owned.mutexes.push_back(shared_from_this());
        return abandoned ? Take::Abandoned : Take::Taken;
    }

    void GiveBack(DWORD) override {
        if (--count_ > 0)
            return;
        abandoned_ = undoAbandoned_;
        Disown(undoPid_);
        WakeWaiters();
    }

    DWORD Release(DWORD tid) {
        {
            std::lock_guard<std::mutex> lock(WaitLock());
            if (count_ == 0 || ownerTid_ != tid)
                return ERROR_NOT_OWNER;
            if (--count_ > 0)
                return ERROR_SUCCESS;
            Disown(0);
        }
        WakeWaiters();
        return ERROR_SUCCESS;
    }

    // The owning thread ends: the next waiter takes the mutex abandoned.
    void Abandon(DWORD tid) {
        {
            std::lock_guard<std::mutex> lock(WaitLock());
            if (count_ == 0 || ownerTid_ != tid)
                return;
            count_ = 0;
            ownerTid_ = 0;
            abandoned_ = true;
            if (shared_)
                shared_->UnlockOwner(); // the record keeps naming this process as the owner
        }
        WakeWaiters();
    }

    // A new mutex taken by its creator before anyone else can see it.
    void TakeInitially(DWORD tid) {
        std::lock_guard<std::mutex> lock(WaitLock());
        ownerTid_ = tid;
        count_ = 1;
        t_owned.mutexes.push_back(shared_from_this());
    }

  private:
    void WakeWaiters() {
        bool shared = false;
        Wake(WakeWord(shared), shared);
    }

    // Ends this process's ownership, recording pid as the owner left behind (0: released).
    void Disown(long pid) {
        ownerTid_ = 0;
        count_ = 0;
        if (shared_) {
            shared_->Update([&](named::Record& r) {
                r.SetNumber("pid", pid);
                return true;
            });
            shared_->UnlockOwner();
        }
        auto& owned = t_owned.mutexes;
        for (auto it = owned.begin(); it != owned.end(); ++it)
            if (it->get() == this) {
                owned.erase(it); // may be the last reference: nothing of this object is used after
                return;
            }
    }

    std::unique_ptr<named::SharedObject> shared_;
    DWORD ownerTid_ = 0;
    unsigned count_ = 0;
    bool abandoned_ = false; // unnamed: its owning thread ended without releasing it
    long undoPid_ = 0;
    bool undoAbandoned_ = false;
    std::atomic<uint32_t> word_{0};
};

OwnedByThread::~OwnedByThread() {
    auto mutexes = std::move(this->mutexes);
    const DWORD self = GetCurrentThreadId();
    for (auto& m : mutexes)
        m->Abandon(self);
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
    auto record = named::Peek(name);
    if (!record || record->kind != "Mutex")
        return L"";
    auto it = record->fields.find("sddl");
    return it == record->fields.end() ? L"" : Utf8ToWide(it->second);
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
    // An existing mutex is opened as it is; the initial-owner wish counts only for a new one, which
    // is then owned before any other process or thread can find it.
    bool owned = false;
    auto opened = platform::named::Open(
        lpName, "Mutex", true,
        [&](platform::named::SharedObject& shared, platform::named::Record& r) {
            owned = bInitialOwner && shared.TryLockOwner();
            r.SetNumber("pid", owned ? getpid() : 0);
            if (lpMutexAttributes && lpMutexAttributes->lpSecurityDescriptor)
                r.fields["sddl"] = platform::WideToUtf8(
                    platform::SecurityDescriptorText(lpMutexAttributes->lpSecurityDescriptor));
        },
        [&](std::unique_ptr<platform::named::SharedObject> shared, const platform::named::Record&) {
            auto mutex = std::make_shared<Mutex>(std::move(shared));
            if (owned)
                mutex->TakeInitially(self);
            return mutex;
        });
    if (!opened.object) {
        SetLastError(opened.error);
        return nullptr;
    }
    HANDLE h = platform::RegisterHandle(opened.object);
    SetLastError(opened.existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
    return h;
}

extern "C" HANDLE OpenMutexW(DWORD, BOOL, LPCWSTR lpName) {
    PLATFORM_FAIL_POINT("OpenMutexW", nullptr);
    if (!lpName || !*lpName) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto opened = platform::named::Open(
        lpName, "Mutex", false, [](platform::named::SharedObject&, platform::named::Record&) {},
        [](std::unique_ptr<platform::named::SharedObject> shared, const platform::named::Record&) {
            return std::make_shared<Mutex>(std::move(shared));
        });
    if (!opened.object) {
        SetLastError(opened.error);
        return nullptr;
    }
    return platform::RegisterHandle(opened.object);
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
