#include "DELock.h"

#include <string>

namespace DE {
namespace {

void LockDebugLine(const wchar_t* message, const wchar_t* function) {
    std::wstring line = std::wstring(message) + L"(" + function + L")\n";
    OutputDebugStringW(line.c_str());
}

// Guests and anonymous logons are refused; authenticated users and administrators may open it.
const wchar_t kMutexSecurity[] = L"D:(D;OICI;GA;;;BG)(D;OICI;GA;;;AN)(A;OICI;GA;;;AU)(A;OICI;GA;;;BA)";

} // namespace

BaseLock::~BaseLock() = default;
void BaseLock::Lock() {}
void BaseLock::UnLock() {}
int BaseLock::TryLock() {
    return 0;
}

CommonLock::CommonLock() {
    InitializeCriticalSection(&section_);
}
CommonLock::~CommonLock() {
    DeleteCriticalSection(&section_);
}
void CommonLock::Lock() {
    EnterCriticalSection(&section_);
}
void CommonLock::UnLock() {
    LeaveCriticalSection(&section_);
}
int CommonLock::TryLock() {
    return TryEnterCriticalSection(&section_);
}

NamedMutexLock::NamedMutexLock(const wchar_t* name) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorW(kMutexSecurity, SDDL_REVISION_1, &descriptor,
                                                         nullptr);
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof(attributes);
    attributes.lpSecurityDescriptor = descriptor;
    attributes.bInheritHandle = FALSE;
    mutex_ = CreateMutexW(&attributes, FALSE, name);
    if (descriptor)
        LocalFree(descriptor);
    if (!mutex_ && GetLastError() == ERROR_ALREADY_EXISTS)
        mutex_ = OpenMutexW(MUTEX_ALL_ACCESS, FALSE, name);
    if (!mutex_)
        LockDebugLine(L"NamedMutexLock Init Failed!", L"DE::NamedMutexLock::NamedMutexLock");
}

NamedMutexLock::~NamedMutexLock() {
    if (mutex_) {
        ReleaseMutex(mutex_); // fails harmlessly when this thread does not own it
        CloseHandle(mutex_);
    }
}

void NamedMutexLock::Lock() {
    if (WaitForSingleObject(mutex_, INFINITE) != WAIT_OBJECT_0)
        LockDebugLine(L"NamedMutexLock Lock Failed!", L"DE::NamedMutexLock::Lock");
}

void NamedMutexLock::UnLock() {
    if (mutex_)
        ReleaseMutex(mutex_);
}

int NamedMutexLock::TryLock() {
    return TryLock(1);
}

int NamedMutexLock::TryLock(DWORD milliseconds) {
    return WaitForSingleObject(mutex_, milliseconds) == WAIT_OBJECT_0 ? 1 : 0;
}

AutoLock::AutoLock(BaseLock* lock) : lock_(lock) {
    if (lock_)
        lock_->Lock();
}

AutoLock::AutoLock(BaseLock* lock, bool alreadyLocked) : lock_(lock) {
    if (lock_ && !alreadyLocked)
        lock_->Lock();
}

AutoLock::~AutoLock() {
    if (lock_)
        lock_->UnLock();
}

} // namespace DE
