#include "OldPcChoices.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <iostream>

#include <nlohmann/json.hpp>

#include "DataBaseManager.h"
#include "History.h"
#include "Interrupt.h"
#include "MigrationResults.h"
#include "Prompts.h"
#include "ServiceExports.h"
#include "TreeExports.h"
#include "AppListExports.h"
#include "AppMigrationTypes.h"
#include "platform/clock.h"
#include "platform/text.h"

namespace relocra_host {

namespace {

using namespace std::chrono_literals;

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
        out.push_back({platform::FromU16(folders[i].name), platform::FromU16(folders[i].path),
                       folders[i].size, folders[i].fileNum, folders[i].node});
    for (int i = 0; i < std::clamp(fileCount, 0, kCapacity); ++i)
        out.push_back({platform::FromU16(files[i].name), platform::FromU16(files[i].path), files[i].size, 1,
                       files[i].node});
    return out;
}

bool IsDriveRoot(const std::wstring& path) {
    return path.size() <= 3 && path.size() >= 2 && path[1] == L':';
}

// The node of a path, walked down from the top nodes (drives and user folders), case-insensitive. A
// user folder is a top node of its own although its path lies inside a drive: the longest top path
// that holds the wanted one leads.
DirTreeNode* FindNode(DirTreeNode* root, const std::wstring& wanted) {
    std::wstring target = platform::Upcase(WithoutEndSlash(wanted));
    if (IsDriveRoot(target))
        target.resize(2);
    DirTreeNode* dir = root;
    for (int depth = 0; depth < 64 && dir; ++depth) {
        DirTreeNode* next = nullptr;
        size_t longest = 0;
        for (const auto& child : Folders(dir)) {
            std::wstring path = platform::Upcase(WithoutEndSlash(child.path));
            if (path == target)
                return child.node;
            std::wstring prefix = path.back() == L'\\' ? path : path + L"\\";
            if (prefix.size() > longest && target.compare(0, prefix.size(), prefix) == 0) {
                next = child.node;
                longest = prefix.size();
            }
        }
        dir = next;
    }
    return nullptr;
}

std::wstring PathOf(DirTreeNode* node) {
    FolderInfo info{};
    GetNodeInfo(node, &info);
    return platform::FromU16(info.path);
}

// Whether path lies inside the folder (a drive such as C: holds C:\...), case-insensitive.
bool Inside(const std::wstring& path, const std::wstring& folder) {
    std::wstring prefix = platform::Upcase(WithoutEndSlash(folder));
    if (prefix.back() != L'\\')
        prefix += L'\\';
    return platform::Upcase(path).compare(0, prefix.size(), prefix) == 0;
}

} // namespace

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

// Selects what the user chose; false (with the reason on err, nothing selected) when a path is not
// in the tree or when nothing would be moved. applications: how many of the list were chosen.
bool ApplySelection(DirTreeNode* root, const Selection& selection, size_t applications, std::ostream& err) {
    // Every path is found before anything is selected: a refused selection leaves none of it behind.
    std::vector<DirTreeNode*> nodes;
    for (const auto& path : selection.paths) {
        DirTreeNode* node = FindNode(root, path);
        if (!node) {
            err << "relocra: " << platform::WideToUtf8(path) << " is not on the old PC\n";
            return false;
        }
        nodes.push_back(node);
    }
    // The drive's walk leaves the user folders out, as they are top nodes of their own: a selected
    // folder that holds one (the profile, C:\Users, the drive) takes it along, or the user's documents
    // would silently stay behind.
    std::vector<DirTreeNode*> selected = nodes;
    for (const auto& top : Folders(root)) {
        if (IsDriveRoot(top.path))
            continue;
        bool held = selection.userFolders;
        for (DirTreeNode* node : nodes)
            held = held || Inside(top.path, PathOf(node));
        if (held)
            selected.push_back(top.node);
    }
    for (DirTreeNode* node : selected)
        SelectNode(node);
    FolderInfo all{};
    GetNodeInfo(root, &all);
    if (all.selectedNum > 0 || !selection.settings.empty() || applications > 0)
        return true;
    // Folders alone, empty ones, are no migration: the user hears why instead of a run that moves
    // nothing and ends as if it succeeded.
    UnSelectRoot();
    std::vector<std::string> named;
    if (selection.userFolders)
        named.push_back("the user folders");
    for (const auto& path : selection.paths)
        named.push_back(platform::WideToUtf8(path));
    std::string list;
    for (size_t i = 0; i < named.size(); ++i)
        list += (i == 0 ? "" : i + 1 == named.size() ? " and " : ", ") + named[i];
    err << "relocra: nothing would be moved: ";
    if (!named.empty())
        err << list << (named.size() == 1 && !selection.userFolders ? " holds" : " hold") << " no file";
    if (selection.allApps || !selection.apps.empty())
        err << (named.empty() ? "" : ", and ") << "no application of the old PC can be moved";
    err << "\n";
    return false;
}

bool CheckSelection(DirTreeNode* root, const std::vector<std::u16string>& apps, const Selection& selection,
                    std::ostream& err) {
    std::optional<std::vector<int32_t>> chosen = ChosenApplications(apps, selection, err);
    if (!chosen || !ApplySelection(root, selection, Chosen(*chosen), err))
        return false;
    // Only checked: the selection is made once the PCs are paired, and an interrupted migration taken
    // up there makes its own.
    UnSelectRoot();
    return true;
}

bool WaitForTree(std::ostream& out) {
    if (!IsBuildTreeFinish())
        out << "Reading the old PC's folders...\n" << std::flush;
    while (!IsBuildTreeFinish() && !Interrupted())
        platform::clock::SleepMs(100);
    return !Interrupted();
}

size_t Chosen(const std::vector<int32_t>& chosen) {
    return static_cast<size_t>(std::count(chosen.begin(), chosen.end(), 1));
}

std::map<std::string, uint64_t> FreeRoom(const char* message) {
    std::map<std::string, uint64_t> room;
    // The new PC's word, read as it came: anything but a drive with a byte count is left out.
    nlohmann::json drives = nlohmann::json::parse(message ? message : "", nullptr, false);
    if (!drives.is_object())
        return room;
    for (const auto& [name, bytes] : drives.items())
        if (name.size() == 2 && std::isalpha(static_cast<unsigned char>(name[0])) && name[1] == ':' &&
            bytes.is_number_unsigned())
            room[std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(name[0]))))] =
                bytes.get<uint64_t>();
    return room;
}

bool RoomForSelection(const std::map<std::string, uint64_t>& room, std::istream* in, std::ostream& out,
                      std::ostream& err, const std::function<bool()>& moot) {
    if (room.empty())
        return true;
    std::vector<DriveSizeEntry> entries(room.size());
    size_t i = 0;
    for (const auto& drive : room) {
        std::snprintf(entries[i].name, sizeof(entries[i].name), "%s", drive.first.c_str());
        entries[i++].size = 0;
    }
    int count = static_cast<int>(entries.size());
    const int present = 1;
    GetAllSelectFilesSize(nullptr, &present, L"/", entries.data(), &count);
    bool fits = true;
    for (const auto& entry : entries) {
        const uint64_t free = room.at(entry.name);
        if (entry.size <= free)
            continue;
        fits = false;
        out << "The selection needs " << FormatBytes(entry.size) << " on the new PC's drive " << entry.name
            << ":, which has " << FormatBytes(free) << " free.\n";
    }
    if (fits)
        return true;
    if (!in) {
        err << "relocra: the new PC has too little free room for the selection; nothing was sent\n";
        return false;
    }
    return AskYesNo(*in, out, "Send it anyway? What does not fit will fail.", moot);
}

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

void ShowApplications(const std::vector<std::u16string>& names, std::ostream& out) {
    if (names.empty()) {
        out << "No application of the old PC can be moved.\n";
        return;
    }
    out << "The old PC's applications that can be installed on the new PC:\n";
    for (const auto& name : names)
        out << "  " << platform::WideToUtf8(platform::FromU16(name)) << "\n";
}

// Which applications of the list the selection names (every one for "apps"), matched without regard
// to case; nothing (with the reason on err) when it names one the list does not hold.
std::optional<std::vector<int32_t>> ChosenApplications(const std::vector<std::u16string>& names,
                                                       const Selection& selection, std::ostream& err) {
    std::vector<int32_t> chosen(names.size(), selection.allApps ? 1 : 0);
    for (const auto& wanted : selection.apps) {
        auto it = std::find_if(names.begin(), names.end(), [&](const std::u16string& name) {
            return platform::Upcase(platform::FromU16(name)) == platform::Upcase(wanted);
        });
        if (it == names.end()) {
            err << "relocra: " << platform::WideToUtf8(wanted) << " is not among the old PC's applications\n";
            return std::nullopt;
        }
        chosen[static_cast<size_t>(it - names.begin())] = 1;
    }
    return chosen;
}

// The applications' results of a task, from the task database: the results the new PC sent
// are kept there, each under its application's own row.
std::string OldPcApplicationResults(int32_t task, bool newPcStopped) {
    if (task <= 0)
        return "";
    std::vector<AppOutcome> outcomes;
    for (const HistoryApp& app : TaskApplications(task))
        outcomes.push_back({app.name, app.downloadStatus, app.installStatus});
    if (outcomes.empty())
        return FormatAppOutcomes(outcomes);
    std::string out = "  applications:\n";
    size_t open = 0;
    for (const auto& a : outcomes) {
        // As a setting in that state: stopped by the new PC's user, the install was not done.
        const bool notDone = newPcStopped && a.downloadStatus == APP_DOWNLOAD_PENDING;
        out += "    " + platform::WideToUtf8(a.name) + ": " +
               (notDone ? std::string("not done") : RecordedAppResultText(a.downloadStatus)) + "\n";
        open += a.downloadStatus == APP_DOWNLOAD_PENDING ? 1 : 0;
    }
    if (open > 0)
        out +=
            "  The migration stays open for them: run relocra new-pc and relocra old-pc again to resume it, "
            "which installs them.\n";
    return out;
}

std::optional<Selection> AskSelection(std::istream& in, std::ostream& out, std::ostream& err,
                                      const std::function<bool()>& moot) {
    for (;;) {
        out << "Select (user-folders, a path, settings, apps, app:NAME, all; comma-separated, a path "
               "with a comma in double quotes): "
            << std::flush;
        std::optional<std::string> line = ReadAnswer(in, moot);
        if (!line)
            return std::nullopt;
        SelectionResult result = ParseSelection(*line);
        if (result.selection && !result.selection->Empty())
            return result.selection;
        err << "relocra: " << (result.selection ? "nothing was selected" : result.error) << "\n"
            << std::flush;
    }
}

std::vector<std::string> Scan(const std::optional<std::string>& wanted, std::ostream& out) {
    std::vector<char> slots(PAIR_SCAN_SLOTS_MAX * PAIR_SCAN_SLOT_SIZE);
    auto scan = [&] {
        int count = 0;
        SacnTargetDevice(slots.data(), &count);
        return NamesFromScanBuffer(slots.data(), count, PAIR_SCAN_SLOT_SIZE);
    };
    // The new PC's network may take a moment to be seen; a named one is looked for a while longer, but
    // not for long: the new PC shows its name only once the network is up, so one not seen by then
    // is mistyped or out of range.
    return ScanForNetworks(
        scan, wanted, wanted ? 20 : 15, 1s, [] { return Interrupted(); }, out);
}

} // namespace relocra_host
