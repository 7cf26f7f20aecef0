#include "Migration.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cwctype>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "AppListExports.h"
#include "CargolineExports.h"
#include "DataBaseManager.h"
#include "History.h"
#include "Interrupt.h"
#include "MigrationResults.h"
#include "PrefsyncExports.h"
#include "Prompts.h"
#include "ServiceExports.h"
#include "TreeExports.h"
#include "combaseapi.h"
#include "platform/air.h"
#include "platform/machine.h"
#include "platform/text.h"

namespace relocra_host {

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFailure = 1;

// ---- The pairing codes, as they arrive on the libraries' threads ----

class PairCodes {
  public:
    static PairCodes& Instance() {
        static PairCodes codes;
        return codes;
    }
    static void Callback(int32_t code, const char* text) { Instance().Add(code, text ? text : ""); }
    void Add(int32_t code, std::string text) {
        std::lock_guard<std::mutex> lock(mutex_);
        codes_.push_back({code, std::move(text)});
        changed_.notify_all();
    }
    // Waits until a code of wanted arrives after the first `from` codes (or the user stops, or the
    // time is up); returns it with its index, or 0.
    int32_t WaitFor(const std::set<int32_t>& wanted, size_t& from, std::string* text,
                    std::chrono::seconds limit) {
        std::unique_lock<std::mutex> lock(mutex_);
        auto until = Clock::now() + limit;
        for (;;) {
            for (; from < codes_.size(); ++from)
                if (wanted.count(codes_[from].first)) {
                    if (text)
                        *text = codes_[from].second;
                    return codes_[from++].first;
                }
            if (Interrupted() || Clock::now() >= until)
                return 0;
            changed_.wait_for(lock, 200ms);
        }
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return codes_.size();
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::pair<int32_t, std::string>> codes_;
};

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
    default:
        return "pairing failed (code " + std::to_string(code) + ")";
    }
}

// ---- The end of a run, reported by the engine's threads ----

struct RunEnd {
    std::mutex mutex;
    std::condition_variable changed;
    bool ended = false;
    bool gaveUp = false; // old PC: the file channel could not be connected
    bool resultArrived = false;
    Clock::time_point resultAt; // the files' result: the rate is theirs, not the settings' or apps'
    int64_t success = 0, failed = 0, bytes = 0;
    std::vector<std::pair<std::wstring, int32_t>> failures;
    bool cancelled = false;
    bool oldPcLeft = false; // new PC: the old PC said it leaves
};

RunEnd& TheRun() {
    static RunEnd run;
    return run;
}

void OnRunEnd(uint64_t code, uint64_t) {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    if (code == 0)
        run.ended = true;
    else if (code == 1)
        run.gaveUp = true;
    run.changed.notify_all();
}

// The failed files' records live only during the call.
void OnResult(int64_t success, int64_t failed, int64_t bytes, MapFailPariNode* nodes) {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.resultArrived = true;
    run.resultAt = Clock::now();
    run.success = success;
    run.failed = failed;
    run.bytes = bytes;
    run.failures.clear();
    for (int64_t i = 0; nodes && i < failed; ++i) {
        std::u16string path(nodes[i].sendFilePath);
        run.failures.emplace_back(std::wstring(path.begin(), path.end()), nodes[i].errCode);
    }
}

void OnOldPcCancelled(CargolineClient*) {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.cancelled = true;
}

void OnNewPcCancelled() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.cancelled = true;
}

void OnOldPcExit(const char*, uint32_t) {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    run.oldPcLeft = true;
    run.changed.notify_all();
}

bool OldPcLeftOrCancelled() {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.oldPcLeft || run.cancelled;
}

void NoSendProgress(const TransferStatus*) {}
void NoRecvProgress(const RecvTransferStatus*) {}

// Draws the bar from the engine's counters until the run ends; true when it ended. Once the
// applications' install progress comes, or the files are done when appsFollow (the old PC's run ends
// only after the applications), their line follows the files' bar.
template <typename Counters> bool ShowProgress(Counters counters, bool appsFollow, std::ostream& out) {
    RunEnd& run = TheRun();
    std::string shown;
    bool apps = false;
    auto line = [&] {
        uint64_t total = 0, done = 0, earlier = 0;
        counters(&total, &done, &earlier);
        std::string files = ProgressLine(done, total, 30);
        AppProgress progress = MigrationResults::Instance().LastAppProgress();
        bool filesDone = false;
        {
            std::lock_guard<std::mutex> lock(run.mutex);
            filesDone = run.resultArrived;
        }
        if (!apps && (MigrationResults::Instance().AppProgressCount() > 0 || (appsFollow && filesDone))) {
            // The files are done: their bar stays as it ended, the applications' line comes below.
            if (files != shown)
                out << "\r" << files << "   ";
            out << "\n";
            apps = true;
            shown.clear();
        }
        return apps ? AppProgressLine(progress, 30) : files;
    };
    for (;;) {
        // Drawn again only when it changed, so a screen kept in a file stays short.
        std::string now = line();
        if (now != shown)
            out << "\r" << now << "   " << std::flush;
        shown = now;
        std::unique_lock<std::mutex> lock(run.mutex);
        if (run.changed.wait_for(lock, 500ms, [&] { return run.ended || run.gaveUp; }))
            break;
    }
    std::string now = line();
    if (now != shown)
        out << "\r" << now << "   ";
    out << "\n";
    return TheRun().ended;
}

// The new PC after the files and settings: the applications the old PC chose are downloaded from the
// application server and installed here. Ends with their results (true), or when the user stops or
// the old PC leaves (false). Failed downloads make the installs wait: a user at a terminal chooses to
// try them again or to finish without them; otherwise the run finishes without them.
bool InstallApplications(std::istream& in, bool interactive, std::ostream& out) {
    MigrationResults& results = MigrationResults::Instance();
    out << "Installing the applications the old PC chose:\n" << std::flush;
    std::string shown;
    bool lineOpen = false; // the progress line is on the screen, without its end
    int waitsHandled = 0;
    uint64_t seen = 0;
    // The installs run on this PC: the old PC may leave as soon as it has the results, which can be
    // before they reach this host, and a cancel still ends with results. So its leaving only bounds
    // the wait.
    std::optional<Clock::time_point> leftAt;
    for (;;) {
        if (results.ApplicationsArrived())
            break;
        if (!leftAt && OldPcLeftOrCancelled())
            leftAt = Clock::now();
        if (Interrupted() || (leftAt && Clock::now() - *leftAt > 30s)) {
            out << (lineOpen ? "\n" : "");
            return false;
        }
        std::string line = AppProgressLine(results.LastAppProgress(), 30);
        if (line != shown) {
            out << "\r" << line << "   " << std::flush;
            lineOpen = true;
        }
        shown = line;
        if (int waits = results.FailedDownloadWaits(); waits > waitsHandled) {
            waitsHandled = waits;
            out << (lineOpen ? "\n" : "")
                << "Some applications could not be downloaded: the application server did not answer.\n";
            lineOpen = false;
            bool retry = false;
            if (interactive)
                retry = AskRetryOrFinish(in, out);
            else
                out << "Finishing without them.\n";
            out << std::flush;
            if (retry)
                ContinueInstallFailedApp();
            else
                FinishMigrationApp();
            continue;
        }
        seen = results.WaitForChange(seen, 500);
    }
    std::string line = AppProgressLine(results.LastAppProgress(), 30);
    if (line != shown) {
        out << "\r" << line << "   ";
        lineOpen = true;
    }
    out << (lineOpen ? "\n" : "");
    return true;
}

// Waits for the run's end on behalf of a cancel: the engine ends it with its (0, 0) callback.
bool WaitForEnd(std::chrono::seconds limit) {
    RunEnd& run = TheRun();
    std::unique_lock<std::mutex> lock(run.mutex);
    return run.changed.wait_for(lock, limit, [&] { return run.ended; });
}

void PrintSummary(std::ostream& out, Clock::time_point start, const std::string& applications) {
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    if (!run.resultArrived) {
        out << "No result came from the transfer.\n";
        return;
    }
    FileSummary summary{run.success,   run.failed,
                        run.bytes,     std::chrono::duration<double>(run.resultAt - start).count(),
                        run.cancelled, {}};
    for (const auto& [path, code] : run.failures)
        summary.failures.push_back({path, code});
    out << FormatFileSummary(summary);
    // The settings' results come before the run's end, on the engine's thread.
    if (MigrationResults::Instance().SettingsArrived())
        out << FormatSettingOutcomes(MigrationResults::Instance().Settings());
    out << applications;
}

int RunExitCode() {
    if (Interrupted())
        return kInterruptedExitCode;
    RunEnd& run = TheRun();
    std::lock_guard<std::mutex> lock(run.mutex);
    return run.resultArrived && !run.cancelled ? 0 : kFailure;
}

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

// The host's start and end on either PC: COM on this (the main) thread, where the old PC's settings
// are collected, then the services with this side's callback.
void StartServices(int side) {
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    MigrationResults::Instance().Reset();
    if (side == PAIR_SIDE_NEW_PC)
        MigrationResults::Instance().ReadResultsArray(&InstallListLength);
    RegisterSettingMigrationCallback(&MigrationResults::SettingCallback);
    RegisterAppMigrationCallback(&MigrationResults::AppCallback);
    InitService();
    RegisterPairCallBack(&PairCodes::Callback, side);
}

// The disconnect runs on the connection layer's queue: the services may stop only once it has taken
// the network down (or a few seconds have passed), or it would touch what the stop tears down.
template <typename Gone> void StopServices(Gone gone) {
    auto until = Clock::now() + 10s;
    while (!gone() && Clock::now() < until)
        std::this_thread::sleep_for(100ms);
    RegisterAppMigrationCallback(nullptr);
    UnInitService();
    CoUninitialize();
}

std::string DiskMessage() {
    std::error_code ec;
    auto space = std::filesystem::space(platform::Machine::Current().DrivesRoot(), ec);
    uint64_t free = ec ? 0 : space.available;
    return "{\"C:\":" + std::to_string(free) + "}";
}

// ---- The old PC's tree ----

std::wstring FromUtf16(const char16_t* text) {
    std::wstring out;
    for (; *text; ++text)
        out.push_back(static_cast<wchar_t>(*text));
    return out;
}

std::wstring Lower(std::wstring text) {
    for (auto& c : text)
        c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring WithoutEndSlash(std::wstring path) {
    while (path.size() > 3 && path.back() == L'\\')
        path.pop_back();
    return path;
}

struct Child {
    std::wstring name, path;
    int64_t size = 0, files = 0;
    DirTreeNode* node = nullptr;
};

std::vector<Child> Folders(DirTreeNode* dir) {
    constexpr int kCapacity = 1024;
    std::vector<FolderInfo> folders(kCapacity), files(kCapacity);
    int folderCount = kCapacity, fileCount = kCapacity;
    GetSubNodeInfo(dir, folders.data(), &folderCount, files.data(), &fileCount);
    std::vector<Child> out;
    for (int i = 0; i < std::clamp(folderCount, 0, kCapacity); ++i)
        out.push_back({FromUtf16(folders[i].name), FromUtf16(folders[i].path), folders[i].size,
                       folders[i].fileNum, folders[i].node});
    for (int i = 0; i < std::clamp(fileCount, 0, kCapacity); ++i)
        out.push_back({FromUtf16(files[i].name), FromUtf16(files[i].path), files[i].size, 1, files[i].node});
    return out;
}

bool IsDriveRoot(const std::wstring& path) {
    return path.size() <= 3 && path.size() >= 2 && path[1] == L':';
}

// The node of a path, walked down from the top nodes (drives and user folders), case-insensitive.
DirTreeNode* FindNode(DirTreeNode* root, const std::wstring& wanted) {
    const std::wstring target = Lower(WithoutEndSlash(wanted));
    DirTreeNode* dir = root;
    for (int depth = 0; depth < 64 && dir; ++depth) {
        DirTreeNode* next = nullptr;
        for (const auto& child : Folders(dir)) {
            std::wstring path = Lower(WithoutEndSlash(child.path));
            if (path == target)
                return child.node;
            std::wstring prefix = path.back() == L'\\' ? path : path + L"\\";
            if (target.compare(0, prefix.size(), prefix) == 0)
                next = child.node;
        }
        dir = next;
    }
    return nullptr;
}

void ShowTree(DirTreeNode* root, std::ostream& out) {
    out << "The old PC's folders:\n";
    for (const auto& top : Folders(root)) {
        out << "  " << platform::WideToUtf8(top.path) << "  (" << top.files << " files, "
            << FormatBytes(static_cast<uint64_t>(std::max<int64_t>(top.size, 0))) << ")\n";
        if (!IsDriveRoot(top.path))
            continue;
        for (const auto& folder : Folders(top.node))
            if (folder.files > 0)
                out << "    " << platform::WideToUtf8(folder.path) << "  (" << folder.files << " files, "
                    << FormatBytes(static_cast<uint64_t>(std::max<int64_t>(folder.size, 0))) << ")\n";
    }
}

// Selects what the user chose; false (with the reason on err) when a path is not in the tree.
bool ApplySelection(DirTreeNode* root, const Selection& selection, std::ostream& err) {
    if (selection.userFolders)
        for (const auto& top : Folders(root))
            if (!IsDriveRoot(top.path))
                SelectNode(top.node);
    for (const auto& path : selection.paths) {
        DirTreeNode* node = FindNode(root, path);
        if (!node) {
            err << "relocra: " << platform::WideToUtf8(path) << " is not on the old PC\n";
            return false;
        }
        SelectNode(node);
    }
    return true;
}

// ---- The old PC's applications ----

// The installed applications the allow list admits, as the host shows them. The names are copied:
// the array is the library's until FreeAppShowDataPtr.
std::vector<std::u16string> ApplicationList() {
    InitAppList();
    int count = 0;
    AppShowData* list = nullptr;
    GetAppShowList(&count, &list);
    std::vector<std::u16string> names;
    for (int i = 0; list && i < count; ++i)
        if (list[i].appName)
            names.emplace_back(list[i].appName);
    if (list)
        FreeAppShowDataPtr(&list, count);
    return names;
}

std::wstring Wide(const std::u16string& text) {
    return FromUtf16(text.c_str());
}

void ShowApplications(const std::vector<std::u16string>& names, std::ostream& out) {
    if (names.empty()) {
        out << "No application of the old PC can be moved.\n";
        return;
    }
    out << "The old PC's applications that can be installed on the new PC:\n";
    for (const auto& name : names)
        out << "  " << platform::WideToUtf8(Wide(name)) << "\n";
}

// Which applications of the list the selection names (every one for "apps"), matched without regard
// to case; nothing (with the reason on err) when it names one the list does not hold.
std::optional<std::vector<int32_t>> ChosenApplications(const std::vector<std::u16string>& names,
                                                       const Selection& selection, std::ostream& err) {
    std::vector<int32_t> chosen(names.size(), selection.allApps ? 1 : 0);
    for (const auto& wanted : selection.apps) {
        auto it = std::find_if(names.begin(), names.end(), [&](const std::u16string& name) {
            return Lower(Wide(name)) == Lower(wanted);
        });
        if (it == names.end()) {
            err << "relocra: " << platform::WideToUtf8(wanted) << " is not among the old PC's applications\n";
            return std::nullopt;
        }
        chosen[static_cast<size_t>(it - names.begin())] = 1;
    }
    return chosen;
}

// The applications' results of this run's task, from the task database: the results the new PC sent
// are kept there, each under its application's own row.
std::string OldPcApplicationResults(int32_t taskBefore) {
    int32_t task = DataBaseManager::GetInstance()->GetMaxTaskID();
    if (task <= taskBefore)
        return "";
    std::vector<AppOutcome> outcomes;
    for (const HistoryApp& app : TaskApplications(task))
        outcomes.push_back({app.name, app.downloadStatus, app.installStatus});
    return FormatAppOutcomes(outcomes);
}

std::optional<Selection> AskSelection(std::istream& in, std::ostream& out) {
    for (;;) {
        out << "Select (user-folders, a path, settings, apps, app:NAME, all; comma-separated, a path "
               "with a comma in double quotes): "
            << std::flush;
        std::string line;
        if (!std::getline(in, line))
            return std::nullopt;
        SelectionResult result = ParseSelection(line);
        if (result.selection && !result.selection->Empty())
            return result.selection;
        out << (result.selection ? "Nothing was selected." : result.error) << "\n";
    }
}

std::vector<std::string> Scan(const std::optional<std::string>& wanted, std::ostream& out) {
    std::vector<char> slots(PAIR_SCAN_SLOTS_MAX * PAIR_SCAN_SLOT_SIZE);
    auto scan = [&] {
        int count = 0;
        SacnTargetDevice(slots.data(), &count);
        return NamesFromScanBuffer(slots.data(), count, PAIR_SCAN_SLOT_SIZE);
    };
    // The new PC's network may take a moment to be seen; a named one is looked for a while longer.
    return ScanForNetworks(
        scan, wanted, wanted ? 60 : 15, 1s, [] { return Interrupted(); }, out);
}

} // namespace

int RunNewPc(std::istream& in, bool interactive, std::ostream& out, std::ostream& err) {
    StartServices(PAIR_SIDE_NEW_PC);
    auto networkGone = [] { return platform::air::Networks().empty(); };
    OnInterrupt([] { NewPCReturnMainWindow(); });

    char* name = nullptr;
    char* pin = nullptr;
    BuildService(&name, &pin);
    std::string network = name ? name : "";
    std::string shownPin = pin ? pin : "";
    delete[] name;
    delete[] pin;
    if (network.empty() || shownPin.empty()) {
        err << "relocra: the new PC's network could not be started\n";
        NewMacDisConnect();
        StopServices(networkGone);
        return kFailure;
    }
    out << "Network: " << network << "\n";
    out << "PIN: " << shownPin << "\n";
    out << "On the old PC, run relocra old-pc, choose this network and type the PIN.\n" << std::flush;

    size_t seen = 0;
    for (;;) {
        std::string text;
        int32_t code = PairCodes::Instance().WaitFor(
            {PAIR_EVENT_PEER_JOINED_HIGH_WIFI, PAIR_EVENT_PIN_RESET, PAIR_EVENT_SERVER_AUTH_FAILED,
             PAIR_EVENT_LOW_WIFI_BUILD_FAILED, PAIR_EVENT_HIGH_WIFI_BUILD_FAILED, PAIR_EVENT_CHANNEL_FAILED,
             PAIR_EVENT_PROTOCOL_MISMATCH, PAIR_EVENT_WIFI_CLOSED, PAIR_EVENT_BACK_MAIN_WINDOW},
            seen, &text, std::chrono::hours(24));
        if (code == PAIR_EVENT_PEER_JOINED_HIGH_WIFI)
            break;
        if (code == PAIR_EVENT_SERVER_AUTH_FAILED) {
            out << "The old PC typed a wrong PIN.\n" << std::flush;
            continue;
        }
        if (code == PAIR_EVENT_PIN_RESET) {
            out << "PIN: " << text << "\n" << std::flush;
            continue;
        }
        if (code != 0)
            err << "relocra: " << PairFailure(code) << "\n";
        else if (Interrupted())
            err << "relocra: stopped\n";
        NewMacDisConnect();
        StopServices(networkGone);
        return Interrupted() ? kInterruptedExitCode : kFailure;
    }
    out << "The old PC joined; waiting for it to connect the file channel.\n" << std::flush;

    // The receive thread's end comes through this callback; the listen waits for the old PC for as long
    // as it takes, so it runs on a thread of its own and the user can still stop.
    RegisterRecvFileCallback(&OnRunEnd);
    static std::atomic<bool> connected{false};
    static std::atomic<bool> listenFailed{false};
    std::thread([] {
        if (!IntSocket([] { connected = true; }, &OnOldPcExit, nullptr, 0))
            listenFailed = true;
    }).detach();
    OnInterrupt([] {
        NotifyOldPcExit();
        CancelRecv();
    });
    while (!connected && !listenFailed && !Interrupted())
        std::this_thread::sleep_for(100ms);
    if (!connected) {
        if (listenFailed)
            err << "relocra: the file channel could not be opened\n";
        NewMacDisConnect();
        StopServices(networkGone);
        return Interrupted() ? kInterruptedExitCode : kFailure;
    }
    // The old PC reads the room left here before it starts; the receive thread starts before it sends.
    SendMsgToOldMachine(DiskMessage().c_str());
    auto start = Clock::now();
    if (!StartRecvFiles(&NoRecvProgress, 0, nullptr, &OnResult, &OnNewPcCancelled)) {
        err << "relocra: the receive could not be started\n";
        NewMacDisConnect();
        StopServices(networkGone);
        return kFailure;
    }
    out << "Receiving:\n";
    bool ended = ShowProgress(
        [](uint64_t* total, uint64_t* done, uint64_t* earlier) { GetRecvFileSize(total, done, earlier); },
        false, out);
    if (!ended || Interrupted())
        WaitForEnd(30s);
    // The applications come after the files and the settings, when the old PC chose any.
    bool appsDone = true;
    std::string applications;
    bool cancelled = false;
    {
        std::lock_guard<std::mutex> lock(TheRun().mutex);
        cancelled = TheRun().cancelled;
    }
    if (MigrationResults::Instance().ApplicationsAnnounced() && !Interrupted() && !cancelled) {
        appsDone = InstallApplications(in, interactive, out);
        if (appsDone) {
            auto apps = MigrationResults::Instance().Applications();
            applications = apps.empty() ? "  applications: the results are shown on the old PC\n"
                                        : FormatAppOutcomes(apps);
        } else {
            applications = "  applications: not finished\n";
        }
    }
    OnInterrupt([] {});
    PrintSummary(out, start, applications);
    NewMacDisConnect();
    StopServices(networkGone);
    int code = RunExitCode();
    return code == 0 && !appsDone ? kFailure : code;
}

int RunOldPc(const std::optional<std::string>& wanted, const std::optional<Selection>& given,
             std::istream& in, std::ostream& out, std::ostream& err) {
    StartServices(PAIR_SIDE_OLD_PC);
    auto linkGone = [] { return !platform::air::CurrentLink().has_value(); };
    auto giveUp = [&](int code) {
        OldMacDisConnect();
        StopServices(linkGone);
        return Interrupted() ? kInterruptedExitCode : code;
    };
    OnInterrupt([] { OldMacDisConnect(); });

    out << "Looking for new PCs...\n" << std::flush;
    std::vector<std::string> names = Scan(wanted, out);
    if (Interrupted())
        return giveUp(kFailure);
    if (names.empty()) {
        err << "relocra: no new PC's network is in range\n";
        return giveUp(kFailure);
    }
    std::optional<std::string> network = ChooseNetwork(names, wanted, in, out);
    if (!network) {
        err << "relocra: no network was chosen\n";
        return giveUp(kFailure);
    }
    out << "Joining " << *network << "...\n" << std::flush;
    ConnectService(network->c_str());

    const std::set<int32_t> failures = {PAIR_EVENT_LOW_WIFI_CONNECT_FAILED,
                                        PAIR_EVENT_HIGH_WIFI_CONNECT_FAILED,
                                        PAIR_EVENT_CHANNEL_FAILED,
                                        PAIR_EVENT_PROTOCOL_MISMATCH,
                                        PAIR_EVENT_CONNECT_TIMEOUT,
                                        PAIR_EVENT_DHCP_FAILED,
                                        PAIR_EVENT_PEER_EXIT};
    size_t seen = 0;
    std::set<int32_t> verified = failures;
    verified.insert(PAIR_EVENT_PROTOCOL_VERIFIED);
    int32_t code = PairCodes::Instance().WaitFor(verified, seen, nullptr, std::chrono::hours(1));
    if (code != PAIR_EVENT_PROTOCOL_VERIFIED) {
        if (code)
            err << "relocra: " << PairFailure(code) << "\n";
        return giveUp(kFailure);
    }

    std::set<int32_t> answers = failures;
    answers.insert(
        {PAIR_EVENT_HIGH_WIFI_CONNECTED, PAIR_EVENT_CLIENT_AUTH_FAILED, PAIR_EVENT_AUTH_FAILED_3_TIMES});
    out << "Enter the PIN the new PC shows.\n";
    for (;;) {
        std::optional<std::string> pin = ReadPin(in, out);
        if (!pin) {
            err << "relocra: no PIN was typed\n";
            return giveUp(kFailure);
        }
        // A PIN given before the conversation starts waiting for it is dropped by that wait; it is given
        // again until the new PC answers, as a user would retype it.
        size_t from = seen;
        for (;;) {
            EnterPinCodeProc(pin->c_str());
            from = seen;
            code = PairCodes::Instance().WaitFor(answers, from, nullptr, 3s);
            if (code != 0 || Interrupted())
                break;
        }
        seen = from;
        if (code == PAIR_EVENT_HIGH_WIFI_CONNECTED)
            break;
        if (code == PAIR_EVENT_CLIENT_AUTH_FAILED) {
            out << "Wrong PIN.\n";
            continue;
        }
        if (code == PAIR_EVENT_AUTH_FAILED_3_TIMES) {
            out << "Three wrong PINs: the new PC shows a new one.\n";
            continue;
        }
        if (code)
            err << "relocra: " << PairFailure(code) << "\n";
        return giveUp(kFailure);
    }
    out << "Connected to the new PC.\n" << std::flush;

    RegisterSendFileCallback(&OnRunEnd);
    if (!IntSendSocket(nullptr, nullptr, nullptr)) {
        err << "relocra: the file channel to the new PC could not be connected\n";
        return giveUp(kFailure);
    }
    bool channel = false;
    for (int i = 0; i < 100 && !channel && !Interrupted(); ++i) {
        channel = InitControlChannel(nullptr);
        if (!channel)
            std::this_thread::sleep_for(100ms);
    }
    if (!channel) {
        err << "relocra: the control channel to the new PC could not be opened\n";
        UnitSocket();
        return giveUp(kFailure);
    }
    char* room = RecvMsgFromNewMachine("");
    delete[] room;

    out << "Reading the old PC's folders...\n" << std::flush;
    DirTreeNode* root = Init();
    while (root && !IsBuildTreeFinish() && !Interrupted())
        std::this_thread::sleep_for(100ms);
    if (!root || Interrupted()) {
        if (!root)
            err << "relocra: the old PC's folders could not be read\n";
        NotifyNewPcExit();
        UnitSocket();
        return giveUp(kFailure);
    }
    ShowTree(root, out);
    const std::vector<std::u16string> apps = ApplicationList();
    ShowApplications(apps, out);
    std::optional<Selection> selection = given ? given : AskSelection(in, out);
    std::optional<std::vector<int32_t>> chosenApps;
    if (selection && ApplySelection(root, *selection, err))
        chosenApps = ChosenApplications(apps, *selection, err);
    if (!chosenApps) {
        if (!selection)
            err << "relocra: nothing was selected\n";
        NotifyNewPcExit();
        UnInit();
        UnitSocket();
        return giveUp(kFailure);
    }
    // The settings are collected here, on the thread that initialised COM; they travel after the files.
    if (!selection->settings.empty()) {
        std::vector<std::wstring> settings = selection->settings;
        std::vector<wchar_t*> names;
        for (auto& setting : settings)
            names.push_back(setting.data());
        GetSystemSettings(names.data(), static_cast<int>(names.size()));
    }
    // The choice of applications, every one of the list with its mark; a chosen one is installed on
    // the new PC after the files and settings.
    if (!apps.empty()) {
        std::vector<AppSelectData> items;
        for (size_t i = 0; i < apps.size(); ++i)
            items.push_back({apps[i].c_str(), (*chosenApps)[i]});
        GetAppSelectData(static_cast<int>(items.size()), items.data());
    }
    const int32_t taskBefore = DataBaseManager::GetInstance()->GetMaxTaskID();

    OnInterrupt([] {
        CancelSend();
        NotifyNewPcExit();
    });
    auto start = Clock::now();
    if (!StartSendFiles(&NoSendProgress, 0, nullptr, &OnResult, &OnOldPcCancelled)) {
        err << "relocra: the send could not be started\n";
        UnInit();
        UnitSocket();
        return giveUp(kFailure);
    }
    out << "Sending:\n";
    bool ended = ShowProgress(
        [](uint64_t* total, uint64_t* done, uint64_t* earlier) { GetSendFileStatus(total, done, earlier); },
        std::count(chosenApps->begin(), chosenApps->end(), 1) > 0, out);
    if (!ended || Interrupted())
        WaitForEnd(30s);
    OnInterrupt([] {});
    PrintSummary(out, start, OldPcApplicationResults(taskBefore));
    UnInit();
    UnitSocket();
    OldMacDisConnect();
    StopServices(linkGone);
    return RunExitCode();
}

} // namespace relocra_host
