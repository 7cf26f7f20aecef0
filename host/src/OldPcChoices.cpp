#include "OldPcChoices.h"

#include <algorithm>
#include <cwctype>
#include <iostream>

#include "DataBaseManager.h"
#include "History.h"
#include "Interrupt.h"
#include "MigrationResults.h"
#include "Prompts.h"
#include "ServiceExports.h"
#include "TreeExports.h"
#include "AppListExports.h"
#include "platform/text.h"

namespace relocra_host {

namespace {

using namespace std::chrono_literals;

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

std::wstring Wide(const std::u16string& text) {
    return FromUtf16(text.c_str());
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
// in the tree.
bool ApplySelection(DirTreeNode* root, const Selection& selection, std::ostream& err) {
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
    if (selection.userFolders)
        for (const auto& top : Folders(root))
            if (!IsDriveRoot(top.path))
                SelectNode(top.node);
    for (DirTreeNode* node : nodes)
        SelectNode(node);
    return true;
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

// The applications' results of a task, from the task database: the results the new PC sent
// are kept there, each under its application's own row.
std::string OldPcApplicationResults(int32_t task) {
    if (task <= 0)
        return "";
    std::vector<AppOutcome> outcomes;
    for (const HistoryApp& app : TaskApplications(task))
        outcomes.push_back({app.name, app.downloadStatus, app.installStatus});
    if (outcomes.empty())
        return FormatAppOutcomes(outcomes);
    // This PC learns an application's outcome only from the new PC: without its word the application
    // may well be installed there.
    std::string out = "  applications:\n";
    for (const auto& a : outcomes)
        out += "    " + platform::WideToUtf8(a.name) + ": " +
               (a.downloadStatus == -1 ? "the result did not arrive from the new PC"
                                       : AppResultText(a.downloadStatus)) +
               "\n";
    return out;
}

std::optional<Selection> AskSelection(std::istream& in, std::ostream& out) {
    for (;;) {
        out << "Select (user-folders, a path, settings, apps, app:NAME, all; comma-separated, a path "
               "with a comma in double quotes): "
            << std::flush;
        std::optional<std::string> line = ReadAnswer(in);
        if (!line)
            return std::nullopt;
        SelectionResult result = ParseSelection(*line);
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

} // namespace relocra_host
