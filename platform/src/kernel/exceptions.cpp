// Structured exceptions over POSIX signals (kernel32's unhandled-exception filter), the C runtime's
// invalid-parameter handler and abort behaviour, ntdll's RtlCaptureContext and RtlWalkFrameChain, and
// procedure lookup in the system modules. State: the filter, the invalid-parameter handler and the abort
// flags, set by the installing call, and each thread's alternate signal stack (kernel/fault_stack.h);
// the signal path itself allocates nothing and takes no lock, so a fault inside the allocator still
// reaches the filter.
#include <atomic>
#include <cstdint>
#include <cstring>
#include <dlfcn.h>
#include <execinfo.h>
#include <pthread.h>
#include <sys/mman.h>
#include <ucontext.h>
#include <unistd.h>

#include "errhandlingapi.h"
#include "files/machine_table.h"
#include "kernel/end_by_signal.h"
#include "kernel/fault_stack.h"
#include "winerror.h"
#include "winnt_exceptions.h"

namespace {

std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> g_filter{nullptr};
std::atomic<_invalid_parameter_handler> g_invalidParameter{nullptr};
std::atomic<unsigned> g_abortBehavior{_WRITE_ABORT_MSG | _CALL_REPORTFAULT};

// The installing thread's stack, to tell a stack overflow from another access violation.
std::atomic<uintptr_t> g_stackLow{0};
std::atomic<uintptr_t> g_stackHigh{0};

// Large enough for a filter that formats, starts a process and waits, in sanitizer builds too.
constexpr size_t kAltStackSize = 4u << 20;

const int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE};

// Whether this thread has had its stack seen to, and whether it runs the filter now. Initial-exec, as
// the signal handler reads them and may not be the first to touch a lazily made thread block.
__attribute__((tls_model("initial-exec"))) thread_local bool t_covered = false;
__attribute__((tls_model("initial-exec"))) thread_local bool t_inFilter = false;

// A thread's own stack: its first page holds this record, the rest is the stack. The record is the
// value of the thread's key, whose destructor gives the stack back when the thread ends.
struct ThreadStack {
    void* mapping;
    size_t size;
    stack_t previous; // what the thread had before (a sanitizer's small one), put back at its end
};

pthread_key_t g_stackKey;
std::atomic<bool> g_stackKeyReady{false};

void PutBack(const stack_t& previous) {
    if (previous.ss_flags & SS_DISABLE) {
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
    } else {
        stack_t again = previous;
        again.ss_flags = 0;
        sigaltstack(&again, nullptr);
    }
}

void ReleaseThreadStack(void* value) {
    auto* record = static_cast<ThreadStack*>(value);
    char* own = static_cast<char*>(record->mapping) + (record->size - kAltStackSize);
    stack_t current{};
    // Replaced since by someone else, who then decides what becomes of it: kept, never unmapped twice.
    if (sigaltstack(nullptr, &current) != 0 || current.ss_sp != own || (current.ss_flags & SS_ONSTACK))
        return;
    PutBack(record->previous);
    munmap(record->mapping, record->size);
}

void InstallThreadStack() {
    if (!g_stackKeyReady.load())
        return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) != 0 || (current.ss_flags & SS_ONSTACK))
        return;
    if (!(current.ss_flags & SS_DISABLE) && current.ss_size >= kAltStackSize)
        return;
    size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
    size_t size = kAltStackSize + page;
    void* memory = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (memory == MAP_FAILED)
        return;
    auto* record = static_cast<ThreadStack*>(memory);
    record->mapping = memory;
    record->size = size;
    record->previous = current;
    stack_t alt{};
    alt.ss_sp = static_cast<char*>(memory) + page;
    alt.ss_size = kAltStackSize;
    if (sigaltstack(&alt, nullptr) != 0) {
        munmap(memory, size);
        return;
    }
    if (pthread_setspecific(g_stackKey, record) != 0) {
        PutBack(current);
        munmap(memory, size);
    }
}

uintptr_t InstructionPointer(const ucontext_t* uc) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.pc);
#else
    (void)uc;
    return 0;
#endif
}

uintptr_t StackPointer(const ucontext_t* uc) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RSP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.sp);
#else
    (void)uc;
    return 0;
#endif
}

uintptr_t FramePointer(const ucontext_t* uc) {
#if defined(__x86_64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(uc->uc_mcontext.regs[29]);
#else
    (void)uc;
    return 0;
#endif
}

// A fault near the stack pointer, or in the guard area under the installing thread's stack, is the stack
// running out: the frames a thread works in are mapped until then. Near on either side: a function
// moves the pointer past its whole frame before it writes the frame's lowest part.
bool IsStackOverflow(uintptr_t address, uintptr_t sp) {
    constexpr uintptr_t kNear = 64u << 10;
    if (address && address < sp + kNear && address + kNear > sp)
        return true;
    uintptr_t low = g_stackLow.load(std::memory_order_relaxed);
    return low && address < low + kNear && address + kNear > low;
}

DWORD ExceptionCode(int sig, const siginfo_t* info, uintptr_t sp) {
    switch (sig) {
    case SIGSEGV:
        return IsStackOverflow(reinterpret_cast<uintptr_t>(info->si_addr), sp) ? EXCEPTION_STACK_OVERFLOW
                                                                               : EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
        return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
        return EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
        switch (info->si_code) {
        case FPE_INTDIV:
            return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
            return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV:
            return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
            return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND:
            return EXCEPTION_FLT_UNDERFLOW;
        case FPE_FLTRES:
            return EXCEPTION_FLT_INEXACT_RESULT;
        default:
            return EXCEPTION_FLT_INVALID_OPERATION;
        }
    default:
        return EXCEPTION_ACCESS_VIOLATION;
    }
}

void OnFault(int sig, siginfo_t* info, void* raw) {
    // A machine table cut short under this process reads as zeros, which its users take as a table gone bad.
    if (sig == SIGBUS && info->si_code > 0 && platform::files::ReplaceCutTable(info->si_addr))
        return;
    auto* uc = static_cast<ucontext_t*>(raw);
    LPTOP_LEVEL_EXCEPTION_FILTER filter = g_filter.load();
    if (!filter) {
        platform::EndBySignal(sig, info);
        return;
    }
    EXCEPTION_RECORD record{};
    CONTEXT context{};
    context.Rip = InstructionPointer(uc);
    context.Rsp = StackPointer(uc);
    context.Rbp = FramePointer(uc);
    static_assert(sizeof(ucontext_t) <= sizeof(context.Machine), "context record");
    std::memcpy(context.Machine, uc, sizeof(ucontext_t));
    record.ExceptionCode = ExceptionCode(sig, info, context.Rsp);
    record.ExceptionAddress = reinterpret_cast<PVOID>(context.Rip);
    if (sig == SIGSEGV || sig == SIGBUS) {
        bool write = false;
#if defined(__x86_64__)
        write = (uc->uc_mcontext.gregs[REG_ERR] & 2) != 0; // the page-fault error code's write bit
#endif
        record.NumberParameters = 2;
        record.ExceptionInformation[0] = write ? 1 : 0;
        record.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(info->si_addr);
    }
    EXCEPTION_POINTERS pointers{&record, &context};
    bool nested = t_inFilter;
    t_inFilter = true;
    LONG verdict = filter(&pointers);
    t_inFilter = nested;
    if (verdict == EXCEPTION_CONTINUE_EXECUTION)
        return;
    platform::EndBySignal(sig, info);
}

void RememberStack() {
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) != 0)
        return;
    void* base = nullptr;
    size_t size = 0;
    if (pthread_attr_getstack(&attr, &base, &size) == 0) {
        g_stackLow = reinterpret_cast<uintptr_t>(base);
        g_stackHigh = reinterpret_cast<uintptr_t>(base) + size;
    }
    pthread_attr_destroy(&attr);
}

// The unwinder loads its library on first use; that must not happen inside a fault.
void WarmUpStackWalk() {
    void* frames[4];
    backtrace(frames, 4);
}

} // namespace

namespace platform::kernel {

void CoverThread() {
    if (t_covered || t_inFilter || !g_filter.load())
        return;
    t_covered = true;
    InstallThreadStack();
}

} // namespace platform::kernel

extern "C" LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
    if (filter && !g_stackKeyReady.load()) {
        static const bool made = pthread_key_create(&g_stackKey, ReleaseThreadStack) == 0;
        g_stackKeyReady = made;
    }
    LPTOP_LEVEL_EXCEPTION_FILTER previous = g_filter.exchange(filter);
    if (filter) {
        RememberStack();
        platform::kernel::CoverThread();
        WarmUpStackWalk();
        struct sigaction action {};
        action.sa_sigaction = OnFault;
        action.sa_flags = SA_SIGINFO | SA_ONSTACK;
        sigemptyset(&action.sa_mask);
        for (int sig : kSignals)
            sigaction(sig, &action, nullptr);
    }
    return previous;
}

extern "C" void RtlCaptureContext(PCONTEXT ContextRecord) {
    if (!ContextRecord)
        return;
    std::memset(ContextRecord, 0, sizeof(*ContextRecord));
    ContextRecord->Rip = reinterpret_cast<DWORD64>(__builtin_return_address(0));
    ContextRecord->Rsp = reinterpret_cast<DWORD64>(__builtin_frame_address(0));
    ContextRecord->Rbp = reinterpret_cast<DWORD64>(__builtin_frame_address(0));
}

// ntdll's walk of the caller's frames: return addresses, innermost first (after a fault, the frame
// that faulted reports the faulting instruction itself).
extern "C" PLATFORM_EXPORT ULONG RtlWalkFrameChain(PVOID* Callers, ULONG Count, ULONG Flags) {
    if (!Callers || Count == 0 || Flags != 0)
        return 0;
    int n = backtrace(Callers, static_cast<int>(Count > 0x7fffffff ? 0x7fffffff : Count));
    return n > 0 ? static_cast<ULONG>(n) : 0;
}

extern "C" _invalid_parameter_handler _set_invalid_parameter_handler(_invalid_parameter_handler pNew) {
    if (pNew)
        WarmUpStackWalk();
    return g_invalidParameter.exchange(pNew);
}

extern "C" _invalid_parameter_handler _get_invalid_parameter_handler(void) {
    return g_invalidParameter.load();
}

extern "C" __attribute__((noinline)) void _invalid_parameter_noinfo(void) {
    if (auto handler = g_invalidParameter.load()) {
        handler(nullptr, nullptr, nullptr, 0, 0);
        return;
    }
    // STATUS_INVALID_CRUNTIME_PARAMETER; an exit status keeps its low byte here.
    _exit(static_cast<int>(0xC0000417u & 0xFF));
}

extern "C" unsigned int _set_abort_behavior(unsigned int flags, unsigned int mask) {
    unsigned old = g_abortBehavior.load();
    g_abortBehavior = (old & ~mask) | (flags & mask);
    return old;
}
