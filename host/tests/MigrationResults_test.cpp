// What the host keeps of the libraries' reports: the settings' results through the settings library
// itself (the array is the host's to release, the names the library's to forget), the application
// records copied while they are valid, and the progress line.
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "AppListExports.h"
#include "AppMigrationTypes.h"
#include "MigrationResults.h"
#include "PrefsyncExports.h"
#include "RunState.h"
#include "SampleMachines.h"
#include "SettingsService.h"
#include "machine_builder.h"
#include "objbase.h"

namespace {

using namespace relocra_host;

class Results : public ::testing::Test {
  protected:
    void TearDown() override {
        std::error_code ec;
        std::filesystem::remove_all(root_, ec);
    }
    std::filesystem::path root_ = platform::testing::MakeTempDir("relocra-results");
    // The run's results, as the libraries' callbacks bound to them report.
    std::shared_ptr<MigrationResults> results_ = std::make_shared<MigrationResults>();
    MigrationResults& results() { return *results_; }
};

// The old PC's settings, collected on a thread with COM, then a cancelled exchange: the library
// reports every selected setting as cancelled and forgets its names right after the call.
TEST_F(Results, SettingsResultsOutliveTheLibrarysNames) {
    SampleSummary summary;
    ASSERT_TRUE(BuildMachine(
        root_, SampleKind::OldPc, 1024 * 1024, [] { return true; }, summary));
    ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    MigrationResults::RegisterWith(results_);
    std::wstring mouse = L"mouse", keyboard = L"keyboard", wlan = L"wlan_settings";
    wchar_t* names[] = {mouse.data(), keyboard.data(), wlan.data()};
    GetSystemSettings(names, 3);
    SendSetting(true);
    RegisterSettingMigrationCallback(nullptr);
    RegisterAppMigrationCallback(nullptr);
    CoUninitialize();

    ASSERT_TRUE(results().SettingsArrived());
    auto settings = results().Settings();
    ASSERT_EQ(settings.size(), 3u);
    std::vector<std::wstring> got;
    for (const auto& s : settings) {
        got.push_back(s.name);
        EXPECT_EQ(s.result, SETTING_RESULT_CANCELED);
    }
    std::sort(got.begin(), got.end());
    EXPECT_EQ(got, (std::vector<std::wstring>{L"keyboard", L"mouse", L"wlan_settings"}));
    std::string text = FormatSettingOutcomes(settings);
    EXPECT_NE(text.find("    mouse: cancelled\n"), std::string::npos) << text;
}

TEST_F(Results, AResultsArrayWithoutItsCountIsReleasedUnread) {
    auto* pairs = new SettingResultPair[2]{{L"mouse", 2}, {L"keyboard", 2}};
    results().SettingCallback(SETTING_STAGE_RESULTS, static_cast<int64_t>(reinterpret_cast<intptr_t>(pairs)));
    EXPECT_TRUE(results().SettingsArrived());
    EXPECT_TRUE(results().Settings().empty());
    EXPECT_EQ(FormatSettingOutcomes({}), "  settings: none selected\n");
}

// Settings whose result never reached the old PC leave the migration open, and its summary says how
// they are sent again.
TEST_F(Results, SettingsNotConfirmedSayThatTheMigrationStaysOpenForThem) {
    const std::string text = FormatSettingOutcomes({{L"keyboard", 1}, {L"mouse", 2}});
    EXPECT_EQ(text,
              "  settings:\n    keyboard: not confirmed by the new PC (no result came)\n    mouse: applied\n"
              "  The migration stays open for them: run relocra new-pc and relocra old-pc again to resume "
              "it, which sends them again.\n");
    EXPECT_EQ(FormatSettingOutcomes({{L"mouse", 2}}).find("stays open"), std::string::npos);
}

// The new PC heard that settings come (stage 2), and then none of them was applied or failed (the
// description of the settings never came): that is not a run without settings.
TEST_F(Results, SettingsThatWereAnnouncedAndNeverCameAreNotNoneSelected) {
    for (bool announced : {true, false}) {
        SCOPED_TRACE(announced);
        results().Reset();
        if (announced)
            results().SettingCallback(SETTING_STAGE_RECV_START, 0);
        results().SettingCallback(SETTING_STAGE_RECV_END, 0);
        results().SettingCallback(SETTING_STAGE_RESULT_COUNT, 0);
        results().SettingCallback(SETTING_STAGE_RESULTS,
                                  static_cast<int64_t>(reinterpret_cast<intptr_t>(new SettingResultPair[0])));
        const std::string text = FormatSettingOutcomes(results().Settings());
        EXPECT_EQ(SettingsNotApplied(results().Settings()), announced ? 1 : 0);
        EXPECT_EQ(text, announced ? "  settings:\n    the old PC's settings: not done\n"
                                  : "  settings: none selected\n");
    }
}

// The new PC: the results array is as long as the list it installs, asked during the call.
TEST_F(Results, ApplicationRecordsAreCopiedDuringTheCall) {
    results().ReadResultsArray([] { return size_t{2}; });
    {
        auto a = std::make_unique<std::u16string>(u"WeChat");
        auto b = std::make_unique<std::u16string>(u"DingTalk");
        DownloadAppStatusStruct records[2] = {
            {a->c_str(), APP_DOWNLOAD_INSTALLED, static_cast<AppInstallStatus>(2)},
            {b->c_str(), APP_DOWNLOAD_NETWORK_FAILED, APP_INSTALL_NOT_REPORTED}};
        AppDownloadProgress progress{a->c_str(), 1, 2, 40, 1024};
        results().AppCallback(8, nullptr);
        results().AppCallback(7, &progress);
        results().AppCallback(6, nullptr);
        results().AppCallback(5, records);
    }
    auto apps = results().Applications();
    ASSERT_EQ(apps.size(), 2u);
    EXPECT_EQ(apps[0].name, L"WeChat");
    EXPECT_EQ(apps[0].installStatus, 2);
    EXPECT_EQ(apps[1].name, L"DingTalk");
    EXPECT_EQ(apps[1].downloadStatus, 3);
    EXPECT_EQ(results().LastAppProgress().name, L"WeChat");
    EXPECT_EQ(results().LastAppProgress().percent, 40);
    EXPECT_TRUE(results().ApplicationsAnnounced());
    EXPECT_EQ(results().FailedDownloadWaits(), 1);
    EXPECT_EQ(FormatAppOutcomes(apps),
              "  applications:\n    WeChat: installed\n"
              "    DingTalk: not installed: the application server did not answer\n");
}

// Without a length (the old PC, whose array is the new PC's word, or an empty list) nothing of the
// array is read; a progress total is no length.
TEST_F(Results, AResultsArrayOfUnknownLengthIsNotRead) {
    DownloadAppStatusStruct one{u"X", APP_DOWNLOAD_INSTALLED, static_cast<AppInstallStatus>(0)};
    AppDownloadProgress big{u"X", 1, 1000, 10, 0};
    const struct {
        const char* why;
        std::function<size_t()> length;
    } cases[] = {
        {"old PC", nullptr},
        {"empty list", [] { return size_t{0}; }},
    };
    for (const auto& c : cases) {
        results().Reset();
        results().ReadResultsArray(c.length);
        results().AppCallback(7, &big);
        results().AppCallback(5, &one);
        EXPECT_TRUE(results().ApplicationsArrived()) << c.why;
        EXPECT_TRUE(results().Applications().empty()) << c.why;
        EXPECT_EQ(results().AppProgressCount(), 1) << c.why;
    }
}

TEST(AppProgressLine, BarPercentIndexAndName) {
    const struct {
        AppProgress progress;
        const char* line;
    } cases[] = {
        {{L"", 0, 0, 0, 0}, "Applications: waiting for the installs"},
        {{L"DingTalk", 0, 0, 0, 0}, "Applications: DingTalk"},
        {{L"", -1, 3, 0, 0}, "Applications: [..........]   0%"},
        {{L"DingTalk", 2, 3, 50, 0}, "Applications: [#####.....]  50%  2 of 3  DingTalk"},
        {{L"Tencent QQ", 4, 3, 140, 0}, "Applications: [##########] 100%  3 of 3  Tencent QQ"},
        {{L"X", 1, 1, -5, 0}, "Applications: [..........]   0%  1 of 1  X"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(AppProgressLine(c.progress, 10), c.line);
}

TEST(AppResultText, EachStatusSaysWhatHappened) {
    EXPECT_EQ(AppResultText(0), "installed");
    for (int32_t status : {-1, 3, 4, 5, 7})
        EXPECT_EQ(AppResultText(status).rfind("not installed", 0), 0u) << status;
}

TEST(ProgressLine, BarPercentAndBytes) {
    const struct {
        uint64_t done, total;
        std::string line;
    } cases[] = {
        {0, 0, "[..........]   0%  0 B of 0 B"},
        {0, 100, "[..........]   0%  0 B of 100 B"},
        {50, 100, "[#####.....]  50%  50 B of 100 B"},
        {99, 100, "[#########.]  99%  99 B of 100 B"},
        {100, 100, "[##########] 100%  100 B of 100 B"},
        // A part sent again after a broken link counts twice in the engine's count: the bar stops at
        // its total.
        {150, 100, "[##########] 100%  100 B of 100 B"},
        {252123136, 249675776, "[##########] 100%  238.1 MB of 238.1 MB"},
        {~0ull, ~0ull, "[##########] 100%  17179869184.00 GB of 17179869184.00 GB"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ProgressLine(c.done, c.total, 10), c.line);
}

TEST(FileSummary, CountsRateFailuresInWordsAndTheCancel) {
    struct Case {
        FileSummary summary;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {{10, 0, 2 * 1024 * 1024, 2.0, false, {}}, {"Files moved: 10, failed: 0, 2.0 MB at 1.0 MB/s\n"}},
        // A cancel the engine reported, and the failures in words; a file the cancel cut before it was
        // sent did not fail, it was not moved.
        {{1, 2, 1024, 0.5, true, {{L"C:\\a.txt", 6}, {L"C:\\b.txt", 2}}},
         {"The migration was cancelled.\n",
          "Files moved: 1, failed: 1, not moved: 1, 1.0 KB at 2.0 KB/s (cancelled)\n",
          "  failed: C:\\b.txt: could not be read on the old PC (error 2)\n"}},
        // A file the old PC could not read is a failure with its reason, not a cancel.
        {{0, 1, 0, 0.0, false, {{L"C:\\c.txt", 600000 + 995}}},
         {"Files moved: 0, failed: 1, 0 B\n",
          "  failed: C:\\c.txt: could not be read on the old PC (error 600995)\n"}},
    };
    for (const Case& c : cases) {
        std::string text = FormatFileSummary(c.summary);
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
        EXPECT_EQ(text.find("(error ") != std::string::npos, !c.summary.failures.empty()) << text;
    }
    for (int32_t code : {3, 600000 + 995, 600000 + 5})
        EXPECT_EQ(FormatFileSummary({3, 1, 10, 1.0, false, {{L"C:\\d.txt", code}}}).find("cancelled"),
                  std::string::npos)
            << code;
    EXPECT_EQ(
        FormatFileSummary({1, 2, 1024, 0.5, true, {{L"C:\\a.txt", 6}, {L"C:\\b.txt", 2}}}).find("a.txt"),
        std::string::npos);
}

// Thousands of files cut by a cancel, and more failures than a screen holds: the summary names the
// first few dozen failures and counts the rest, whose list the history keeps.
TEST(FileSummary, ListsAFewDozenFailuresAndCountsTheRest) {
    FileSummary summary{10, 0, 100, 0.0, false, {}};
    for (int i = 0; i < 4108; ++i)
        summary.failures.push_back({L"C:\\cut" + std::to_wstring(i) + L".txt", 6});
    for (int i = 0; i < 45; ++i)
        summary.failures.push_back({L"C:\\bad" + std::to_wstring(i) + L".txt", 3});
    summary.failed = static_cast<int64_t>(summary.failures.size());
    summary.notMoved = 4108;
    const std::string text = FormatFileSummary(summary);
    EXPECT_NE(text.find("Files moved: 10, failed: 45, not moved: 4108, 100 B"), std::string::npos) << text;
    size_t lines = 0;
    for (size_t at = text.find("  failed: "); at != std::string::npos; at = text.find("  failed: ", at + 1))
        ++lines;
    EXPECT_EQ(lines, kFailedShown);
    EXPECT_NE(text.find("  ... and 15 more (relocra history on the old PC lists them)\n"), std::string::npos)
        << text;
    EXPECT_EQ(text.find("cut0.txt"), std::string::npos);
}

// The span a summary covers and what the new PC did not confirm are said in words.
TEST(FileSummary, SaysWhatWasNotConfirmedAndWhichSpanItCovers) {
    FileSummary lost{3405, 0, 4096, 0.0, false, {}};
    lost.notMoved = 1503;
    lost.unconfirmed = true;
    const std::string text = FormatFileSummary(lost);
    EXPECT_NE(text.find("Files moved: 3405, failed: 0, not moved: 1503, 4.0 KB\n"), std::string::npos)
        << text;
    EXPECT_NE(text.find("Not confirmed by the new PC: 1503 (the link to it was lost before it said they "
                        "arrived); run relocra old-pc again with the same new PC to resume the migration\n"),
              std::string::npos)
        << text;
    // The new PC's user stopped it: nothing of the link was lost, and both PCs are run again.
    FileSummary stopped = lost;
    stopped.interrupted = true;
    const std::string stoppedText = FormatFileSummary(stopped);
    EXPECT_EQ(stoppedText.find("the link to it was lost"), std::string::npos) << stoppedText;
    EXPECT_NE(stoppedText.find("Not moved: 1503 (the new PC's user stopped the migration before they "
                               "arrived); run both PCs again to resume the migration, which sends them\n"),
              std::string::npos)
        << stoppedText;
    FileSummary resumed{601, 0, 4096, 0.0, false, {}};
    resumed.wholeMigration = true;
    EXPECT_NE(FormatFileSummary(resumed).find("whole migration's"), std::string::npos);
    EXPECT_EQ(FormatFileSummary(lost).find("whole migration's"), std::string::npos);
}

// A resumed run's bytes are the whole migration's, its rate this run's: the rate names the bytes it was
// taken over, so that 200 MB never reads as moved at the pace of the last few kilobytes.
TEST(FileSummary, AResumedRunsRateNamesTheBytesOfThisRun) {
    FileSummary resumed{2606, 0, 200 << 20, 2.0, false, {}};
    resumed.rateBytes = 2048;
    resumed.wholeMigration = true;
    const std::string text = FormatFileSummary(resumed);
    EXPECT_NE(text.find("Files moved: 2606, failed: 0, 200.0 MB (this run: 2.0 KB at 1.0 KB/s)\n"),
              std::string::npos)
        << text;
    FileSummary whole = resumed;
    whole.wholeMigration = false;
    whole.rateBytes = 0;
    whole.seconds = 4.0;
    EXPECT_NE(FormatFileSummary(whole).find("200.0 MB at 50.0 MB/s\n"), std::string::npos)
        << FormatFileSummary(whole);
}

// The rate's span: the progress callbacks' byte counts and when they came, from the first that counted
// bytes to the last that added some; what came before (the connect, the user's choice) and after
// (settings, applications) is not the files' time.
TEST(FileSpan, TakesTheRateFromTheFirstByteToTheLast) {
    using std::chrono::seconds;
    const auto t0 = std::chrono::steady_clock::time_point{} + seconds(100);
    struct Note {
        uint64_t done;
        int at; // seconds after t0
    };
    struct Case {
        const char* what;
        std::vector<Note> notes;
        uint64_t bytes;
        double seconds;
    };
    const Case cases[] = {
        {"no bytes came", {}, 0, 0.0},
        {"one chunk cannot be timed", {{64, 5}}, 0, 0.0},
        {"the wait for the user's choice counts for nothing",
         {{0, 0}, {0, 40}, {100, 50}, {300, 52}},
         200,
         2.0},
        {"the settings and applications after the last byte count for nothing",
         {{100, 10}, {200, 11}, {400, 12}, {400, 30}, {400, 90}},
         300,
         2.0},
        {"a resumed run's earlier bytes are not this run's", {{5000, 3}, {5100, 4}, {5300, 5}}, 300, 2.0},
    };
    for (const Case& c : cases) {
        FileSpan span;
        for (const Note& note : c.notes)
            span.Note(note.done, t0 + seconds(note.at));
        EXPECT_EQ(span.Bytes(), c.bytes) << c.what;
        EXPECT_DOUBLE_EQ(span.Seconds(), c.seconds) << c.what;
    }
}

TEST(FileSummary, TheRateIsTakenOverTheSpansBytes) {
    // 8 MB moved in all; the span timed 4 MB of them over 2 s.
    FileSummary summary{3, 0, 8 * 1024 * 1024, 2.0, false, {}, 4 * 1024 * 1024, {}};
    EXPECT_NE(FormatFileSummary(summary).find("8.0 MB at 2.0 MB/s"), std::string::npos)
        << FormatFileSummary(summary);
}

// The exit code, the same on both PCs: 0 only when every selected item succeeded, 130 after a Ctrl-C
// here whatever else happened, 1 for anything else; the summary's last line names it.
TEST(RunOutcome, ZeroOnlyWhenEveryItemSucceeded) {
    RunOutcome whole;
    whole.resultArrived = true;
    struct Case {
        const char* what;
        RunOutcome outcome;
        int code;
    };
    auto with = [&](auto change) {
        RunOutcome outcome = whole;
        change(outcome);
        return outcome;
    };
    const Case cases[] = {
        {"every item moved", whole, 0},
        {"no result came", RunOutcome{}, 1},
        {"every file failed", with([](RunOutcome& o) { o.failed = 20; }), 1},
        {"items not moved", with([](RunOutcome& o) { o.notMoved = 1; }), 1},
        {"not confirmed by the new PC", with([](RunOutcome& o) { o.unconfirmed = true; }), 1},
        {"cancelled", with([](RunOutcome& o) { o.cancelled = true; }), 1},
        {"the other PC cut the run", with([](RunOutcome& o) { o.otherPcLeft = true; }), 1},
        {"a setting not applied", with([](RunOutcome& o) { o.settingsFailed = 1; }), 1},
        {"an application not installed", with([](RunOutcome& o) { o.appsFailed = 1; }), 1},
        {"Ctrl-C after every item moved", with([](RunOutcome& o) { o.stopped = true; }), 130},
        {"Ctrl-C with failures", with([](RunOutcome& o) {
             o.stopped = true;
             o.failed = 3;
             o.otherPcLeft = true;
         }),
         130},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(OutcomeExitCode(c.outcome), c.code) << c.what;
        const std::string line = OutcomeLine(c.outcome);
        EXPECT_NE(line.find("(exit code " + std::to_string(c.code) + ")."), std::string::npos) << line;
        EXPECT_EQ(line.back(), '\n');
    }
}

TEST(RunOutcome, SettingsAndApplicationsThatDidNotSucceedAreCounted) {
    EXPECT_EQ(SettingsNotApplied({{L"Wallpaper", SETTING_RESULT_SUCCESS},
                                  {L"Mouse", SETTING_RESULT_SET_FAILED},
                                  {L"Sounds", SETTING_RESULT_CANCELED}}),
              2);
    EXPECT_EQ(ApplicationsNotInstalled({{L"Editor", 0, 0}, {L"Viewer", 3, -1}, {L"Player", -1, -1}}), 2);
    EXPECT_EQ(SettingsNotApplied({}), 0);
    EXPECT_EQ(ApplicationsNotInstalled({}), 0);
}

// The other PC's leave, on the new PC, as the engine reports it: one that came while the run went cut
// it (1); one that came after the run's end and every item's result cut nothing (0), and the summary
// says every item was moved.
TEST(RunOutcome, ALeaveAfterTheRunsEndCutsNothing) {
    // A run of its own, which the engine's callbacks bound to it report to.
    auto forget = [] { return std::make_shared<RunState>(); };
    struct Case {
        const char* what;
        bool leaveFirst;
        int code;
        const char* line;
    } cases[] = {
        {"left after the end", false, 0, "Result: every selected item was moved (exit code 0).\n"},
        {"left before the end", true, 1, "Result: not every selected item was moved (exit code 1).\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::shared_ptr<RunState> run = forget();
        const EngineReports reports = ReportsTo(run);
        reports.recvProgress(nullptr);
        if (c.leaveFirst)
            reports.oldPcExit(nullptr, 0);
        reports.result(3, 0, 3000, nullptr);
        reports.runEnd(0, 0);
        if (!c.leaveFirst)
            reports.oldPcExit(nullptr, 0);
        run->NoteSettingsAndApplications(0, 0);
        EXPECT_EQ(run->ExitCode(), c.code);
        std::ostringstream out;
        run->PrintSummary(out, "");
        const std::string text = out.str();
        EXPECT_EQ(text.substr(text.rfind("Result: ")), c.line) << text;
    }
}

} // namespace
