#include "Pairing.h"

#include <algorithm>

#include "AppListExports.h"
#include "Interrupt.h"
#include "MigrationResults.h"
#include "PrefsyncExports.h"
#include "ServiceExports.h"
#include "combaseapi.h"
#include "debugapi.h"
#include "fileapi.h"
#include "platform/clock.h"

namespace relocra_host {

namespace {

using namespace std::chrono_literals;

// The new PC's install list is the application list of this PC's library: the results array has one
// record per entry of it.
size_t InstallListLength() {
    int count = 0;
    AppShowData* list = nullptr;
    GetAppShowList(&count, &list);
    if (!list)
        return 0;
    FreeAppShowDataPtr(&list, count);
    return static_cast<size_t>(std::max(count, 0));
}

} // namespace

int32_t PairCodes::WaitFor(const std::set<int32_t>& wanted, size_t& from, std::string* text,
                           std::chrono::seconds limit) {
    locking::MutexLock lock(mutex_);
    const platform::clock::Deadline end(limit);
    for (;;) {
        for (; from < codes_.size(); ++from)
            if (wanted.count(codes_[from].first)) {
                if (text)
                    *text = codes_[from].second;
                return codes_[from++].first;
            }
        if (Interrupted() || end.Passed())
            return 0;
        // Woken by a code; an interrupt, which wakes nobody, is seen at one of the wait's looks.
        lock.WaitUntil(changed_, end,
                       [&]() REQUIRES(mutex_) { return from < codes_.size() || Interrupted(); });
    }
}

std::string PairFailure(int32_t code) {
    switch (code) {
    case PAIR_EVENT_LOW_WIFI_BUILD_FAILED:
    case PAIR_EVENT_HIGH_WIFI_BUILD_FAILED:
        return "the network could not be started";
    case PAIR_EVENT_CHANNEL_FAILED:
        return "the connection to the other PC failed";
    case PAIR_EVENT_PROTOCOL_MISMATCH:
        return "the other PC runs a version this one cannot pair with";
    case PAIR_EVENT_WIFI_CLOSED:
        return "the network was closed";
    case PAIR_EVENT_PEER_EXIT:
        return "the other PC left";
    case PAIR_EVENT_BACK_MAIN_WINDOW:
        return "pairing was given up";
    case PAIR_EVENT_CONNECT_TIMEOUT:
        return "the other PC did not answer in time";
    case PAIR_EVENT_LOW_WIFI_CONNECT_FAILED:
    case PAIR_EVENT_HIGH_WIFI_CONNECT_FAILED:
        return "the new PC's network could not be joined";
    case PAIR_EVENT_DHCP_FAILED:
        return "no address on the new PC's network";
    case PAIR_EVENT_PIN_TOO_LATE:
        return "no PIN was typed within a minute of the prompt, and the new PC lets the connection go after "
               "that; run relocra old-pc again";
    case PAIR_EVENT_PIN_CHECK_DROPPED:
        return "the connection to the new PC dropped during the PIN check; run relocra old-pc again";
    case PAIR_EVENT_PIN_ANSWER_MALFORMED:
        return "the new PC's answer to the PIN could not be read; run relocra old-pc again";
    case PAIR_EVENT_NEW_PC_ENDED_PAIRING:
        return "the PIN was wrong, and the new PC ended its pairing after too many wrong PINs; run relocra "
               "new-pc and relocra old-pc again";
    default:
        return "pairing failed (code " + std::to_string(code) + ")";
    }
}

std::string PauseWords(const std::string& seconds) {
    unsigned long long value = 0;
    for (char c : seconds) {
        if (c < '0' || c > '9' || value > 1000000000ull)
            return "a while";
        value = value * 10 + static_cast<unsigned long long>(c - '0');
    }
    if (seconds.empty())
        return "a while";
    if (value >= 60 && value % 60 == 0)
        return std::to_string(value / 60) + (value == 60 ? " minute" : " minutes");
    return std::to_string(value) + (value == 1 ? " second" : " seconds");
}

bool NoPause(const std::string& seconds) {
    return !seconds.empty() && seconds.find_first_not_of('0') == std::string::npos;
}

int32_t WaitForTheNewPc(const std::set<int32_t>& verified, size_t& seen, std::ostream& out) {
    std::set<int32_t> wanted = verified;
    wanted.insert(PAIR_EVENT_NEW_PC_PAUSED);
    std::chrono::seconds bound = kNewPcAnswerBound;
    for (;;) {
        std::string text;
        int32_t code = PairCodes::Instance().WaitFor(wanted, seen, &text, bound);
        if (code != PAIR_EVENT_NEW_PC_PAUSED)
            return code;
        // The services wait out the pause (the longest there is at most) and come again.
        unsigned long long seconds = 0;
        for (char c : text)
            if (c >= '0' && c <= '9' && seconds < 100000)
                seconds = seconds * 10 + static_cast<unsigned long long>(c - '0');
        out << "The new PC pauses its PIN attempts after wrong PINs; it takes the next PIN in "
            << PauseWords(std::to_string(seconds)) << ". This PC waits for it, then asks for the PIN.\n"
            << std::flush;
        bound = kNewPcAnswerBound + std::chrono::seconds(seconds);
    }
}

std::string NewPcPauseWords(const std::string& seconds) {
    return "Too many wrong PINs: this PC takes the next PIN in " + PauseWords(seconds) +
           ".\nA PC in range other than the old PC may be trying to guess the PIN. Keep the old PC at its "
           "PIN prompt and type the PIN shown here once the pause ends; or stop (Ctrl-C) and pair later.\n";
}

std::string OldPcPauseWords(const std::string& text) {
    const bool bounded = !text.empty() && text.back() == '+';
    const std::string seconds = bounded ? text.substr(0, text.size() - 1) : text;
    if (seconds.empty() || NoPause(seconds))
        return "";
    if (bounded)
        return "The new PC asked for a longer pause than any it makes; this PC tries the next PIN in " +
               PauseWords(seconds) + ", the longest pause there is: type it meanwhile.\n";
    return "The new PC takes the next PIN in " + PauseWords(seconds) + "; type it meanwhile.\n";
}

size_t AfterAWrongPin(size_t& seen) {
    // The pause code is raised right after the wrong PIN's own, on the same thread: the bound is only
    // a guard.
    size_t from = seen;
    if (PairCodes::Instance().WaitFor({PAIR_EVENT_NEW_PC_PAUSED}, from, nullptr, std::chrono::seconds(10)))
        seen = from;
    return seen;
}

void StartServices(int side, const std::shared_ptr<MigrationResults>& results) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    if (side == PAIR_SIDE_NEW_PC)
        results->ReadResultsArray(&InstallListLength);
    MigrationResults::RegisterWith(results);
    InitService();
    RegisterPairCallBack(&PairCodes::Callback, side);
}

void StopServices(const std::function<bool()>& gone) {
    const platform::clock::Deadline end(10s);
    while (!gone() && !end.Passed())
        platform::clock::SleepMs(100);
    RegisterAppMigrationCallback(nullptr);
    UnInitService();
    CoUninitialize();
    OutputDebugStringW(L"[HOST] services stopped (StopServices)\n");
}

std::string DiskMessage() {
    // The drive's own answer, as the storage query gives it to this user. A drive that cannot say is
    // left out: no figure is better than a made-up full disk.
    ULARGE_INTEGER available{};
    if (!GetDiskFreeSpaceExW(L"C:\\", &available, nullptr, nullptr))
        return "{}";
    return "{\"C:\":" + std::to_string(available.QuadPart) + "}";
}

} // namespace relocra_host
