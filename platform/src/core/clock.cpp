#include "platform/clock.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/file_wait.h"
#include "kernel/fault_stack.h"
#include "platform/machine.h"
#include "sysinfoapi.h"
#include "errhandlingapi.h"
#include "synchapi.h"
#include "winerror.h"
#include "platform/locking.h"

namespace platform::clock {
namespace {

using Steady = std::chrono::steady_clock;

struct State {
    locking::Mutex mutex;
    double scale GUARDED_BY(mutex) = 1.0;
    // Simulated time is simBase + (now - realBase) / scale, so changing the scale never makes it jump.
    Steady::time_point realBase GUARDED_BY(mutex) = Steady::now();
    double simBaseMs GUARDED_BY(mutex) = 0;
    // RELOCRA_TIME_LEAP's files, and how many of them were taken.
    std::vector<std::string> leaps GUARDED_BY(mutex);
    size_t leapsTaken GUARDED_BY(mutex) = 0;
};

// A positive scale at the start of text, or 0.
double ScaleIn(const char* text, char** end) {
    const double v = std::strtod(text, end);
    return *end != text && v > 0 ? v : 0;
}

// How many moves of the clock a test may still make (a switch of pace, a leap): waits then look at the
// clock in shorter slices. A pace set in the process itself (SetScale) is seen at the longer slice.
std::atomic<int> g_movesToCome{0};
constexpr std::chrono::milliseconds kPaceLook(100);
constexpr std::chrono::milliseconds kLook(250);

// RELOCRA_TIME_SCALE_LATER="<scale>:<file>[;<scale>:<file>...]": the clock takes each scale once its
// file exists, in turn. A test sets its scene (a network started, a prompt shown) at the steady pace and
// then lets the minutes it waits for pass fast, so that the scene's own bounds are never raced on a
// loaded machine; a later step brings a steady pace back for a scene set in the middle of a long wait. A
// file that holds a span (simulated milliseconds) gives its scale for that span only, then the pace
// before comes back and "<file>.passed" is made.
void SwitchWhenFilesExist(const char* setting) {
    std::vector<std::pair<double, std::string>> steps;
    for (const char* at = setting; *at != '\0';) {
        const char* next = std::strchr(at, ';');
        const std::string step(at, next ? next : at + std::strlen(at));
        char* end = nullptr;
        const double scale = ScaleIn(step.c_str(), &end);
        if (scale != 0 && *end == ':' && end[1] != '\0')
            steps.emplace_back(scale, std::string(end + 1));
        at = next ? next + 1 : at + std::strlen(at);
    }
    if (steps.empty())
        return;
    g_movesToCome += static_cast<int>(steps.size());
    std::thread([steps = std::move(steps)] {
        for (const auto& [scale, file] : steps) {
            while (!core::WaitForFile(file, Steady::now() + std::chrono::hours(24))) {
            }
            // The test writes the span under another name and moves it here, so that it is whole when seen.
            std::ifstream in(file);
            double spanMs = 0;
            if (!(in >> spanMs) || !(spanMs > 0)) {
                SetScale(scale);
                --g_movesToCome;
                continue;
            }
            const double before = Scale();
            const Deadline moved(std::chrono::nanoseconds(static_cast<int64_t>(spanMs * 1e6)));
            SetScale(scale);
            while (!moved.Passed())
                std::this_thread::sleep_for(moved.NextLook());
            SetScale(before);
            --g_movesToCome;
            std::ofstream(file + ".passed").flush();
        }
    }).detach();
}

State& TheState();
double SimNowMs(State& s) REQUIRES(s.mutex);
// Takes, in turn, each leap whose file exists; the state's lock is held.
void TakeDueLeaps(State& s) REQUIRES(s.mutex);

// RELOCRA_TIME_LEAP="<file>[;<file>...]": once each file exists, in turn, the clock leaps ahead by the
// simulated milliseconds it holds, then "<file>.passed" is made. A program that a test holds still sees,
// when it runs again, the time that the whole hold would have taken, while the test let it go early; two
// programs given the same file leap together, so that a pause both are in passes at once on both and
// their clocks stay in step.
void LeapWhenFilesExist(State& s, const char* setting) {
    std::vector<std::string> files;
    for (const char* at = setting; *at != '\0';) {
        const char* next = std::strchr(at, ';');
        std::string file(at, next ? next : at + std::strlen(at));
        if (!file.empty())
            files.push_back(std::move(file));
        at = next ? next + 1 : at + std::strlen(at);
    }
    if (files.empty())
        return;
    g_movesToCome += static_cast<int>(files.size());
    {
        locking::MutexLock lock(s.mutex);
        s.leaps = files;
    }
    // The thread moves the clock of a program that only waits; one that reads the clock takes a leap
    // due at that read, so that a program let go after a hold never acts on the time before the leap.
    std::thread([&s, count = files.size(), files = std::move(files)] {
        for (size_t i = 0; i < count; ++i) {
            while (!core::WaitForFile(files[i], Steady::now() + std::chrono::hours(24))) {
            }
            locking::MutexLock lock(s.mutex);
            TakeDueLeaps(s);
        }
    }).detach();
}

void TakeDueLeaps(State& s) {
    std::error_code error;
    while (s.leapsTaken < s.leaps.size() && std::filesystem::exists(s.leaps[s.leapsTaken], error)) {
        const std::string& file = s.leaps[s.leapsTaken++];
        std::ifstream in(file);
        double spanMs = 0;
        if (in >> spanMs && spanMs > 0) {
            s.simBaseMs = SimNowMs(s) + spanMs;
            s.realBase = Steady::now();
        }
        --g_movesToCome;
        std::ofstream(file + ".passed").flush();
    }
}

State& TheState() {
    static State* state = [] {
        auto* s = new State();
        if (const char* env = std::getenv("RELOCRA_TIME_SCALE")) {
            char* end = nullptr;
            if (const double v = ScaleIn(env, &end)) {
                locking::MutexLock lock(s->mutex);
                s->scale = v;
            }
        }
        // Its thread's first switch waits for this start to end.
        if (const char* env = std::getenv("RELOCRA_TIME_SCALE_LATER"))
            SwitchWhenFilesExist(env);
        if (const char* env = std::getenv("RELOCRA_TIME_LEAP"))
            LeapWhenFilesExist(*s, env);
        return s;
    }();
    return *state;
}

double SimNowMs(State& s) {
    auto real = std::chrono::duration<double, std::milli>(Steady::now() - s.realBase).count();
    return s.simBaseMs + real / s.scale;
}

} // namespace

double Scale() {
    State& s = TheState();
    locking::MutexLock lock(s.mutex);
    return s.scale;
}

void SetScale(double scale) {
    if (!(scale > 0))
        return;
    State& s = TheState();
    locking::MutexLock lock(s.mutex);
    s.simBaseMs = SimNowMs(s);
    s.realBase = Steady::now();
    s.scale = scale;
}

namespace {
// Real duration of a simulated one at the pace of the moment. Every wait and sleep passes here: a
// thread's first may be where it gets the fault handler's stack.
std::chrono::nanoseconds ToReal(std::chrono::nanoseconds simulated) {
    kernel::CoverThread();
    return std::chrono::nanoseconds(static_cast<int64_t>(static_cast<double>(simulated.count()) * Scale()));
}
} // namespace

std::chrono::nanoseconds LookInterval(std::chrono::nanoseconds simulated) {
    return ToReal(simulated);
}

long FixedRealMs(std::chrono::nanoseconds simulated) {
    const long ms =
        static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(ToReal(simulated)).count());
    return ms < 1 ? 1 : ms;
}

uint64_t NowMs() {
    kernel::CoverThread();
    State& s = TheState();
    locking::MutexLock lock(s.mutex);
    TakeDueLeaps(s);
    return static_cast<uint64_t>(SimNowMs(s));
}

void SleepMs(uint64_t simulatedMs) {
    if (simulatedMs == 0) {
        std::this_thread::yield();
        return;
    }
    const Deadline end = Deadline::Ms(simulatedMs);
    do
        std::this_thread::sleep_for(end.NextLook());
    while (!end.Passed());
}

std::chrono::nanoseconds RealSlice(std::chrono::nanoseconds simulatedLeft) {
    const std::chrono::nanoseconds real = ToReal(simulatedLeft);
    return std::min<std::chrono::nanoseconds>(real, g_movesToCome > 0 ? kPaceLook : kLook);
}

namespace {
double SimNowMs() {
    State& s = TheState();
    locking::MutexLock lock(s.mutex);
    TakeDueLeaps(s);
    return SimNowMs(s);
}
} // namespace

Deadline::Deadline(std::chrono::nanoseconds simulated)
    : endMs_(SimNowMs() + std::chrono::duration<double, std::milli>(simulated).count()) {}

std::chrono::nanoseconds Deadline::Left() const {
    const double left = endMs_ - SimNowMs();
    return left > 0 ? std::chrono::nanoseconds(static_cast<int64_t>(std::ceil(left * 1e6)))
                    : std::chrono::nanoseconds(0);
}

Deadline Deadline::After(std::chrono::nanoseconds simulated) const {
    Deadline later = *this;
    later.endMs_ += std::chrono::duration<double, std::milli>(simulated).count();
    return later;
}

std::chrono::nanoseconds ThreadCpu() {
    timespec ts{};
    if (clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts) != 0)
        return std::chrono::nanoseconds(0);
    return std::chrono::seconds(ts.tv_sec) + std::chrono::nanoseconds(ts.tv_nsec);
}

} // namespace platform::clock

namespace {

// 100-ns intervals between 1601-01-01 and 1970-01-01.
constexpr int64_t kEpochDelta = 116444736000000000LL;

int64_t NowFileTime() {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return kEpochDelta + static_cast<int64_t>(ts.tv_sec) * 10000000LL + ts.tv_nsec / 100;
}

void FileTimeToParts(int64_t ft, SYSTEMTIME& st) {
    int64_t unix100 = ft - kEpochDelta;
    int64_t secs = unix100 / 10000000LL;
    int64_t rem = unix100 % 10000000LL;
    if (rem < 0) {
        rem += 10000000LL;
        --secs;
    }
    time_t t = static_cast<time_t>(secs);
    tm parts{};
    gmtime_r(&t, &parts);
    st.wYear = static_cast<WORD>(parts.tm_year + 1900);
    st.wMonth = static_cast<WORD>(parts.tm_mon + 1);
    st.wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    st.wDay = static_cast<WORD>(parts.tm_mday);
    st.wHour = static_cast<WORD>(parts.tm_hour);
    st.wMinute = static_cast<WORD>(parts.tm_min);
    st.wSecond = static_cast<WORD>(parts.tm_sec);
    st.wMilliseconds = static_cast<WORD>(rem / 10000);
}

} // namespace

extern "C" DWORD GetTickCount(void) {
    return static_cast<DWORD>(platform::clock::NowMs());
}
extern "C" ULONGLONG GetTickCount64(void) {
    return platform::clock::NowMs();
}

extern "C" void GetSystemTimeAsFileTime(LPFILETIME ft) {
    int64_t now = NowFileTime();
    ft->dwLowDateTime = static_cast<DWORD>(now & 0xFFFFFFFF);
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(now) >> 32);
}

extern "C" void GetSystemTime(LPSYSTEMTIME st) {
    FileTimeToParts(NowFileTime(), *st);
}

extern "C" void GetLocalTime(LPSYSTEMTIME st) {
    int64_t bias = platform::Machine::Current().TimeZoneBias();
    FileTimeToParts(NowFileTime() - bias * 60 * 10000000LL, *st);
}

extern "C" BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
    if (!ft || !st) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    uint64_t v = (static_cast<uint64_t>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
    if (v >= 0x8000000000000000ULL) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    FileTimeToParts(static_cast<int64_t>(v), *st);
    return TRUE;
}

extern "C" BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
    if (!st || !ft || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 || st->wHour > 23 ||
        st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 || st->wYear < 1601 ||
        st->wYear > 30827) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    tm parts{};
    parts.tm_year = st->wYear - 1900;
    parts.tm_mon = st->wMonth - 1;
    parts.tm_mday = st->wDay;
    parts.tm_hour = st->wHour;
    parts.tm_min = st->wMinute;
    parts.tm_sec = st->wSecond;
    time_t secs = timegm(&parts);
    // timegm normalises 31 April into 1 May; Windows refuses such a date.
    tm check{};
    gmtime_r(&secs, &check);
    if (check.tm_mday != st->wDay) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    int64_t v = kEpochDelta + static_cast<int64_t>(secs) * 10000000LL + st->wMilliseconds * 10000LL;
    ft->dwLowDateTime = static_cast<DWORD>(v & 0xFFFFFFFF);
    ft->dwHighDateTime = static_cast<DWORD>(static_cast<uint64_t>(v) >> 32);
    return TRUE;
}

extern "C" LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
    uint64_t x = (static_cast<uint64_t>(a->dwHighDateTime) << 32) | a->dwLowDateTime;
    uint64_t y = (static_cast<uint64_t>(b->dwHighDateTime) << 32) | b->dwLowDateTime;
    return x < y ? -1 : (x > y ? 1 : 0);
}

extern "C" BOOL QueryPerformanceFrequency(LARGE_INTEGER* f) {
    f->QuadPart = 10000000; // 100-ns units, as Windows 10 reports
    return TRUE;
}

extern "C" BOOL QueryPerformanceCounter(LARGE_INTEGER* c) {
    auto ns = std::chrono::steady_clock::now().time_since_epoch();
    c->QuadPart = std::chrono::duration_cast<std::chrono::nanoseconds>(ns).count() / 100;
    return TRUE;
}

extern "C" void Sleep(DWORD dwMilliseconds) {
    if (dwMilliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    platform::clock::SleepMs(dwMilliseconds);
}
