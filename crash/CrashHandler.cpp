// The crash handler. Registration stores the configuration and prepares everything the crash path needs
// (buffers, the event, the failing thread's handle, the stack walk, Faultnote's start), so that a
// failure, also one inside the allocator, is described and reported without allocating or taking a
// lock. One failing thread reports at a time: another thread that fails meanwhile waits for
// the report, which ends the process.
#include "CrashHandler.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <unistd.h>

#include <windows.h>

#include "platform/prepared_start.h"
#include "platform/text.h"
#include "winnt_exceptions.h"

namespace {

constexpr const wchar_t* kDefaultName = L"ORVANE";
constexpr const wchar_t* kFaultnotePath = L"C:\\Program Files\\Quarion\\Keelhouse\\Faultnote.exe";
constexpr size_t kCommandLineChars = 512; // at most 511 characters and the terminator
constexpr size_t kEventNameChars = 259;
constexpr size_t kWalkSize = 260;
constexpr size_t kWalkUsed = 100;
constexpr size_t kAddressesInText = 10;

// The module-wide copy of the configuration and what registration prepared for the crash path.
struct CrashState {
    bool flag1 = false;
    bool flag2 = false;
    int32_t value1 = 0;
    int32_t value2 = 0;
    std::wstring appName;
    std::wstring version;
    std::wstring path;
    bool prepared = false;
    HANDLE event = nullptr;  // inheritable, manual reset, named after the process
    HANDLE thread = nullptr; // bound to the failing thread when it reports
    platform::PreparedStart* start = nullptr;
    DWORD error = ERROR_SUCCESS; // why nothing can be started
};

CrashState& State() {
    static CrashState* state = new CrashState(); // never destroyed: a crash may come during exit
    return *state;
}

using WalkFrameChain = ULONG (*)(PVOID*, ULONG, ULONG);

wchar_t g_commandLine[kCommandLineChars];
wchar_t g_failureText[kCommandLineChars];
PVOID g_walk[kWalkSize];
WalkFrameChain g_walkFrameChain = nullptr;

// The thread that reports now (0: none).
std::atomic<long> g_reporter{0};

// True when this thread may report; a second failing thread waits here for the first one's report,
// which ends the process. A failure inside the own report is not reported again.
bool EnterReport() {
    long self = static_cast<long>(GetCurrentThreadId());
    for (;;) {
        long expected = 0;
        if (g_reporter.compare_exchange_strong(expected, self))
            return true;
        if (expected == self)
            return false;
        timespec pause{0, 10 * 1000 * 1000};
        nanosleep(&pause, nullptr);
    }
}

// A text built into a fixed buffer, as the crash path may not allocate; full when it would not fit
// with its terminator.
class FixedText {
  public:
    FixedText(wchar_t* buffer, size_t capacity) : buffer_(buffer), capacity_(capacity) { buffer_[0] = L'\0'; }
    void Put(wchar_t c) {
        if (length_ + 1 >= capacity_) {
            full_ = true;
            return;
        }
        buffer_[length_++] = c;
        buffer_[length_] = L'\0';
    }
    void Text(const wchar_t* text) {
        while (text && *text)
            Put(*text++);
    }
    void Decimal(unsigned long long value) {
        wchar_t digits[24];
        size_t n = 0;
        do {
            digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
            value /= 10;
        } while (value);
        while (n)
            Put(digits[--n]);
    }
    // As the Windows runtime prints %p: 16 upper-case hexadecimal digits without a prefix.
    void Pointer(const void* p) {
        auto value = static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
        for (int shift = 60; shift >= 0; shift -= 4)
            Put(L"0123456789ABCDEF"[(value >> shift) & 0xF]);
    }
    size_t Length() const { return length_; }
    bool Full() const { return full_; }

  private:
    wchar_t* buffer_;
    size_t capacity_;
    size_t length_ = 0;
    bool full_ = false;
};

// Appends "-" (unless first) and the number in decimal.
void AppendNumber(FixedText& text, unsigned long long value) {
    if (text.Length() > 0)
        text.Put(L'-');
    text.Decimal(value);
}

unsigned long long AddressValue(PVOID p) {
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}

// The stack walk of ntdll; nullptr when the module or the function is missing.
WalkFrameChain FindWalk() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    if (!ntdll)
        return nullptr;
    FARPROC found = GetProcAddress(ntdll, "RtlWalkFrameChain");
    WalkFrameChain walk = nullptr;
    static_assert(sizeof(walk) == sizeof(found));
    std::memcpy(&walk, &found, sizeof(walk)); // a procedure address is called by its real type
    return walk;
}

// Code, the exception address, then up to 10 entries of the walk starting where it reaches the
// exception address (only the walk's last entry when it never does).
void DescribeException(DWORD code, PVOID address) {
    if (!address)
        return;
    FixedText text(g_failureText, kCommandLineChars);
    AppendNumber(text, code);
    AppendNumber(text, AddressValue(address));
    if (!g_walkFrameChain)
        return;
    size_t used = g_walkFrameChain(g_walk, static_cast<ULONG>(kWalkSize), 0);
    if (used > kWalkUsed)
        used = kWalkUsed;
    if (used == 0)
        return;
    size_t first = used;
    for (size_t i = 0; i < used; ++i) {
        if (g_walk[i] == address) {
            first = i;
            break;
        }
    }
    if (first == used) {
        AppendNumber(text, AddressValue(g_walk[used - 1]));
        return;
    }
    for (size_t i = first; i < used && i < first + kAddressesInText; ++i)
        AppendNumber(text, AddressValue(g_walk[i]));
}

// Code, then the first up to 10 entries of the walk, or the failure's own address without any.
void DescribeRuntimeFailure(DWORD code, PVOID address) {
    FixedText text(g_failureText, kCommandLineChars);
    AppendNumber(text, code);
    if (!g_walkFrameChain)
        return;
    size_t used = g_walkFrameChain(g_walk, static_cast<ULONG>(kWalkSize), 0);
    if (used > kWalkUsed)
        used = kWalkUsed;
    if (used == 0) {
        AppendNumber(text, AddressValue(address));
        return;
    }
    for (size_t i = 0; i < used && i < kAddressesInText; ++i)
        AppendNumber(text, AddressValue(g_walk[i]));
}

// Everything the report needs that allocates or takes a lock, done once while the process is healthy:
// the event Faultnote signals, the handle of the failing thread, the stack walk, and the start of
// Faultnote in the console session (as this process's user with the console session set on a
// duplicate token, or, when the session cannot be changed, as CreateProcessW in this session).
void PrepareReport() {
    CrashState& s = State();
    if (s.prepared)
        return;
    s.prepared = true;
    g_walkFrameChain = FindWalk();
    wchar_t name[kEventNameChars];
    FixedText eventName(name, kEventNameChars);
    eventName.Text(L"QrFaultnote_");
    eventName.Decimal(GetCurrentProcessId());
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    s.event = CreateEventW(&inheritable, TRUE, FALSE, name);
    if (!s.event) {
        s.error = GetLastError();
        return;
    }
    s.thread = platform::ReserveThreadHandle();

    HANDLE token = nullptr;
    HANDLE duplicate = nullptr;
    bool tokenReady = false;
    if (OpenProcessToken(GetCurrentProcess(), 0xF00FF, &token) &&
        DuplicateTokenEx(token, MAXIMUM_ALLOWED, nullptr, SecurityIdentification, TokenPrimary, &duplicate)) {
        DWORD session = WTSGetActiveConsoleSessionId();
        tokenReady = SetTokenInformation(duplicate, TokenSessionId, &session, sizeof(session)) != FALSE;
    }
    LPVOID environment = nullptr;
    if (tokenReady && !CreateEnvironmentBlock(&environment, duplicate, TRUE))
        environment = nullptr;
    platform::PreparedStartRequest request;
    request.token = tokenReady ? duplicate : nullptr;
    request.application = s.path;
    request.creationFlags = CREATE_PRESERVE_CODE_AUTHZ_LEVEL | (environment ? CREATE_UNICODE_ENVIRONMENT : 0);
    request.environment = environment != nullptr;
    request.showWindow = SW_SHOWNORMAL;
    request.event = s.event;
    request.thread = s.thread;
    s.start = platform::PrepareStart(request);
    if (!s.start)
        s.error = GetLastError();
    if (environment)
        DestroyEnvironmentBlock(environment);
    if (duplicate)
        CloseHandle(duplicate);
    if (token)
        CloseHandle(token);
}

// Builds the command line, starts Faultnote and waits until it signals the event or ends. Nothing
// here allocates or takes a lock another thread may hold.
DWORD Report(PEXCEPTION_POINTERS pointers) {
    CrashState& s = State();
    if (!s.start)
        return s.error;
    DWORD tid = GetCurrentThreadId();
    FixedText line(g_commandLine, kCommandLineChars);
    line.Text(L"faultnote /bug:");
    line.Pointer(s.event);
    line.Put(L':');
    line.Decimal(GetCurrentProcessId());
    line.Put(L':');
    line.Decimal(tid);
    line.Put(L':');
    line.Pointer(pointers);
    line.Put(L':');
    line.Pointer(s.thread);
    line.Put(L':');
    line.Decimal(s.flag1 ? 1 : 0);
    line.Put(L':');
    line.Decimal(s.flag2 ? 1 : 0);
    line.Put(L':');
    line.Decimal(static_cast<uint32_t>(s.value1));
    line.Put(L':');
    line.Decimal(static_cast<uint32_t>(s.value2));
    line.Put(L':');
    line.Text(s.appName.c_str());
    line.Put(L':');
    line.Text(g_failureText);
    line.Put(L':');
    line.Text(s.version.c_str());
    if (line.Full())
        return ERROR_INSUFFICIENT_BUFFER;
    int pid = platform::StartPrepared(s.start, tid, g_commandLine);
    if (pid <= 0)
        return ERROR_FILE_NOT_FOUND;
    platform::WaitPrepared(s.start, pid);
    return ERROR_SUCCESS;
}

LONG UnhandledExceptionHandler(PEXCEPTION_POINTERS pointers) {
    if (!EnterReport())
        return EXCEPTION_EXECUTE_HANDLER;
    if (pointers && pointers->ExceptionRecord)
        DescribeException(pointers->ExceptionRecord->ExceptionCode,
                          pointers->ExceptionRecord->ExceptionAddress);
    Report(pointers);
    return EXCEPTION_EXECUTE_HANDLER;
}

// The runtime failures: a context and a record made here, the report, then the end with exit code 1.
[[noreturn]] void ReportRuntimeFailure(DWORD code, PVOID address) {
    if (EnterReport()) {
        CONTEXT context;
        RtlCaptureContext(&context);
        EXCEPTION_RECORD record{};
        record.ExceptionCode = code;
        record.ExceptionAddress = address;
        EXCEPTION_POINTERS pointers{&record, &context};
        DescribeRuntimeFailure(code, address);
        Report(&pointers);
    }
    // The end takes no lock and allocates nothing: the failure may have been raised while a lock of the
    // process (the allocator's, the platform's) was held by this very thread.
    _exit(1);
}

__attribute__((noinline)) void InvalidParameterHandler(const wchar_t*, const wchar_t*, const wchar_t*,
                                                       unsigned int, uintptr_t) {
    ReportRuntimeFailure(CrashCodeInvalidParameter, __builtin_return_address(0));
}

__attribute__((noinline)) void AbortHandler(int) {
    ReportRuntimeFailure(CrashCodeAbort, __builtin_return_address(0));
}

} // namespace

extern "C" void RegisterAppCrashHandler(const CrashHandlerConfig* config) {
    if (!config)
        return;
    CrashState& s = State();
    // A flag is on when its byte is non-zero, whatever value a caller stored in it.
    unsigned char flags[2];
    std::memcpy(flags, config, 2);
    s.flag1 = flags[0] != 0;
    s.flag2 = flags[1] != 0;
    s.value1 = config->value1;
    s.value2 = config->value2;
    s.appName = config->appName;
    s.version = config->version;
    s.path = kFaultnotePath;
    PrepareReport();
    SetUnhandledExceptionFilter(UnhandledExceptionHandler);
    _set_invalid_parameter_handler(InvalidParameterHandler);
    _set_abort_behavior(_CALL_REPORTFAULT, _CALL_REPORTFAULT);
    signal(SIGABRT, AbortHandler);
}

extern "C" void RegisterCrashHandler(bool flag1, bool flag2, int32_t value1) {
    CrashHandlerConfig config;
    config.flag1 = flag1;
    config.flag2 = flag2;
    config.value1 = value1;
    config.appName = kDefaultName;
    config.version = kDefaultName;
    RegisterAppCrashHandler(&config);
}

extern "C" void RegisterCrashHandlerWithVersion(bool flag1, bool flag2, int32_t value1, const char* version,
                                                const char* appName) {
    CrashHandlerConfig config;
    config.flag1 = flag1;
    config.flag2 = flag2;
    config.value1 = value1;
    config.version = version ? platform::AnsiToWide(version) : kDefaultName;
    config.appName = appName ? platform::AnsiToWide(appName) : kDefaultName;
    RegisterAppCrashHandler(&config);
}
