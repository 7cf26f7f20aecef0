// The crash handler. Registration stores the configuration and reserves every buffer the crash path
// writes, so that a failure (also one inside the allocator) is described and reported without
// allocating here. One failing thread reports at a time: another thread that fails meanwhile waits for
// the report, which ends the process.
#include "CrashHandler.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <unistd.h>

#include <windows.h>

#include "winnt_exceptions.h"

namespace {

constexpr const wchar_t* kDefaultName = L"ORVANE";
constexpr const wchar_t* kFaultnotePath = L"C:\\Program Files\\Quarion\\Keelhouse\\Faultnote.exe";
constexpr size_t kCommandLineChars = 512; // at most 511 characters and the terminator
constexpr size_t kEventNameChars = 259;
constexpr size_t kWalkSize = 260;
constexpr size_t kWalkUsed = 100;
constexpr size_t kAddressesInText = 10;

// The module-wide copy of the configuration and the failure text.
struct CrashState {
    bool flag1 = false;
    bool flag2 = false;
    int32_t value1 = 0;
    int32_t value2 = 0;
    std::wstring appName;
    std::wstring version;
    std::wstring path;
    std::wstring failureText;
};

CrashState& State() {
    static CrashState* state = new CrashState(); // never destroyed: a crash may come during exit
    return *state;
}

wchar_t g_commandLine[kCommandLineChars];
wchar_t g_eventName[kEventNameChars];
PVOID g_walk[kWalkSize];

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

// Appends "-" (unless first) and the number in decimal, within the capacity reserved at registration.
void AppendNumber(std::wstring& text, unsigned long long value) {
    wchar_t digits[24];
    size_t n = 0;
    do {
        digits[n++] = static_cast<wchar_t>(L'0' + value % 10);
        value /= 10;
    } while (value);
    if (!text.empty() && text.size() + 1 + n <= text.capacity())
        text.push_back(L'-');
    while (n && text.size() < text.capacity())
        text.push_back(digits[--n]);
}

unsigned long long AddressValue(PVOID p) {
    return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p));
}

using WalkFrameChain = ULONG (*)(PVOID*, ULONG, ULONG);

// The stack walk of ntdll, found when the failure happens; nullptr when the module or the function
// is missing.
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
    std::wstring& text = State().failureText;
    text.clear();
    AppendNumber(text, code);
    AppendNumber(text, AddressValue(address));
    WalkFrameChain walk = FindWalk();
    if (!walk)
        return;
    size_t used = walk(g_walk, static_cast<ULONG>(kWalkSize), 0);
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
    std::wstring& text = State().failureText;
    text.clear();
    AppendNumber(text, code);
    WalkFrameChain walk = FindWalk();
    if (!walk)
        return;
    size_t used = walk(g_walk, static_cast<ULONG>(kWalkSize), 0);
    if (used > kWalkUsed)
        used = kWalkUsed;
    if (used == 0) {
        AppendNumber(text, AddressValue(address));
        return;
    }
    for (size_t i = 0; i < used && i < kAddressesInText; ++i)
        AppendNumber(text, AddressValue(g_walk[i]));
}

// Starts Faultnote in the console session: as this process's user with the console session set on a
// duplicate token, or, when the session cannot be changed, with CreateProcessW in this session.
BOOL StartFaultnote(LPPROCESS_INFORMATION info) {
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
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW | STARTF_FORCEOFFFEEDBACK;
    startup.wShowWindow = SW_SHOWNORMAL;
    DWORD flags = CREATE_PRESERVE_CODE_AUTHZ_LEVEL | (environment ? CREATE_UNICODE_ENVIRONMENT : 0);
    const std::wstring& path = State().path;
    BOOL started;
    if (tokenReady)
        started = CreateProcessAsUserW(duplicate, path.c_str(), g_commandLine, nullptr, nullptr, TRUE, flags,
                                       environment, nullptr, &startup, info);
    else
        started = CreateProcessW(path.c_str(), g_commandLine, nullptr, nullptr, TRUE, flags, nullptr, nullptr,
                                 &startup, info);
    DWORD error = GetLastError();
    if (environment)
        DestroyEnvironmentBlock(environment);
    if (duplicate)
        CloseHandle(duplicate);
    if (token)
        CloseHandle(token);
    SetLastError(error);
    return started;
}

DWORD Report(PEXCEPTION_POINTERS pointers) {
    CrashState& s = State();
    std::swprintf(g_eventName, kEventNameChars, L"QrFaultnote_%lu",
                  static_cast<unsigned long>(GetCurrentProcessId()));
    SECURITY_ATTRIBUTES inheritable{sizeof(SECURITY_ATTRIBUTES), nullptr, TRUE};
    HANDLE event = CreateEventW(&inheritable, TRUE, FALSE, g_eventName);
    if (!event)
        return GetLastError();
    HANDLE thread = OpenThread(THREAD_ALL_ACCESS, TRUE, GetCurrentThreadId());
    if (!thread) {
        DWORD error = GetLastError();
        CloseHandle(event);
        return error;
    }
    // Pointers as the Windows runtime prints %p: 16 upper-case hexadecimal digits without a prefix;
    // Faultnote parses them so.
    auto hex = [](const void* p) { return static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(p)); };
    int written = std::swprintf(g_commandLine, kCommandLineChars,
                                L"faultnote /bug:%016llX:%lu:%lu:%016llX:%016llX:%lu:%lu:%lu:%lu:%ls:%ls:%ls",
                                hex(event), static_cast<unsigned long>(GetCurrentProcessId()),
                                static_cast<unsigned long>(GetCurrentThreadId()), hex(pointers), hex(thread),
                                static_cast<unsigned long>(s.flag1 ? 1 : 0),
                                static_cast<unsigned long>(s.flag2 ? 1 : 0),
                                static_cast<unsigned long>(static_cast<uint32_t>(s.value1)),
                                static_cast<unsigned long>(static_cast<uint32_t>(s.value2)),
                                s.appName.c_str(), s.failureText.c_str(), s.version.c_str());
    if (written < 0 || static_cast<size_t>(written) >= kCommandLineChars) {
        CloseHandle(thread);
        CloseHandle(event);
        return ERROR_INSUFFICIENT_BUFFER;
    }
    PROCESS_INFORMATION info{};
    if (StartFaultnote(&info)) {
        HANDLE waits[2] = {event, info.hProcess};
        WaitForMultipleObjects(2, waits, FALSE, INFINITE);
        CloseHandle(info.hProcess);
        CloseHandle(info.hThread);
    }
    DWORD error = GetLastError();
    CloseHandle(thread);
    CloseHandle(event);
    return error;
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
    TerminateProcess(GetCurrentProcess(), 1);
    _exit(1);
}

__attribute__((noinline)) void InvalidParameterHandler(const wchar_t*, const wchar_t*, const wchar_t*,
                                                       unsigned int, uintptr_t) {
    ReportRuntimeFailure(CrashCodeInvalidParameter, __builtin_return_address(0));
}

__attribute__((noinline)) void AbortHandler(int) {
    ReportRuntimeFailure(CrashCodeAbort, __builtin_return_address(0));
}

std::wstring AnsiToWide(const char* text) {
    if (!text)
        return kDefaultName;
    int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
    if (n <= 0)
        return std::wstring();
    std::wstring out(static_cast<size_t>(n), L'\0');
    MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
    out.resize(static_cast<size_t>(n - 1));
    return out;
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
    // The longest text: a code and eleven addresses of 20 digits with their hyphens.
    s.failureText.reserve(512);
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
    config.version = AnsiToWide(version);
    config.appName = AnsiToWide(appName);
    RegisterAppCrashHandler(&config);
}
