// Both PCs' programs killed at points of the stream that a seeded schedule picks, then both started
// again and the task taken up. The schedule picks which PC dies first; the new PC dies at a chunk of a
// file half written or inside a worker's placing of a file (its temporary file made, written, its
// placing noted, renamed to its name), the old PC at a piece of the stream it has sent. Some rounds cut
// one task twice (the resumed run is killed too), let the new PC live on when the old PC dies (its host
// cancels the receive and takes the task up with the old PC started again), cancel at the new PC, grow
// a source while the stream goes, or delete, rename or move sources not yet sent between the cut and
// the resume (each then fails on both PCs as no longer on the old PC, and no other counts twice). Some
// targets are taken by the user's own files and some sources are hidden or read-only. Each round must end
// with every file there once (or, after a cancel, every file both PCs count as moved), identical to its
// source and with its source's attributes, the user's files as they were, no temporary file left, and both
// PCs counting the same files and bytes. RELOCRA_KILL_SEED replays a schedule; the seed in use is printed.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <string>
#include <vector>
#include <mutex>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "BasicApi.h"
#include "CargolineExports.h"
#include "ItemCodes.h"
#include "CargolineServer.h"
#include "ControlChannelManager.h"
#include "DataBaseManager.h"
#include "PairDevicesManager.h"
#include "StreamTestKit.h"
#include "EngineMessages.h"
#include "child_process.h"
#include "fileapi.h"
#include "machine_builder.h"
#include "platform/air.h"
#include "platform/clock.h"
#include "platform/paths.h"
#include "scoped_air.h"

namespace receiver_kill_e2e_test {

namespace air = platform::air;
namespace fs = std::filesystem;

namespace {

const char* HOSTED = "192.168.137.1";
const char* STATION = "192.168.137.40";
// Twenty rounds in all, in ten shards that CTest runs side by side: each shard stays short on a
// two-core machine.
constexpr int ROUNDS = 20;
constexpr int SHARDS = 10;
constexpr size_t CHUNK = 65536;
// The attribute bits a round gives sources and the user's files.
constexpr DWORD KEPT_BITS = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;

struct SourceFile {
    const char* name; // under C:\mig
    size_t size;
};
// Mostly small files, so that a kill lands near an item's end as often as in its middle; two files of
// several chunks, so that it also lands inside a write; an empty file, which has no chunk at all.
const SourceFile kFiles[] = {
    {"a01.txt", 10},      {"a02.txt", 700},    {"a03.txt", 1},        {"a04.txt", 4096},
    {"a05.txt", 65536},   {"a06.bin", 0},      {"a07.txt", 65537},    {"a08.txt", 333},
    {"a09.txt", 2048},    {"a10.txt", 5},      {"b\\b01.txt", 90},    {"b\\b02.bin", 200000},
    {"b\\b03.txt", 17},   {"b\\b04.txt", 999}, {"b\\b05.txt", 1234},  {"c\\c01.txt", 3},
    {"c\\c02.txt", 8000}, {"c\\c03.txt", 42},  {"c\\d\\d01.txt", 64}, {"c\\d\\d02.txt", 9},
};
constexpr int FILES = static_cast<int>(std::size(kFiles));
// The files placed whole by a worker (the others are placed in chunks by the receive thread).
constexpr int WHOLE_FILES = FILES - 2;

size_t Chunks() {
    size_t chunks = 0;
    for (const auto& file : kFiles)
        chunks += (file.size + CHUNK - 1) / CHUNK;
    return chunks;
}

std::string Content(const SourceFile& file) {
    std::string content(file.size, '\0');
    size_t salt = std::hash<std::string>()(file.name);
    for (size_t i = 0; i < file.size; ++i)
        content[i] = static_cast<char>((i * 2654435761u >> 11) + salt + i / 4096);
    return content;
}

std::string UsersContent(int file) {
    return std::string("the user's own ") + kFiles[file].name;
}

fs::path OnDisk(const fs::path& machine, const std::string& windowsPath) {
    // C:\x\y lives under <machine>/drives/C/x/y.
    std::string rest = windowsPath.substr(3);
    for (auto& c : rest)
        if (c == '\\')
            c = '/';
    return machine / "drives" / "C" / rest;
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

uint64_t ChosenSeed() {
    if (const char* text = std::getenv("RELOCRA_KILL_SEED"))
        return std::strtoull(text, nullptr, 10);
    return std::random_device()();
}

int Field(const std::string& output, const std::string& key) {
    size_t at = output.find(key + "=");
    return at == std::string::npos ? -1 : std::atoi(output.c_str() + at + key.size() + 1);
}

// A list of "index:bits" pairs, as the children read it.
std::string BitsText(const std::map<int, DWORD>& bits) {
    std::string text;
    for (const auto& [file, value] : bits)
        text += std::to_string(file) + ":" + std::to_string(value) + ",";
    return text;
}
std::map<int, DWORD> BitsFrom(const char* text) {
    std::map<int, DWORD> bits;
    std::istringstream in(text ? text : "");
    std::string pair;
    while (std::getline(in, pair, ','))
        if (size_t colon = pair.find(':'); colon != std::string::npos)
            bits[std::atoi(pair.c_str())] =
                static_cast<DWORD>(std::strtoul(pair.c_str() + colon + 1, nullptr, 10));
    return bits;
}

std::wstring WindowsName(int file) {
    std::string name = std::string("C:\\mig\\") + kFiles[file].name;
    return std::wstring(name.begin(), name.end());
}

// What the resumed new PC prints of every file under C:\mig: "ATTR <bits> <path below C:\mig>".
std::map<std::string, DWORD> AttributesFrom(const std::string& output) {
    std::map<std::string, DWORD> attributes;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind("ATTR ", 0) == 0) {
            size_t blank = line.find(' ', 5);
            if (blank != std::string::npos)
                attributes[line.substr(blank + 1)] =
                    static_cast<DWORD>(std::strtoul(line.c_str() + 5, nullptr, 10));
        }
    return attributes;
}

// One round's schedule.
struct Schedule {
    bool oldDiesFirst = false;
    // The new PC: at a progress call (chunk), or at the n-th time its placing reaches a step.
    long progressCall = -1;
    int step = -1;
    long stepCount = 0;
    // The old PC: at a progress call of its sending.
    long oldProgressCall = -1;
    std::map<int, DWORD> taken;   // targets that hold a user's file, with its attributes
    std::map<int, DWORD> sources; // attributes given to the sources (the others are normal)
    // The new PC, placing slowly, killed ("kill") or stopped for 8 s ("stop") by the old PC the moment
    // the old PC's stream ends; the old PC lives on to its result.
    std::string atStreamEnd;
    // "kill": one interruption as above; "twice": the resumed run's new PC dies too (at its progress
    // call or placing step below), and a third run ends the task; "lives": the old PC dies and the new
    // PC lives on; "cancel": the new PC cancels at its progress call; "grow": a source grows while the
    // stream goes, nobody dies; "gone": one interruption as above, after which sources that have not
    // arrived are deleted, renamed or moved to another selected folder before the resume.
    std::string mode = "kill";
    // In a "gone" round: files (by their place in the list of those not arrived) and what becomes of
    // them: 0 deleted, 1 renamed, 2 moved.
    std::vector<std::pair<int, int>> gone;
    long againProgressCall = -1;
    int againStep = -1;
    long againStepCount = 0;

    std::string Describe() const {
        std::ostringstream out;
        out << mode << ": ";
        if (mode == "twice")
            out << "then the new PC dies at progress call " << againProgressCall << " or step " << againStep
                << " the " << againStepCount << ". time; ";
        if (mode == "cancel")
            out << "the new PC cancels at progress call " << progressCall;
        else if (mode == "grow")
            out << "b02 grows after its first chunk was sent";
        if (mode == "gone") {
            out << "then of the files not arrived";
            for (const auto& [which, how] : gone)
                out << " the " << which << ". is " << (how == 0 ? "deleted" : how == 1 ? "renamed" : "moved");
            out << "; ";
        } else if (!atStreamEnd.empty())
            out << "the old PC does '" << atStreamEnd << "' to the new PC as its stream ends";
        else if (oldDiesFirst)
            out << "old PC dies first at its progress call " << oldProgressCall;
        else if (step >= 0)
            out << "new PC dies at placing step " << step << " the " << stepCount << ". time";
        else
            out << "new PC dies at progress call " << progressCall;
        out << ", taken " << BitsText(taken) << " sources " << BitsText(sources);
        return out.str();
    }
};

Schedule Draw(std::mt19937_64& random) {
    Schedule s;
    auto below = [&](long n) { return static_cast<long>(random() % static_cast<uint64_t>(n)); };
    s.oldDiesFirst = below(4) == 0;
    if (s.oldDiesFirst) {
        s.oldProgressCall = below(static_cast<long>(Chunks()) + 1);
    } else if (below(2) == 0) {
        // Progress call 0 is the stream's start; call n follows the n-th chunk written.
        s.progressCall = below(static_cast<long>(Chunks()) + 1);
    } else {
        s.step = static_cast<int>(below(4));
        // Each file placed whole is made and written by a worker; every file is noted and renamed.
        s.stepCount = 1 + below(s.step == cargoline::ReceiveRun::PLACE_CREATED ? WHOLE_FILES : FILES);
    }
    switch (below(7)) {
    case 2:
        s.mode = "twice";
        if (below(2) == 0) {
            s.againProgressCall = below(static_cast<long>(Chunks()) + 1);
        } else {
            s.againStep = static_cast<int>(below(4));
            s.againStepCount = 1 + below(3);
        }
        break;
    case 3:
        s.mode = "lives";
        s.oldDiesFirst = true;
        s.progressCall = -1;
        s.step = -1;
        s.oldProgressCall = below(static_cast<long>(Chunks()) + 1);
        break;
    case 4:
        s.mode = "cancel";
        s.oldDiesFirst = false;
        s.step = -1;
        s.oldProgressCall = -1;
        s.progressCall = below(static_cast<long>(Chunks()) + 1);
        break;
    case 6:
        s.mode = "gone";
        for (long n = 1 + below(3); n > 0; --n)
            s.gone.emplace_back(static_cast<int>(below(FILES)), static_cast<int>(below(3)));
        break;
    case 5:
        s.mode = "grow";
        s.oldDiesFirst = false;
        s.step = -1;
        s.oldProgressCall = -1;
        s.progressCall = -1;
        break;
    default:
        break;
    }
    const DWORD choices[] = {FILE_ATTRIBUTE_NORMAL, FILE_ATTRIBUTE_HIDDEN, FILE_ATTRIBUTE_READONLY,
                             FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY};
    for (int file = 0; file < FILES; ++file) {
        if (below(4) == 0)
            s.taken[file] = choices[below(4)];
        if (below(4) == 0)
            s.sources[file] = choices[1 + below(3)];
    }
    return s;
}

// The file that grows while the stream goes in a "grow" round: b02.bin, of several chunks.
constexpr int kGrowing = 11;

int64_t TotalBytes() {
    int64_t total = 0;
    for (const auto& file : kFiles)
        total += static_cast<int64_t>(file.size);
    return total;
}

// The files of the round whose content lies whole somewhere under the new PC's C:\mig.
std::set<int> PlacedFiles(const fs::path& newPc) {
    std::set<std::string> contents;
    fs::path received = OnDisk(newPc, "C:\\mig");
    std::error_code ignored;
    if (fs::exists(received, ignored))
        for (const auto& entry : fs::recursive_directory_iterator(received))
            if (entry.is_regular_file())
                contents.insert(ReadAll(entry.path()));
    std::set<int> placed;
    for (int file = 0; file < FILES; ++file)
        if (contents.count(Content(kFiles[file])))
            placed.insert(file);
    return placed;
}

// A "gone" round: the sources that have not arrived on the new PC, as the schedule picks them, are
// deleted, renamed or moved to another selected folder; the files that went.
std::set<int> TakeSourcesAway(const Schedule& schedule, const fs::path& oldPc, const fs::path& newPc) {
    const std::set<int> placed = PlacedFiles(newPc);
    std::vector<int> waiting;
    for (int file = 0; file < FILES; ++file)
        if (!placed.count(file))
            waiting.push_back(file);
    std::set<int> gone;
    for (const auto& [which, how] : schedule.gone) {
        if (waiting.empty())
            break;
        const int file = waiting[static_cast<size_t>(which) % waiting.size()];
        if (!gone.insert(file).second)
            continue;
        const fs::path source = OnDisk(oldPc, std::string("C:\\mig\\") + kFiles[file].name);
        if (how == 0)
            fs::remove(source);
        else
            fs::rename(source, (how == 1 ? source.parent_path() : OnDisk(oldPc, "C:\\mig\\c")) /
                                   ("away-" + source.filename().string()));
    }
    return gone;
}

// Puts the sources of a "gone" round back as they were for the next rounds.
void PutSourcesBack(const fs::path& oldPc) {
    for (const auto& entry : fs::recursive_directory_iterator(OnDisk(oldPc, "C:\\mig")))
        if (entry.is_regular_file() && entry.path().filename().string().rfind("away-", 0) == 0) {
            std::error_code ignored;
            fs::permissions(entry.path(), fs::perms::owner_write, fs::perm_options::add, ignored);
            fs::remove(entry.path());
        }
    for (const auto& file : kFiles) {
        fs::path path = OnDisk(oldPc, std::string("C:\\mig\\") + file.name);
        if (!fs::exists(path))
            std::ofstream(path, std::ios::binary) << Content(file);
    }
}

fs::path BuildOldPc() {
    auto oldPc = platform::testing::MachineBuilder().ComputerName(L"OLD-PC").Build();
    for (const auto& file : kFiles) {
        fs::path path = OnDisk(oldPc, std::string("C:\\mig\\") + file.name);
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << Content(file);
    }
    return oldPc;
}

// One round: both PCs started, killed as the schedule says, started again, and every check made.
void RunRound(const Schedule& schedule, const fs::path& oldPc) {
    {
        platform::testing::ScopedAir airScope;
        auto newPc = platform::testing::MachineBuilder().ComputerName(L"NEW-PC").Build();
        pid_t newPid = 0;
        const fs::path oldGone = newPc / "old-pc-gone";
        auto env = [&](const fs::path& machine, const char* phase) {
            const bool again = std::string(phase) == "again";
            platform::testing::Environment vars{
                {"RELOCRA_KILL_PHASE", phase},
                {"RELOCRA_KILL_MODE", schedule.mode},
                {"RELOCRA_KILL_OLD_GONE", oldGone.string()},
                {"RELOCRA_KILL_OLD_MACHINE", oldPc.string()},
                {"RELOCRA_KILL_AT", std::to_string(again                   ? schedule.againProgressCall
                                                   : schedule.oldDiesFirst ? -1
                                                                           : schedule.progressCall)},
                {"RELOCRA_KILL_STEP", std::to_string(again ? schedule.againStep : schedule.step)},
                {"RELOCRA_KILL_STEP_COUNT",
                 std::to_string(again ? schedule.againStepCount : schedule.stepCount)},
                {"RELOCRA_KILL_OLD_AT", std::to_string(again ? -1 : schedule.oldProgressCall)},
                {"RELOCRA_KILL_TAKEN", BitsText(schedule.taken)},
                {"RELOCRA_KILL_SOURCES", BitsText(schedule.sources)},
                {"RELOCRA_MACHINE", machine.string()},
                {"RELOCRA_AIR", air::Root().string()}};
            if (!schedule.atStreamEnd.empty()) {
                vars.push_back({"RELOCRA_KILL_END", schedule.atStreamEnd});
                vars.push_back({"RELOCRA_KILL_NEW_PID", std::to_string(newPid)});
                // The stop's 8 s and every wait of the engine on a fifth of the time.
                vars.push_back({"RELOCRA_TIME_SCALE", "0.2"});
            }
            return vars;
        };
        int newPipe = -1, oldPipe = -1;
        pid_t newFirst =
            platform::testing::StartSelf("ReceiverKillE2EPeer.NewPc", env(newPc, "first"), &newPipe);
        newPid = newFirst;
        pid_t oldFirst =
            platform::testing::StartSelf("ReceiverKillE2EPeer.OldPc", env(oldPc, "first"), &oldPipe);
        std::string newOutput, oldOutput;
        bool resume = true;
        if (!schedule.atStreamEnd.empty()) {
            // The old PC lives on to its result: it counts as moved only what the new PC confirmed,
            // and a task the new PC did not confirm whole stays open.
            const int oldExit = platform::testing::WaitChild(oldFirst, oldPipe, &oldOutput);
            const int newExit = platform::testing::WaitChild(newFirst, newPipe, &newOutput);
            ASSERT_EQ(oldExit, 0) << oldOutput << newOutput;
            // The old PC's run ends after its result, whatever the new PC did.
            EXPECT_EQ(Field(oldOutput, "OLD FIRST ended"), 1) << oldOutput;
            const int moved = Field(oldOutput, "OLD FIRST success");
            const int bytes = Field(oldOutput, "OLD FIRST bytes");
            const std::set<int> placed = PlacedFiles(newPc);
            int64_t placedBytes = 0;
            for (int file : placed)
                placedBytes += static_cast<int64_t>(kFiles[file].size);
            if (schedule.atStreamEnd == "kill") {
                ASSERT_EQ(newExit, -1) << newOutput;
                EXPECT_GE(moved, 0) << oldOutput;
                EXPECT_LE(moved, static_cast<int>(placed.size())) << oldOutput;
                EXPECT_LE(bytes, placedBytes) << oldOutput;
                EXPECT_EQ(Field(oldOutput, "OLD FIRST status"), 0) << oldOutput;
            } else {
                // Stopped and let go again: the old PC waited for its verdict and took it.
                ASSERT_EQ(newExit, 0) << newOutput;
                EXPECT_EQ(moved, FILES) << oldOutput;
                EXPECT_EQ(bytes, TotalBytes()) << oldOutput;
                EXPECT_EQ(Field(oldOutput, "OLD FIRST kept"), static_cast<int>(schedule.taken.size()))
                    << oldOutput;
                EXPECT_EQ(Field(oldOutput, "OLD FIRST status"), 1) << oldOutput;
                EXPECT_EQ(Field(newOutput, "NEW VERDICT success"), FILES) << newOutput;
                EXPECT_EQ(static_cast<int>(placed.size()), FILES);
                resume = false;
            }
        } else if (schedule.mode == "cancel" || schedule.mode == "grow") {
            // Nobody dies: both run to their results.
            EXPECT_EQ(platform::testing::WaitChild(oldFirst, oldPipe, &oldOutput), 0) << oldOutput;
            EXPECT_EQ(platform::testing::WaitChild(newFirst, newPipe, &newOutput), 0) << newOutput;
            resume = false;
        } else if (schedule.mode == "lives") {
            // The old PC dies; the new PC's host, told so, cancels its receive and waits for the old
            // PC to come back. The old PC's program starts again and the task is taken up.
            const int oldExit = platform::testing::WaitChild(oldFirst, oldPipe, &oldOutput);
            std::ofstream(oldGone) << "gone";
            ASSERT_EQ(oldExit, -1) << oldOutput;
            pid_t oldSecond =
                platform::testing::StartSelf("ReceiverKillE2EPeer.OldPc", env(oldPc, "resume"), &oldPipe);
            EXPECT_EQ(platform::testing::WaitChild(oldSecond, oldPipe, &oldOutput), 0) << oldOutput;
            EXPECT_EQ(platform::testing::WaitChild(newFirst, newPipe, &newOutput), 0) << newOutput;
            resume = false;
        } else if (schedule.oldDiesFirst) {
            const int oldExit = platform::testing::WaitChild(oldFirst, oldPipe, &oldOutput);
            // The new PC goes down a moment later, whatever it is doing by then.
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            kill(newFirst, SIGKILL);
            platform::testing::WaitChild(newFirst, newPipe, &newOutput);
            ASSERT_EQ(oldExit, -1) << oldOutput << newOutput; // killed itself at the chosen point
        } else {
            const int newExit = platform::testing::WaitChild(newFirst, newPipe, &newOutput);
            // The old PC's program goes down with the task it was sending; what its task database
            // holds of the new PC's position is whatever it had written by then.
            kill(oldFirst, SIGKILL);
            platform::testing::WaitChild(oldFirst, oldPipe, &oldOutput);
            ASSERT_EQ(newExit, -1) << newOutput << oldOutput; // killed itself at the chosen point
        }

        std::set<int> gone;
        if (resume && schedule.mode == "gone")
            gone = TakeSourcesAway(schedule, oldPc, newPc);
        if (resume && schedule.mode == "twice") {
            // The resumed run is cut again: its new PC dies as the schedule says (a run too short to
            // reach that point ends the task instead).
            pid_t newAgain =
                platform::testing::StartSelf("ReceiverKillE2EPeer.NewPc", env(newPc, "again"), &newPipe);
            pid_t oldAgain =
                platform::testing::StartSelf("ReceiverKillE2EPeer.OldPc", env(oldPc, "again"), &oldPipe);
            const int newExit = platform::testing::WaitChild(newAgain, newPipe, &newOutput);
            if (newExit == 0) {
                EXPECT_EQ(platform::testing::WaitChild(oldAgain, oldPipe, &oldOutput), 0) << oldOutput;
                resume = false;
            } else {
                kill(oldAgain, SIGKILL);
                platform::testing::WaitChild(oldAgain, oldPipe, &oldOutput);
                ASSERT_EQ(newExit, -1) << newOutput << oldOutput;
            }
        }
        if (resume) {
            pid_t newSecond =
                platform::testing::StartSelf("ReceiverKillE2EPeer.NewPc", env(newPc, "resume"), &newPipe);
            pid_t oldSecond =
                platform::testing::StartSelf("ReceiverKillE2EPeer.OldPc", env(oldPc, "resume"), &oldPipe);
            EXPECT_EQ(platform::testing::WaitChild(oldSecond, oldPipe, &oldOutput), 0) << oldOutput;
            EXPECT_EQ(platform::testing::WaitChild(newSecond, newPipe, &newOutput), 0) << newOutput;
        }
        // The files that must be there: every one, but after a cancel those both PCs count as moved,
        // and never the one that grew while the stream went.
        std::set<int> expected;
        for (int file = 0; file < FILES; ++file)
            expected.insert(file);
        if (schedule.mode == "cancel")
            expected = PlacedFiles(newPc);
        if (schedule.mode == "grow")
            expected.erase(kGrowing);
        for (int file : gone)
            expected.erase(file);
        int64_t expectedBytes = 0;
        for (int file : expected)
            expectedBytes += static_cast<int64_t>(kFiles[file].size);
        const int failures = schedule.mode == "grow" ? 1 : static_cast<int>(gone.size());
        if (schedule.atStreamEnd != "stop") {
            // Both PCs count the same files and bytes, those on the new PC's disk, and name the same
            // failures; what they do not count is not moved.
            const int moved = static_cast<int>(expected.size());
            EXPECT_EQ(Field(oldOutput, "OLD VERDICT success"), moved) << oldOutput;
            EXPECT_EQ(Field(oldOutput, "OLD VERDICT failed"), failures) << oldOutput;
            EXPECT_EQ(Field(oldOutput, "OLD VERDICT bytes"), expectedBytes) << oldOutput;
            EXPECT_EQ(Field(oldOutput, "OLD VERDICT notmoved"), FILES - moved - failures) << oldOutput;
            EXPECT_EQ(Field(newOutput, "NEW VERDICT success"), moved) << newOutput;
            EXPECT_EQ(Field(newOutput, "NEW VERDICT failed"), failures) << newOutput;
            EXPECT_EQ(Field(newOutput, "NEW VERDICT bytes"), expectedBytes) << newOutput;
            EXPECT_EQ(Field(newOutput, "NEW VERDICT notmoved"), FILES - moved - failures) << newOutput;
            if (schedule.mode == "grow") {
                EXPECT_NE(oldOutput.find("OLD FAILED b02.bin 7"), std::string::npos) << oldOutput;
                EXPECT_NE(newOutput.find("NEW FAILED b02.bin 7"), std::string::npos) << newOutput;
            }
            for (int file : gone) {
                const std::string name = kFiles[file].name;
                const std::string leaf = name.substr(name.find_last_of('\\') + 1);
                EXPECT_NE(oldOutput.find("OLD FAILED " + leaf + " 9"), std::string::npos) << oldOutput;
                EXPECT_NE(newOutput.find("NEW FAILED " + leaf + " 9"), std::string::npos) << newOutput;
            }
        }

        // Exactly the files sent, each once and whole, and the user's files as they were: a file
        // placed twice would have a second name, one lost none, and no temporary file stays.
        fs::path received = OnDisk(newPc, "C:\\mig");
        const auto attributes = AttributesFrom(newOutput);
        std::map<std::string, std::vector<std::string>> byContent; // content -> names holding it
        for (const auto& entry : fs::recursive_directory_iterator(received))
            if (entry.is_regular_file())
                byContent[ReadAll(entry.path())].push_back(fs::relative(entry.path(), received).string());
        size_t listed = 0;
        for (const auto& [content, names] : byContent)
            listed += names.size();
        EXPECT_EQ(listed, expected.size() + schedule.taken.size());
        for (int file = 0; file < FILES; ++file) {
            std::string name = kFiles[file].name;
            for (auto& c : name)
                if (c == '\\')
                    c = '/';
            SCOPED_TRACE(name);
            const auto copies = byContent.find(Content(kFiles[file]));
            if (!expected.count(file)) {
                // Neither placed cut short nor counted.
                EXPECT_EQ(copies, byContent.end()) << "placed though not counted";
                continue;
            }
            ASSERT_NE(copies, byContent.end()) << "lost";
            ASSERT_EQ(copies->second.size(), 1u) << "placed " << copies->second.size() << " times";
            const std::string& copy = copies->second.front();
            const auto source = schedule.sources.find(file);
            const DWORD sourceBits = source == schedule.sources.end() ? 0 : source->second & KEPT_BITS;
            ASSERT_TRUE(attributes.count(copy)) << newOutput;
            EXPECT_EQ(attributes.at(copy) & KEPT_BITS, sourceBits);
            const auto taken = schedule.taken.find(file);
            if (taken == schedule.taken.end()) {
                EXPECT_EQ(copy, name);
                continue;
            }
            // The user's file keeps its name, its content and its own attributes; the copy lies
            // beside it.
            EXPECT_NE(copy, name);
            EXPECT_EQ(fs::path(copy).parent_path(), fs::path(name).parent_path());
            EXPECT_TRUE(ReadAll(received / name) == UsersContent(file));
            ASSERT_TRUE(attributes.count(name)) << newOutput;
            EXPECT_EQ(attributes.at(name) & KEPT_BITS, taken->second & KEPT_BITS);
        }
        std::error_code ignored;
        fs::remove_all(newPc, ignored);
        if (schedule.mode == "grow") {
            // The next rounds of the shard send the source as it was.
            fs::path grown = OnDisk(oldPc, std::string("C:\\mig\\") + kFiles[kGrowing].name);
            fs::permissions(grown, fs::perms::owner_write, fs::perm_options::add, ignored);
            std::ofstream(grown, std::ios::binary | std::ios::trunc) << Content(kFiles[kGrowing]);
        }
        if (schedule.mode == "gone")
            PutSourcesBack(oldPc);
    }
}

} // namespace

// Each round starts four processes; RELOCRA_KILL_ROUNDS makes a local shard shorter, RELOCRA_KILL_SEED
// repeats a shard's schedule.
class ReceiverKillE2E : public ::testing::TestWithParam<int> {};

TEST_P(ReceiverKillE2E, AKillAnywhereInTheStreamNeitherLosesNorDuplicatesAFile) {
    const uint64_t seed = ChosenSeed();
    std::cout << "RELOCRA_KILL_SEED=" << seed << "\n";
    std::mt19937_64 random(seed);
    const fs::path oldPc = BuildOldPc();
    int rounds = ROUNDS / SHARDS;
    if (const char* text = std::getenv("RELOCRA_KILL_ROUNDS"))
        rounds = std::max(std::atoi(text), 1);
    for (int round = 0; round < rounds && !HasFailure(); ++round) {
        const Schedule schedule = Draw(random);
        SCOPED_TRACE("seed " + std::to_string(seed) + ", round " + std::to_string(round) + ", " +
                     schedule.Describe());
        RunRound(schedule, oldPc);
    }
    std::error_code ignored;
    fs::remove_all(oldPc, ignored);
}

INSTANTIATE_TEST_SUITE_P(Shard, ReceiverKillE2E, ::testing::Range(0, SHARDS));

// Every target taken by a hidden, read-only file of the user's, and the new PC killed right after its
// first placing was noted, before the rename that finds the name taken: the item is placed again
// beside the user's file, which stays as it was.
TEST(ReceiverKillE2ETaken, AKillBeforeTheRenameOntoATakenNameLosesNoFile) {
    Schedule schedule;
    schedule.step = cargoline::ReceiveRun::PLACE_NOTED;
    schedule.stepCount = 1;
    for (int file = 0; file < FILES; ++file)
        schedule.taken[file] = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_READONLY;
    schedule.sources[0] = FILE_ATTRIBUTE_HIDDEN;
    const fs::path oldPc = BuildOldPc();
    SCOPED_TRACE(schedule.Describe());
    RunRound(schedule, oldPc);
    std::error_code ignored;
    fs::remove_all(oldPc, ignored);
}

// The new PC, slow to place what it received, is killed the moment the old PC's stream ends: the old PC
// counts as moved only the files the new PC confirmed (each of them on the new PC's disk), keeps the
// task open, and the resume completes it. Stopped for 8 s instead and let go, the new PC confirms
// everything and the old PC, having waited, takes its verdict.
TEST(ReceiverKillE2EStreamEnd, TheOldPcCountsOnlyWhatTheNewPcConfirmed) {
    for (const char* what : {"kill", "stop"}) {
        Schedule schedule;
        schedule.atStreamEnd = what;
        schedule.taken[1] = FILE_ATTRIBUTE_NORMAL;
        schedule.taken[12] = FILE_ATTRIBUTE_HIDDEN;
        const fs::path oldPc = BuildOldPc();
        SCOPED_TRACE(schedule.Describe());
        RunRound(schedule, oldPc);
        std::error_code ignored;
        fs::remove_all(oldPc, ignored);
    }
}

// ---- The new PC ----

namespace {

std::promise<void> g_recvEnded;
std::atomic<bool> g_recvEndedSet{false};
std::atomic<bool> g_oldPcReady{false};
std::atomic<long> g_progressCalls{0};
long g_killAt = -1;
int g_killStep = -1;
std::atomic<long> g_stepsLeft{0};
std::atomic<int64_t> g_newSuccess{-1}, g_newFailed{-1}, g_newBytes{-1};
std::thread g_cancelThread;

void OnRecvEnd(uint64_t code, uint64_t) {
    if (code == 0 && !g_recvEndedSet.exchange(true))
        g_recvEnded.set_value();
}
void OldPcReady(const char*, unsigned int) {
    g_oldPcReady = true;
}
void KillSelfAtChunk(const RecvTransferStatus*) {
    if (g_progressCalls++ == g_killAt)
        raise(SIGKILL);
}
// Runs on the thread that places the file: a worker's for a file placed whole.
void KillSelfAtStep(int step, const wchar_t*) {
    if (step == g_killStep && --g_stepsLeft == 0)
        raise(SIGKILL);
}
void OnNewResult(int64_t success, int64_t failed, int64_t bytes, MapFailPariNode*) {
    g_newSuccess = success;
    g_newFailed = failed;
    g_newBytes = bytes;
}
// The host's cancel at the chosen progress call, from a thread of its own as a host's button would.
void CancelAtChunk(const RecvTransferStatus*) {
    if (g_progressCalls++ == g_killAt)
        g_cancelThread = std::thread([] { CancelRecv(); });
}
// What the new PC counted, its failures named, and its files' attributes.
void PrintNewResult() {
    std::cout << "NEW VERDICT success=" << g_newSuccess.load() << " NEW VERDICT failed=" << g_newFailed.load()
              << " NEW VERDICT bytes=" << g_newBytes.load()
              << " NEW VERDICT notmoved=" << GetRecvNotMovedNum() << "\n";
    for (const auto& [path, code] : CargolineServer::GetInstance().Run()->GetFailedFiles()) {
        const std::wstring name = path.substr(path.find_last_of(L'\\') + 1);
        std::cout << "NEW FAILED " << std::string(name.begin(), name.end()) << " " << code << "\n";
    }
}
// A new PC slow to place what it received: a queue of files waits when the stream ends.
void PlaceSlowly(int step, const wchar_t*) {
    if (step == cargoline::ReceiveRun::PLACE_CREATED)
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
}

// The user's own files at the targets the round takes, with their attributes.
void WaitForTheOldPc() {
    // The old PC's control channel is up before the preparation sends the last task's session.
    for (int i = 0; i < 6000 && !g_oldPcReady; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(g_oldPcReady.load());
}

void PutUsersFiles() {
    for (const auto& [file, bits] : BitsFrom(std::getenv("RELOCRA_KILL_TAKEN"))) {
        std::wstring path = WindowsName(file);
        ASSERT_TRUE(BasicApi::RecursiveDirectory(path.substr(0, path.find_last_of(L'\\'))));
        std::string content = UsersContent(file);
        ASSERT_TRUE(BasicApi::FileWrite(path, content.data(), content.size()));
        ASSERT_TRUE(SetFileAttributesW(path.c_str(), bits));
    }
}

void PrintAttributes() {
    auto root = platform::MapPath(L"C:\\mig");
    ASSERT_TRUE(root.has_value());
    for (const auto& entry : fs::recursive_directory_iterator(*root)) {
        if (!entry.is_regular_file())
            continue;
        std::string relative = fs::relative(entry.path(), *root).string();
        std::string windows = "C:\\mig\\" + relative;
        for (auto& c : windows)
            if (c == '/')
                c = '\\';
        std::cout << "ATTR " << GetFileAttributesW(std::wstring(windows.begin(), windows.end()).c_str())
                  << " " << relative << "\n";
    }
}

} // namespace

TEST(ReceiverKillE2EPeer, NewPc) {
    const char* phaseText = std::getenv("RELOCRA_KILL_PHASE");
    if (!platform::testing::RunsAsChild() || !phaseText)
        GTEST_SKIP() << "runs as the new PC of ReceiverKillE2E";
    const std::string phase = phaseText;
    g_killAt = std::atol(std::getenv("RELOCRA_KILL_AT"));
    g_killStep = std::atoi(std::getenv("RELOCRA_KILL_STEP"));
    g_stepsLeft = std::atol(std::getenv("RELOCRA_KILL_STEP_COUNT"));
    ASSERT_EQ(air::AddAddress(*air::FromText(HOSTED)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.localIp = HOSTED; });
    ControlChannelManager::GetInstance().SetServerPeerAddress(STATION);
    // The user's files are there before this PC listens: an old PC whose whole stream fits in the
    // link's buffers may reach its end, and kill this PC there, before this PC's own thread runs on.
    if (phase == "first")
        PutUsersFiles();
    ASSERT_TRUE(InitControlChannelServer());
    RegisterRecvFileCallback(&OnRecvEnd);
    ASSERT_TRUE(IntSocket(nullptr, nullptr, nullptr, 0));
    ASSERT_TRUE(RegisterServerProcessFunction(MSG_QUERY_USER_FOLDER_PATH, &OldPcReady));
    const char* atStreamEnd = std::getenv("RELOCRA_KILL_END");
    const std::string mode = std::getenv("RELOCRA_KILL_MODE") ? std::getenv("RELOCRA_KILL_MODE") : "kill";
    if (phase == "first" && atStreamEnd) {
        // Killed by the old PC as its stream ends, or stopped a while and then run to the end.
        cargoline::ReceiveRun::SetPlaceStepHook(&PlaceSlowly);
        ASSERT_TRUE(StartRecvFiles(nullptr, 0, nullptr, &OnNewResult, nullptr));
        ASSERT_EQ(g_recvEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
        PrintNewResult();
        PrintAttributes();
        return;
    }
    if (phase == "first" && (mode == "cancel" || mode == "grow")) {
        ASSERT_TRUE(
            StartRecvFiles(mode == "cancel" ? &CancelAtChunk : nullptr, 0, nullptr, &OnNewResult, nullptr));
        ASSERT_EQ(g_recvEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
        if (g_cancelThread.joinable())
            g_cancelThread.join();
        PrintNewResult();
        PrintAttributes();
        return;
    }
    if (phase == "first" && mode == "lives") {
        // The old PC dies mid-stream; this PC lives on. Its host, told the old PC is gone, cancels the
        // receive and waits for the old PC to come back, then takes the task up with it.
        // The host's watch begins once the receive has started, as the host's own does: its cancel
        // may then come at any moment of the run, its first included.
        ASSERT_TRUE(StartRecvFiles(nullptr, 0, nullptr, nullptr, nullptr));
        std::thread host([] {
            const fs::path gone = std::getenv("RELOCRA_KILL_OLD_GONE");
            for (int i = 0; i < 12000 && !fs::exists(gone); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            CancelRecv();
        });
        const bool ended =
            g_recvEnded.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        host.join();
        ASSERT_TRUE(ended);
        g_recvEnded = std::promise<void>();
        g_recvEndedSet = false;
        ReAcceptSocket();
        ASSERT_NO_FATAL_FAILURE(WaitForTheOldPc());
        ASSERT_TRUE(StartRecvFiles(nullptr, 0, nullptr, &OnNewResult, nullptr));
        ASSERT_EQ(g_recvEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
        PrintNewResult();
        PrintAttributes();
        return;
    }
    if (phase == "first") {
        if (g_killStep >= 0)
            cargoline::ReceiveRun::SetPlaceStepHook(&KillSelfAtStep);
        ASSERT_TRUE(StartRecvFiles(&KillSelfAtChunk, 0, nullptr, nullptr, nullptr));
        // Killed by itself, or by the test once the old PC is gone.
        if (g_recvEnded.get_future().wait_for(std::chrono::seconds(120)) == std::future_status::ready)
            FAIL() << "the stream ended before the kill";
        else
            FAIL() << "no stream came";
        return;
    }
    ASSERT_NO_FATAL_FAILURE(WaitForTheOldPc());
    // A resumed run that is cut again dies as the schedule says; one too short for that ends the task.
    const bool again = phase == "again";
    if (again && g_killStep >= 0)
        cargoline::ReceiveRun::SetPlaceStepHook(&KillSelfAtStep);
    ASSERT_TRUE(StartRecvFiles(again ? &KillSelfAtChunk : nullptr, 0, nullptr, &OnNewResult, nullptr));
    ASSERT_EQ(g_recvEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    PrintNewResult();
    PrintAttributes();
}

// ---- The old PC ----

namespace {

std::promise<void> g_offerTaken;
bool AcceptOffer() {
    return true;
}
void OfferAccepted() {
    g_offerTaken.set_value();
}
std::promise<void> g_sendEnded;
std::atomic<bool> g_sendEndedSet{false};
bool g_oldDiesFirst = false;
void OnSendEnd(uint64_t code, uint64_t) {
    // A PC that was to die first and came to the end before its point dies there.
    if (g_oldDiesFirst)
        raise(SIGKILL);
    if (code == 0 && !g_sendEndedSet.exchange(true))
        g_sendEnded.set_value();
}
std::atomic<long> g_oldProgressCalls{0};
long g_oldKillAt = -1;
void KillSelfAtPiece(const TransferStatus*) {
    if (g_oldProgressCalls++ == g_oldKillAt)
        raise(SIGKILL);
}
// A log written to while it is sent: once its first chunk has gone, the rest of it is no longer what
// the walk saw.
std::atomic<bool> g_grown{false};
void GrowASourceWhileItIsSent(const TransferStatus*) {
    const std::wstring growing = WindowsName(kGrowing);
    if (CargolineClient::GetInstance().Run()->GetCurrentFileName() != growing || g_grown.exchange(true))
        return;
    std::ofstream(*platform::MapPath(growing), std::ios::binary | std::ios::app) << std::string(5000, 'g');
}
std::atomic<int64_t> g_oldSuccess{-1}, g_oldFailed{-1}, g_oldBytes{-1};
std::mutex g_oldFailuresLock;
std::vector<std::pair<std::string, int>> g_oldFailures; // file name, code
void OnOldResult(int64_t success, int64_t failed, int64_t bytes, MapFailPariNode* nodes) {
    g_oldSuccess = success;
    g_oldFailed = failed;
    g_oldBytes = bytes;
    std::lock_guard<std::mutex> lock(g_oldFailuresLock);
    for (int64_t i = 0; nodes && i < failed; ++i) {
        std::u16string name(nodes[i].fileName);
        g_oldFailures.emplace_back(std::string(name.begin(), name.end()), nodes[i].errCode);
    }
}
// As the host shows it: a file the cancel cut before it was sent is not moved, not failed.
void PrintOldResult() {
    std::lock_guard<std::mutex> lock(g_oldFailuresLock);
    int failed = 0;
    for (const auto& [name, code] : g_oldFailures)
        if (code != item_codes::CUT_BY_CANCEL) {
            ++failed;
            std::cout << "OLD FAILED " << name << " " << code << "\n";
        }
    std::cout << "OLD VERDICT success=" << g_oldSuccess.load() << " OLD VERDICT failed=" << failed
              << " OLD VERDICT bytes=" << g_oldBytes.load()
              << " OLD VERDICT notmoved=" << GetSendNotMovedNum() << "\n";
}
// The moment the old PC's last byte went out, the new PC is killed, or stopped for 8 s of the platform
// clock and let go.
pid_t g_newPid = 0;
std::string g_atStreamEnd;
std::atomic<bool> g_streamEndActed{false};
void ActAtStreamEnd(const TransferStatus* status) {
    if (!status || status->totalSize == 0 || status->sentSize < status->totalSize ||
        g_streamEndActed.exchange(true) || g_newPid <= 0)
        return;
    if (g_atStreamEnd == "kill") {
        kill(g_newPid, SIGKILL);
        return;
    }
    kill(g_newPid, SIGSTOP);
    std::thread([] {
        platform::clock::SleepMs(8000);
        kill(g_newPid, SIGCONT);
    }).detach();
}

} // namespace

TEST(ReceiverKillE2EPeer, OldPc) {
    const char* phaseText = std::getenv("RELOCRA_KILL_PHASE");
    if (!platform::testing::RunsAsChild() || !phaseText)
        GTEST_SKIP() << "runs as the old PC of ReceiverKillE2E";
    const std::string phase = phaseText;
    g_oldKillAt = std::atol(std::getenv("RELOCRA_KILL_OLD_AT"));
    ASSERT_EQ(air::AddAddress(*air::FromText(STATION)), 0);
    PairDevicesManager::GetInstance().UpdatePairDevice([](DeviceSummary& d) { d.peerIp = HOSTED; });
    DataBaseManager::GetInstance()->InitInstance();
    if (phase == "first") {
        // The sources' attributes of this round, before the tree reads them.
        auto sources = BitsFrom(std::getenv("RELOCRA_KILL_SOURCES"));
        for (int file = 0; file < FILES; ++file) {
            auto bits = sources.find(file);
            ASSERT_TRUE(SetFileAttributesW(WindowsName(file).c_str(),
                                           bits == sources.end() ? FILE_ATTRIBUTE_NORMAL : bits->second));
        }
    }
    ASSERT_TRUE(stream_test::PairControlChannelClient());
    ASSERT_NO_FATAL_FAILURE(stream_test::OpenOldPcHost(&OnSendEnd, &AcceptOffer, &OfferAccepted));
    DirectoryTreeManager& tree = CargolineClient::GetInstance().TreeManager();

    if (phase == "first" && std::getenv("RELOCRA_KILL_END")) {
        g_atStreamEnd = std::getenv("RELOCRA_KILL_END");
        g_newPid = static_cast<pid_t>(std::atol(std::getenv("RELOCRA_KILL_NEW_PID")));
        DirTreeNode* folder = tree.FindNodeByPath(L"C:\\mig");
        ASSERT_NE(folder, nullptr);
        folder->Select();
        ASSERT_TRUE(StartSendFiles(&ActAtStreamEnd, 0, nullptr, &OnOldResult, nullptr));
        // With the new PC killed, the settings' and the applications' exchanges after the result meet
        // a dead link, and the run must still end: its end is waited for a bounded time and whether it
        // came is printed for the parent to check.
        auto ended = g_sendEnded.get_future();
        const bool runEnded = ended.wait_for(std::chrono::seconds(120)) == std::future_status::ready;
        TransferTask task;
        DataBaseManager::GetInstance()->GetLastUnCompleteTask(task);
        std::cout << "OLD FIRST success=" << g_oldSuccess.load() << " OLD FIRST bytes=" << g_oldBytes.load()
                  << " OLD FIRST status=" << task.status
                  << " OLD FIRST kept=" << GetSendKeptBesideFiles(nullptr) << " OLD FIRST ended=" << runEnded
                  << "\n";
        if (!runEnded) {
            // A run that did not end cannot be taken down in order: the parent fails the round.
            std::cout.flush();
            std::fflush(nullptr);
            std::_Exit(0);
        }
        return;
    }
    const std::string mode = std::getenv("RELOCRA_KILL_MODE") ? std::getenv("RELOCRA_KILL_MODE") : "kill";
    if (phase == "first" && (mode == "cancel" || mode == "grow")) {
        DirTreeNode* folder = tree.FindNodeByPath(L"C:\\mig");
        ASSERT_NE(folder, nullptr);
        folder->Select();
        ASSERT_TRUE(StartSendFiles(mode == "grow" ? &GrowASourceWhileItIsSent : nullptr, 0, nullptr,
                                   &OnOldResult, nullptr));
        ASSERT_EQ(g_sendEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
        PrintOldResult();
        return;
    }
    if (phase == "first") {
        DirTreeNode* folder = tree.FindNodeByPath(L"C:\\mig");
        ASSERT_NE(folder, nullptr);
        folder->Select();
        g_oldDiesFirst = g_oldKillAt >= 0;
        ASSERT_TRUE(
            StartSendFiles(g_oldDiesFirst ? &KillSelfAtPiece : nullptr, 0, nullptr, &OnOldResult, nullptr));
        // Killed by itself, or by the test once the new PC is gone.
        g_sendEnded.get_future().wait();
        FAIL() << "the old PC's run ended before it was killed";
        return;
    }
    // Said again until the offer comes: the new PC takes its handler of this message only once its
    // accept has returned.
    auto offerTaken = g_offerTaken.get_future();
    ASSERT_TRUE(stream_test::SayUntilOffered(offerTaken));
    ASSERT_TRUE(StartSendFiles(nullptr, 0, nullptr, &OnOldResult, nullptr));
    ASSERT_EQ(g_sendEnded.get_future().wait_for(std::chrono::seconds(120)), std::future_status::ready);
    PrintOldResult();
}

} // namespace receiver_kill_e2e_test
