// The host's tree exports on a tree built from a small machine: reading nodes into the host's records,
// selecting by name, sizes per target drive, re-targeting a subtree and resetting the selection.
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CargolineClient.h"
#include "DirTreeNode.h"
#include "TreeExports.h"
#include "TreeInfoCount.h"
#include "machine_builder.h"
#include "oleauto.h"
#include "platform/testing.h"
#include "synchapi.h"

namespace tree_exports_test {

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

size_t CountLogged(const std::wstring& text) {
    size_t n = 0;
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        n += line.find(text) != std::wstring::npos ? 1 : 0;
    return n;
}

// count 512-byte name fields as the host lays them out.
std::vector<char> NameFields(const std::vector<std::string>& names) {
    std::vector<char> fields(names.size() * 512, 0);
    for (size_t i = 0; i < names.size(); ++i)
        std::memcpy(fields.data() + i * 512, names[i].data(), names[i].size());
    return fields;
}

DriveSizeEntry Drive(const char* letter) {
    DriveSizeEntry entry{};
    std::strcpy(entry.name, letter);
    entry.size = 777; // overwritten by the export
    return entry;
}

class TreeExportsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<ScopedMachine>(MachineBuilder().WithoutConfig());
        for (const auto& [path, size] : std::map<std::wstring, size_t>{
                 {L"C:\\Data\\a.txt", 10},
                 {L"C:\\Data\\c.txt", 30},
                 {L"C:\\Data\\Sub\\b.txt", 20},
                 {L"C:\\Data\\Sub2\\d.txt", 40},
             })
            platform::testing::WriteBytes(machine_->Map(path), std::string(size, 'v'));
        platform::testing::ClearCaptured("logger");
        root_ = InitDirTree();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(WaitForSingleObject(
                      CargolineClient::GetInstance().TreeManager().GetDiskTreeBuildFinishEvent(), 60000),
                  WAIT_OBJECT_0);
        ASSERT_TRUE(IsBuildTreeFinish());
        UnSelectRoot();
        platform::testing::ClearCaptured("logger");
    }
    void TearDown() override {
        UnInit();
        machine_.reset();
    }
    uint32_t State(const wchar_t* path) {
        int64_t size = 0, selectedSize = 0, selectedNum = 0;
        int32_t fileNum = 0, state = -1;
        GetFolderInfo(nullptr, nullptr, path, &size, &fileNum, &selectedSize, &selectedNum, &state);
        return static_cast<uint32_t>(state);
    }
    std::unique_ptr<ScopedMachine> machine_;
    DirTreeNode* root_ = nullptr;
};

TEST_F(TreeExportsTest, TheRootIsTheCurrentTreeUntilUnInit) {
    EXPECT_EQ(InitFolder(), root_);
    UnInit();
    EXPECT_EQ(InitFolder(), nullptr);
    // Lookups by path find nothing without a tree; the record stays as the host left it.
    int64_t size = -5;
    int32_t fileNum = -5, state = -5;
    int64_t selectedSize = -5, selectedNum = -5;
    GetFolderInfo(nullptr, nullptr, L"C:\\Data", &size, &fileNum, &selectedSize, &selectedNum, &state);
    EXPECT_EQ(size, -5);
    EXPECT_EQ(GetTargetPathByPath(L"C:\\Data"), nullptr);
}

TEST_F(TreeExportsTest, SelectionListsNameChildrenOrTheFolderItself) {
    struct Case {
        const char* what;
        std::vector<std::string> names;
        std::vector<std::pair<const wchar_t*, uint32_t>> states;
        size_t missingLines;
    } cases[] = {
        {"count 0 selects the whole folder",
         {},
         {{L"C:\\Data\\a.txt", 2}, {L"C:\\Data\\c.txt", 2}, {L"C:\\Data\\Sub", 2}, {L"C:\\Data\\Sub2", 2}},
         0},
        {"a missing name among others",
         {"a.txt", "nothing.txt", "Sub"},
         {{L"C:\\Data\\a.txt", 2}, {L"C:\\Data\\c.txt", 0}, {L"C:\\Data\\Sub", 2}, {L"C:\\Data\\Sub2", 0}},
         1},
        {"names match exactly, case included",
         {"A.TXT"},
         {{L"C:\\Data\\a.txt", 0}, {L"C:\\Data\\Sub", 0}},
         1},
    };
    for (const auto& c : cases) {
        UnSelectRoot();
        platform::testing::ClearCaptured("logger");
        auto fields = NameFields(c.names);
        SetSelectDirs(nullptr, nullptr, L"C:\\Data", static_cast<int>(c.names.size()),
                      fields.empty() ? "" : fields.data());
        for (const auto& [path, state] : c.states)
            EXPECT_EQ(CargolineClient::GetInstance().TreeManager().FindNodeByPath(path)->selectState, state)
                << c.what << " " << std::string(path, path + wcslen(path));
        EXPECT_EQ(CountLogged(L"failed!"), c.missingLines) << c.what;
    }
    EXPECT_EQ(CountLogged(L"find name:A.TXT in dir:C:\\Data failed! (SetSelectDirs)"), 1u);

    // Deselecting one name leaves its siblings selected; null arguments change nothing.
    UnSelectRoot();
    SetSelectDirs(nullptr, nullptr, L"C:\\Data", 0, "");
    auto one = NameFields({"c.txt"});
    SetUnSelectFiles(nullptr, nullptr, L"C:\\Data", 1, one.data());
    SetUnSelectFiles(nullptr, nullptr, nullptr, 1, one.data());
    SetSelectDirs(nullptr, nullptr, L"C:\\Data", 1, nullptr);
    auto& tree = CargolineClient::GetInstance().TreeManager();
    EXPECT_EQ(tree.FindNodeByPath(L"C:\\Data\\c.txt")->selectState, 0u);
    EXPECT_EQ(tree.FindNodeByPath(L"C:\\Data\\a.txt")->selectState, 2u);
    EXPECT_EQ(CountLogged(L"param is invalid! (SetUnSelectFiles)"), 1u);
    EXPECT_EQ(CountLogged(L"param is invalid! (SetSelectDirs)"), 1u);
}

TEST_F(TreeExportsTest, ChildrenFillExactlyTheCapacitiesInNameOrder) {
    DirTreeNode* data = CargolineClient::GetInstance().TreeManager().FindNodeByPath(L"C:\\Data");
    ASSERT_NE(data, nullptr);
    struct Case {
        int folderCapacity, fileCapacity;
        std::vector<std::u16string> folders, files;
    } cases[] = {
        {1, 1, {u"Sub"}, {u"a.txt"}},
        {0, 2, {}, {u"a.txt", u"c.txt"}},
        {5, 5, {u"Sub", u"Sub2"}, {u"a.txt", u"c.txt"}},
    };
    for (const auto& c : cases) {
        std::vector<FolderInfo> folders(6), files(6);
        int folderCount = c.folderCapacity, fileCount = c.fileCapacity;
        GetSubNodeInfo(data, folders.data(), &folderCount, files.data(), &fileCount);
        ASSERT_EQ(folderCount, static_cast<int>(c.folders.size()));
        ASSERT_EQ(fileCount, static_cast<int>(c.files.size()));
        for (size_t i = 0; i < c.folders.size(); ++i) {
            EXPECT_EQ(std::u16string(folders[i].name), c.folders[i]);
            EXPECT_TRUE(folders[i].node && folders[i].node->isDir);
        }
        for (size_t i = 0; i < c.files.size(); ++i)
            EXPECT_EQ(std::u16string(files[i].name), c.files[i]);
    }
    FolderInfo file{};
    int count = 6, none = 0;
    std::vector<FolderInfo> folders(6);
    GetSubNodeInfo(data, folders.data(), &count, nullptr, &none);
    EXPECT_EQ(count, 6) << "a null pointer leaves the counts";
    EXPECT_EQ(CountLogged(L"invalid params! node ptr:"), 1u);
    GetSubNodeInfo(data, folders.data(), &count, &file, &none);
    EXPECT_EQ(none, 0);
    EXPECT_EQ(std::u16string(file.name), u"") << "no capacity, nothing written";
}

TEST_F(TreeExportsTest, APartlySelectedFolderIsOneToTheHostAndTwoInTheNodeRecord) {
    auto& tree = CargolineClient::GetInstance().TreeManager();
    tree.FindNodeByPath(L"C:\\Data\\a.txt")->Select();
    FolderInfo info{};
    GetNodeInfo(tree.FindNodeByPath(L"C:\\Data"), &info);
    EXPECT_EQ(info.selectState, 2);
    EXPECT_EQ(info.fileNum, 4);
    EXPECT_EQ(info.selectedNum, 1);
    EXPECT_EQ(info.selectedSize, 10);
    EXPECT_EQ(info.size, 100);
    EXPECT_EQ(std::u16string(info.path), u"C:\\Data");
    EXPECT_EQ(info.node, tree.FindNodeByPath(L"C:\\Data"));
    EXPECT_EQ(State(L"C:\\Data"), 1u);
    EXPECT_EQ(State(L"C:\\Data\\a.txt"), 2u);
    EXPECT_EQ(State(L"C:\\Data\\Sub"), 0u);
    UnSelectNode(tree.FindNodeByPath(L"C:\\Data"));
    EXPECT_EQ(State(L"C:\\Data"), 0u);
    SelectNode(tree.FindNodeByPath(L"C:\\Data"));
    EXPECT_EQ(State(L"C:\\Data"), 2u);

    SelectNode(nullptr);
    GetNodeInfo(nullptr, &info);
    int64_t size = 0;
    GetFolderInfo(nullptr, nullptr, L"C:\\Data", &size, nullptr, &size, &size, nullptr);
    EXPECT_EQ(CountLogged(L"invalid params! node is nullptr! (SelectNode)"), 1u);
    EXPECT_EQ(CountLogged(L"(GetNodeInfo)"), 1u);
    EXPECT_EQ(CountLogged(L"param is invalid! (GetFolderInfo)"), 1u);
}

TEST_F(TreeExportsTest, ChildCountsAndEntriesGiveFoldersNoSize) {
    int folders = -1, files = -1;
    GetFolderChildCount(L"C:\\Data\\a.txt", &folders, &files);
    EXPECT_EQ(folders, 0);
    EXPECT_EQ(files, 0);
    GetFolderChildCount(L"C:\\Data", &folders, &files);
    ASSERT_EQ(folders, 2);
    ASSERT_EQ(files, 2);
    std::vector<FolderEntry> folderEntries(2), fileEntries(2);
    GetOneFolderInfo(L"C:\\Data", folderEntries.data(), fileEntries.data());
    EXPECT_EQ(std::wstring(folderEntries[0].name), L"Sub");
    EXPECT_EQ(std::wstring(folderEntries[1].path), L"C:\\Data\\Sub2");
    EXPECT_EQ(folderEntries[0].size, 0u);
    EXPECT_EQ(folderEntries[1].size, 0u);
    EXPECT_EQ(std::wstring(fileEntries[0].name), L"a.txt");
    EXPECT_EQ(fileEntries[0].size, 10u);
    EXPECT_EQ(fileEntries[1].size, 30u);
    for (auto& entry : folderEntries) {
        SysFreeString(entry.name);
        SysFreeString(entry.path);
    }
    for (auto& entry : fileEntries) {
        SysFreeString(entry.name);
        SysFreeString(entry.path);
    }
    GetFolderChildCount(L"C:\\Nowhere", &folders, &files);
    GetOneFolderInfo(L"C:\\Nowhere", folderEntries.data(), fileEntries.data());
    EXPECT_EQ(CountLogged(L"Not find node by dir.dir: C:\\Nowhere"), 2u);
}

TEST_F(TreeExportsTest, SelectedBytesPerTargetDriveInEitherEntryOrder) {
    SetSelectDirs(nullptr, nullptr, L"C:\\Data", 0, "");
    auto& tree = CargolineClient::GetInstance().TreeManager();
    SetNodeTargetPath(tree.FindNodeByPath(L"C:\\Data\\Sub\\b.txt"), L"D:\\Moved\\b.txt");
    SetNodeTargetPath(tree.FindNodeByPath(L"C:\\Data\\Sub2\\d.txt"), L"D:\\Moved\\d.txt");
    EXPECT_EQ(tree.FindNodeByPath(L"C:\\Data\\Sub")->targetPath, L"C:\\Data\\Sub") << "only the node itself";
    const int present = 1;
    for (auto order : {std::vector<const char*>{"C", "D"}, std::vector<const char*>{"D", "C"}}) {
        std::vector<DriveSizeEntry> entries;
        for (const char* letter : order)
            entries.push_back(Drive(letter));
        int count = 2;
        GetAllSelectFilesSize(nullptr, &present, L"C:\\Data", entries.data(), &count);
        for (const auto& entry : entries)
            EXPECT_EQ(entry.size, std::string(entry.name) == "C" ? 40u : 60u) << entry.name;
    }
    // Everything on D: C gets 0; a drive no entry names is not reported.
    SetTargetPathChange(nullptr, nullptr, L"C:\\Data", L"D:\\All");
    std::vector<DriveSizeEntry> entries{Drive("C"), Drive("D")};
    int count = 2;
    GetAllSelectFilesSize(nullptr, &present, L"C:\\Data", entries.data(), &count);
    EXPECT_EQ(entries[0].size, 0u);
    EXPECT_EQ(entries[1].size, 100u);

    std::vector<DriveSizeEntry> untouched{Drive("C")};
    count = 1;
    GetAllSelectFilesSize(nullptr, nullptr, L"C:\\Data", untouched.data(), &count);
    GetAllSelectFilesSize(nullptr, &present, L"C:\\Nowhere", untouched.data(), &count);
    EXPECT_EQ(untouched[0].size, 777u);
    EXPECT_EQ(CountLogged(L"param is invalid! (GetAllSelectFilesSize)"), 1u);
}

TEST_F(TreeExportsTest, ReTargetingMovesTheWholeSubtree) {
    SetTargetPathChange(nullptr, nullptr, L"C:\\Data", L"E:\\From old PC");
    struct Case {
        const wchar_t* path;
        const wchar_t* target; // null: no node
    } cases[] = {
        {L"C:\\Data", L"E:\\From old PC"},
        {L"C:\\Data\\a.txt", L"E:\\From old PC\\a.txt"},
        {L"C:\\Data\\Sub\\b.txt", L"E:\\From old PC\\Sub\\b.txt"},
        {L"C:\\Data\\Sub2", L"E:\\From old PC\\Sub2"},
        {L"C:\\Data\\missing.txt", nullptr},
    };
    for (const auto& c : cases) {
        BSTR target = GetTargetPathByPath(c.path);
        if (!c.target) {
            EXPECT_EQ(target, nullptr);
            continue;
        }
        ASSERT_NE(target, nullptr);
        EXPECT_EQ(std::wstring(target), c.target);
        SysFreeString(target);
    }
    // An empty destination is refused and changes nothing.
    SetTargetPathChange(nullptr, nullptr, L"C:\\Data", L"");
    SetTargetPathChange(nullptr, nullptr, L"C:\\Data", nullptr);
    EXPECT_EQ(CargolineClient::GetInstance().TreeManager().FindNodeByPath(L"C:\\Data")->targetPath,
              L"E:\\From old PC");
    EXPECT_EQ(CountLogged(L"param is invalid!"), 2u);
}

TEST_F(TreeExportsTest, UnSelectRootClearsStatesCountersAndTheHistogram) {
    SetSelectDirs(nullptr, nullptr, L"C:\\Data", 0, "");
    bool counted = false;
    for (const auto& [label, n] : TreeInfoCount::Instance().GetFileSizeRangeMap())
        counted = counted || n > 0;
    EXPECT_TRUE(counted);
    DirTreeNode::selectedEmptyFolderNums_ = 3;
    UnSelectRoot();
    auto& tree = CargolineClient::GetInstance().TreeManager();
    for (const wchar_t* path : {L"/", L"C:", L"C:\\Data", L"C:\\Data\\Sub\\b.txt", L"C:\\Data\\c.txt"})
        EXPECT_EQ(tree.FindNodeByPath(path)->selectState, 0u);
    EXPECT_EQ(DirTreeNode::selectedEmptyFolderNums_, 0);
    for (const auto& [label, n] : TreeInfoCount::Instance().GetFileSizeRangeMap())
        EXPECT_EQ(n, 0) << label;
}

TEST(TreeExportRecords, ANameThatDoesNotFitLeavesItsFieldEmptyAndTheRestFilled) {
    platform::testing::ClearCaptured("logger");
    struct Case {
        size_t length;
        bool fits;
    } cases[] = {{511, true}, {512, false}, {600, false}};
    for (const auto& c : cases) {
        DirTreeNode node(L"C:\\x\\long", std::wstring(c.length, L'n'), false, 5);
        FolderInfo info{};
        info.name[0] = u'?';
        GetNodeInfo(&node, &info);
        EXPECT_EQ(std::u16string(info.name), c.fits ? std::u16string(c.length, u'n') : u"") << c.length;
        EXPECT_EQ(std::u16string(info.path), u"C:\\x\\long");
        EXPECT_EQ(info.size, 5);
        EXPECT_EQ(info.node, &node);
    }
    EXPECT_EQ(CountLogged(L"swprintf_s failed! (GetNodeInfo)"), 2u);
}

} // namespace

} // namespace tree_exports_test
