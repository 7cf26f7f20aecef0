// The tree of a PC's disks: which drives and user folders become top nodes, what the walks leave out,
// the totals while several walks run, stopping, and a PC without a fixed drive.
#include <atomic>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <sys/stat.h>
#include <vector>

#include <gtest/gtest.h>

#include "DirectoryTreeManager.h"
#include "machine_builder.h"
#include "platform/machine.h"
#include "platform/paths.h"
#include "platform/testing.h"
#include "user_rights.h"
#include "windows.h"

namespace directory_tree_manager_test {

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

const std::wstring kProfile = L"C:\\Users\\User";

void WriteFile(const ScopedMachine& machine, const std::wstring& path, size_t size) {
    platform::testing::WriteBytes(machine.Map(path), std::string(size, 'x'));
}

bool Logged(int level, const std::wstring& text) {
    for (const auto& line : platform::testing::Captured("logger"))
        if (line.level == level && line.text == text)
            return true;
    return false;
}

// Waits for the build as a waiting thread would: on the finish event, which the last walk sets.
void WaitForBuild(DirectoryTreeManager& tree) {
    ASSERT_EQ(WaitForSingleObject(tree.GetDiskTreeBuildFinishEvent(), 60000), WAIT_OBJECT_0);
    ASSERT_TRUE(tree.IsAllDiskBuildFinish());
}

// Sizes and file counts summed over the files below node.
void SumFiles(const DirTreeNode* node, int64_t& size, int32_t& files) {
    std::vector<const DirTreeNode*> stack{node};
    while (!stack.empty()) {
        const DirTreeNode* n = stack.back();
        stack.pop_back();
        if (!n->isDir) {
            size += n->size;
            ++files;
        }
        for (const auto& child : n->children)
            stack.push_back(child.second);
    }
}

// C: fixed, D: fixed on USB, E: removable, F: whose bus cannot be asked; the six user folders on C:.
class DirectoryTreeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        platform::testing::ClearCaptured("logger");
        machine_ = std::make_unique<ScopedMachine>(MachineBuilder()
                                                       .WithoutConfig()
                                                       .DriveBusType('D', BusTypeUsb)
                                                       .Drive('E', "removable")
                                                       .DriveStorageQueryFails('F'));
        ScopedMachine& m = *machine_;
        WriteFile(m, L"C:\\pagefile.sys", 10);
        WriteFile(m, L"C:\\$Recycle.Bin\\S-1\\deleted.txt", 10);
        WriteFile(m, L"C:\\Windows\\System32\\kernel32.dll", 10);
        WriteFile(m, L"C:\\Program Files\\App\\app.exe", 10);
        WriteFile(m, L"C:\\Program Files (x86)\\Old\\old.exe", 10);
        WriteFile(m, L"C:\\ProgramData\\cache.bin", 10);
        WriteFile(m, L"C:\\Intel\\log.txt", 10);
        WriteFile(m, L"C:\\IntelData\\keep.txt", 7);
        WriteFile(m, kProfile + L"\\AppData\\Roaming\\settings.json", 10);
        WriteFile(m, kProfile + L"\\notes.txt", 5);
        WriteFile(m, L"C:\\Data\\a.txt", 100);
        WriteFile(m, L"C:\\Data\\Sub\\b.bin", 2000);
        WriteFile(m, L"D:\\usb.txt", 10);
        WriteFile(m, L"E:\\stick.txt", 10);
        WriteFile(m, L"F:\\unknown.txt", 10);
        WriteFile(m, kProfile + L"\\Desktop\\small.lnk", 3072);
        WriteFile(m, kProfile + L"\\Desktop\\big.lnk", 5000);
        WriteFile(m, kProfile + L"\\Desktop\\x.LNK", 100);
        WriteFile(m, kProfile + L"\\Desktop\\site.url", 100);
        WriteFile(m, kProfile + L"\\Desktop\\photo.jpg", 300);
        WriteFile(m, L"C:\\Users\\Public\\Desktop\\shared.lnk", 100);
        WriteFile(m, L"C:\\Users\\Public\\Desktop\\big.lnk", 5000);
        WriteFile(m, L"C:\\Users\\Public\\Desktop\\x.LNK", 100);
        WriteFile(m, kProfile + L"\\Documents\\desktop.ini", 50);
        WriteFile(m, kProfile + L"\\Documents\\report.docx", 400);
        WriteFile(m, kProfile + L"\\Documents\\Sub\\desktop.ini", 60);
        WriteFile(m, kProfile + L"\\Videos\\clip.mp4", 1000);
        // A junction inside a walked folder, pointing back at a folder that is walked anyway.
        std::filesystem::create_directory_symlink(m.Map(L"C:\\Data\\Sub"), m.Map(L"C:\\Data\\Link"));
    }

    std::unique_ptr<ScopedMachine> machine_;
};

TEST_F(DirectoryTreeTest, RootHoldsTheFixedInternalDrivesAndTheUserFolders) {
    DirectoryTreeManager tree;
    DirTreeNode* root = tree.InitDirTree();
    ASSERT_NE(root, nullptr);
    WaitForBuild(tree);
    std::set<std::wstring> keys;
    for (const auto& child : root->children) {
        keys.insert(child.first);
        EXPECT_EQ(child.second->path, child.first);
        EXPECT_EQ(child.second->name, child.first);
    }
    std::set<std::wstring> expected{L"C:"};
    for (const wchar_t* folder : {L"Videos", L"Pictures", L"Documents", L"Downloads", L"Music", L"Desktop"})
        expected.insert(kProfile + L"\\" + folder);
    EXPECT_EQ(keys, expected);
    EXPECT_EQ(root->path, L"/");
    EXPECT_EQ(root->name, L"/");
    EXPECT_TRUE(Logged(3, L"[Model] Finish check mobile is hard driver : D: ,result: 1 "
                          L"(DirectoryTreeManager::IsMobileHardDriver)"));
    EXPECT_TRUE(Logged(3, L"[Model] Finish check mobile is hard driver : F: ,result: 1 "
                          L"(DirectoryTreeManager::IsMobileHardDriver)"));
    EXPECT_TRUE(Logged(3, L"[Model] drivers size: 1 userFolders size: 6 diskFinishNum_: 7 "
                          L"(DirectoryTreeManager::IsAllDiskBuildFinish)"));
}

TEST_F(DirectoryTreeTest, WalksLeaveOutWhatTheFiltersName) {
    DirectoryTreeManager tree;
    ASSERT_NE(tree.InitDirTree(), nullptr);
    WaitForBuild(tree);
    struct Case {
        std::wstring path;
        bool present;
    } cases[] = {
        {L"C:\\pagefile.sys", false},
        {L"C:\\$Recycle.Bin", false},
        {L"C:\\Windows", false},
        {L"C:\\Program Files", false},
        {L"C:\\Program Files (x86)", false},
        {L"C:\\ProgramData", false},
        {L"C:\\Intel", false},
        {L"C:\\IntelData\\keep.txt", true},
        {kProfile + L"\\AppData", false},
        {kProfile + L"\\notes.txt", true},
        {kProfile + L"\\Videos\\clip.mp4", true}, // in its own top node
        {L"C:\\Data\\a.txt", true},
        {L"C:\\Data\\Sub\\b.bin", true},
        {L"C:\\Data\\Link", false}, // a junction
        {kProfile + L"\\Desktop\\small.lnk", false},
        // Directly in a user folder every .lnk and .ini is left out, whatever its size.
        {kProfile + L"\\Desktop\\big.lnk", false},
        {kProfile + L"\\Desktop\\x.LNK", true},
        {kProfile + L"\\Desktop\\site.url", false},
        {kProfile + L"\\Desktop\\photo.jpg", true},
        // Another user's desktop, walked with the drive: only small shortcuts are left out.
        {L"C:\\Users\\Public\\Desktop\\shared.lnk", false},
        {L"C:\\Users\\Public\\Desktop\\big.lnk", true},
        {L"C:\\Users\\Public\\Desktop\\x.LNK", true},
        {kProfile + L"\\Documents\\desktop.ini", false},
        {kProfile + L"\\Documents\\report.docx", true},
        {kProfile + L"\\Documents\\Sub\\desktop.ini", true},
        {L"D:\\usb.txt", false},
        {L"E:\\stick.txt", false},
        {L"F:\\unknown.txt", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(tree.FindNodeByPath(c.path) != nullptr, c.present)
            << std::string(c.path.begin(), c.path.end());
    // The user folders are not part of the drive's tree, only top nodes of their own.
    DirTreeNode* users = tree.FindNodeByPath(kProfile);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->children.count(L"Videos"), 0u);
    EXPECT_EQ(users->children.count(L"Documents"), 0u);
}

TEST_F(DirectoryTreeTest, FilterPathIsAPrefixTestOverTheFilteredPaths) {
    DirectoryTreeManager tree;
    ASSERT_NE(tree.InitDirTree(), nullptr);
    WaitForBuild(tree);
    struct Case {
        std::wstring path;
        bool filtered;
    } cases[] = {
        {L"C:\\Windows\\System32\\kernel32.dll", true},
        {L"", false},
        {L"C:\\IntelData\\keep.txt", true}, // the prefix C:\Intel is not limited to whole components
        {L"C:\\Data\\a.txt", false},
        {L"C:\\Users\\Public\\Desktop\\shared.lnk", true}, // every user's desktop shortcuts
        {kProfile + L"\\AppData\\Local\\x", true},
        {L"D:\\pagefile.sys", false}, // D: is not walked
        {L"c:\\windows", false},      // case-sensitive
    };
    for (const auto& c : cases)
        EXPECT_EQ(tree.IsFilterPath(c.path), c.filtered) << std::string(c.path.begin(), c.path.end());
}

TEST_F(DirectoryTreeTest, ARebuildFiltersByWhatThePcHoldsNow) {
    DirectoryTreeManager tree;
    ASSERT_NE(tree.InitDirTree(), nullptr);
    WaitForBuild(tree);
    ASSERT_EQ(tree.FindNodeByPath(L"C:\\Users\\Public\\Desktop\\shared.lnk"), nullptr);
    ASSERT_NE(tree.FindNodeByPath(kProfile + L"\\Videos\\clip.mp4"), nullptr);
    tree.StopBuildTree();

    // Since the first build the shortcut has grown past the limit, and the Videos folder can no
    // longer be had as a known folder, so it is an ordinary folder of C: now.
    WriteFile(*machine_, L"C:\\Users\\Public\\Desktop\\shared.lnk", 5000);
    platform::testing::FailNext("SHGetKnownFolderPath", ERROR_PATH_NOT_FOUND); // Videos comes first
    DirTreeNode* root = tree.InitDirTree();
    ASSERT_NE(root, nullptr);
    WaitForBuild(tree);
    EXPECT_EQ(root->children.count(kProfile + L"\\Videos"), 0u);
    EXPECT_NE(tree.FindNodeByPath(L"C:\\Users\\Public\\Desktop\\shared.lnk"), nullptr);
    EXPECT_FALSE(tree.IsFilterPath(L"C:\\Users\\Public\\Desktop\\shared.lnk"));
    DirTreeNode* users = tree.FindNodeByPath(kProfile);
    ASSERT_NE(users, nullptr);
    EXPECT_EQ(users->children.count(L"Videos"), 1u);
    EXPECT_NE(tree.FindNodeByPath(kProfile + L"\\Videos\\clip.mp4"), nullptr);
    // What the PC still holds stays filtered.
    EXPECT_EQ(tree.FindNodeByPath(kProfile + L"\\Documents\\desktop.ini"), nullptr);
    EXPECT_EQ(tree.FindNodeByPath(L"C:\\Windows"), nullptr);
}

TEST(DirectoryTreeBuild, RootTotalsStayExactWhileSeveralWalksRun) {
    // Three internal drives walk at once, all adding to the root.
    ScopedMachine machine(MachineBuilder().WithoutConfig().Drive('G').Drive('H'));
    int64_t expectedSize = 0;
    int32_t expectedFiles = 0;
    for (const wchar_t* drive : {L"C:", L"G:", L"H:"})
        for (int folder = 0; folder < 20; ++folder)
            for (int file = 0; file < 40; ++file) {
                size_t size = static_cast<size_t>(1 + folder * 7 + file);
                WriteFile(machine,
                          std::wstring(drive) + L"\\F" + std::to_wstring(folder) + L"\\f" +
                              std::to_wstring(file),
                          size);
                expectedSize += static_cast<int64_t>(size);
                ++expectedFiles;
            }
    DirectoryTreeManager tree;
    DirTreeNode* root = tree.InitDirTree();
    ASSERT_NE(root, nullptr);
    WaitForBuild(tree);
    int64_t size = 0;
    int32_t files = 0;
    SumFiles(root, size, files);
    EXPECT_EQ(root->size, size);
    EXPECT_EQ(root->fileNum, files);
    // Every file of the three drives (the user folders are empty).
    EXPECT_EQ(size, expectedSize);
    EXPECT_EQ(files, expectedFiles);
    for (const auto& top : root->children) {
        int64_t topSize = 0;
        int32_t topFiles = 0;
        SumFiles(top.second, topSize, topFiles);
        EXPECT_EQ(top.second->size, topSize);
        EXPECT_EQ(top.second->fileNum, topFiles);
    }
}

TEST(DirectoryTreeBuild, TheTreeHoldsWhatTheDiskHolds) {
    // Nested folders of files of many sizes, with names that are not ASCII and names in mixed case, as
    // the disk itself lists them.
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    std::filesystem::path top = machine.Map(L"C:\\Tree");
    for (const char* folder : {"a/b/c", "a/B2",
                               "\xc3\x9c"
                               "ber/x",
                               "Mixed/Case/Deep/Er", "empty"})
        std::filesystem::create_directories(top / folder);
    std::vector<std::filesystem::path> folders{top};
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top))
        if (entry.path().filename() != "empty")
            folders.push_back(entry.path());
    int n = 0;
    for (const auto& folder : folders)
        for (const char* name : {"z.bin", "A.txt", "b.TXT", "\xe6\x97\xa5.doc", "file10", "file9"})
            platform::testing::WriteBytes(folder / name, std::string(static_cast<size_t>(n++ * 13), 'x'));
    std::map<std::wstring, std::pair<bool, int64_t>> expected; // path below C:\Tree -> folder?, size
    for (const auto& entry : std::filesystem::recursive_directory_iterator(top)) {
        std::wstring path = L"C:\\Tree";
        for (const auto& part : std::filesystem::relative(entry.path(), top))
            path += L"\\" + platform::ComponentFromLinux(part.string());
        expected[path] = {entry.is_directory(),
                          entry.is_directory() ? 0 : static_cast<int64_t>(entry.file_size())};
    }

    DirectoryTreeManager tree;
    ASSERT_NE(tree.InitDirTree(), nullptr);
    WaitForBuild(tree);
    DirTreeNode* treeNode = tree.FindNodeByPath(L"C:\\Tree");
    ASSERT_NE(treeNode, nullptr);
    std::map<std::wstring, std::pair<bool, int64_t>> built;
    std::vector<const DirTreeNode*> stack;
    for (const auto& child : treeNode->children)
        stack.push_back(child.second);
    while (!stack.empty()) {
        const DirTreeNode* node = stack.back();
        stack.pop_back();
        built[node->path] = {node->isDir, node->size};
        for (const auto& child : node->children) {
            EXPECT_EQ(child.first, child.second->name);
            EXPECT_EQ(child.second->parent, node);
            stack.push_back(child.second);
        }
    }
    // Folders carry the totals of their files, which the disk walk does not add up: compare files
    // by size and folders by their being there.
    for (auto& [path, entry] : built)
        if (entry.first)
            entry.second = 0;
    EXPECT_EQ(built, expected);
    int64_t size = 0;
    int32_t files = 0;
    SumFiles(treeNode, size, files);
    EXPECT_EQ(treeNode->size, size);
    EXPECT_EQ(treeNode->fileNum, files);
    EXPECT_EQ(files, n);
}

// A folder the user may not read is no empty folder: its node keeps why it could not be listed, and the
// walk says so; the folders beside it are walked as ever.
TEST(DirectoryTreeBuild, AFolderThatCannotBeListedKeepsItsReason) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    WriteFile(machine, L"C:\\Tree\\locked\\secret.txt", 3);
    WriteFile(machine, L"C:\\Tree\\open\\seen.txt", 5);
    ASSERT_EQ(::chmod(machine.Map(L"C:\\Tree\\locked").c_str(), 0), 0);
    DirectoryTreeManager tree;
    {
        platform::testing::WithoutFilePermissionOverride asUser;
        ASSERT_TRUE(asUser.Holds());
        ASSERT_NE(tree.InitDirTree(), nullptr);
        WaitForBuild(tree);
    }
    ::chmod(machine.Map(L"C:\\Tree\\locked").c_str(), 0755);
    DirTreeNode* locked = tree.FindNodeByPath(L"C:\\Tree\\locked");
    ASSERT_NE(locked, nullptr);
    EXPECT_TRUE(locked->children.empty());
    EXPECT_EQ(locked->listError, static_cast<uint32_t>(ERROR_ACCESS_DENIED));
    EXPECT_TRUE(
        Logged(4, L"[Model] list dir:C:\\Tree\\locked failed, err: 5 (DirectoryTreeManager::BuildOneDir)"));
    DirTreeNode* open = tree.FindNodeByPath(L"C:\\Tree\\open");
    ASSERT_NE(open, nullptr);
    EXPECT_EQ(open->listError, 0u);
    EXPECT_EQ(open->children.size(), 1u);
}

TEST(DirectoryTreeBuild, StopDiscardsTheTreeAndALaterBuildFinishes) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    for (int folder = 0; folder < 100; ++folder)
        for (int file = 0; file < 50; ++file)
            WriteFile(machine, L"C:\\Deep\\D" + std::to_wstring(folder) + L"\\f" + std::to_wstring(file), 1);
    DirectoryTreeManager tree;
    ASSERT_NE(tree.InitDirTree(), nullptr);
    tree.StopBuildTree();
    EXPECT_EQ(tree.FindNodeByPath(L"/"), nullptr);
    EXPECT_FALSE(tree.IsAllDiskBuildFinish());
    tree.StopBuildTree(); // nothing left to stop

    DirTreeNode* root = tree.InitDirTree();
    ASSERT_NE(root, nullptr);
    // Polled, not waited for: the event stays set once a build has finished, and the stopped build
    // may have finished before the stop reached it.
    for (int polls = 0; !tree.IsAllDiskBuildFinish() && polls < 6000; ++polls)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(tree.IsAllDiskBuildFinish());
    ASSERT_NE(tree.FindNodeByPath(L"C:\\Deep\\D99\\f49"), nullptr);
    EXPECT_EQ(root->fileNum, 5000);
}

TEST(DirectoryTreeBuild, ANewBuildDoesNotInheritTheEndOfTheLastOne) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    DirectoryTreeManager tree;
    ASSERT_NE(tree.InitDirTree(), nullptr);
    WaitForBuild(tree);
    tree.StopBuildTree();
    // The PC's only fixed drive is gone: the next build can never finish.
    nlohmann::json facts =
        nlohmann::json::parse(platform::testing::ReadBytes(machine.Root() / "machine.json"));
    facts["drives"][0]["type"] = "removable";
    platform::testing::WriteBytes(machine.Root() / "machine.json", facts.dump());
    platform::Machine::Current().Reload();
    ASSERT_NE(tree.InitDirTree(), nullptr);
    EXPECT_EQ(WaitForSingleObject(tree.GetDiskTreeBuildFinishEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_FALSE(tree.IsAllDiskBuildFinish());
}

TEST(DirectoryTreeBuild, WithoutAFixedDriveTheBuildNeverFinishes) {
    platform::testing::ClearCaptured("logger");
    ScopedMachine machine(MachineBuilder().WithoutConfig().Drive('C', "removable"));
    WriteFile(machine, kProfile + L"\\Documents\\report.docx", 10);
    DirectoryTreeManager tree;
    DirTreeNode* root = tree.InitDirTree();
    ASSERT_NE(root, nullptr);
    EXPECT_EQ(root->children.size(), 6u); // the user folders' top nodes, never walked
    EXPECT_FALSE(tree.IsAllDiskBuildFinish());
    EXPECT_TRUE(Logged(3, L"[Model] drivers size is empty. (DirectoryTreeManager::IsAllDiskBuildFinish)"));
    EXPECT_EQ(WaitForSingleObject(tree.GetDiskTreeBuildFinishEvent(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_EQ(tree.FindNodeByPath(kProfile + L"\\Documents\\report.docx"), nullptr);
}

// Files and folders that carry kept attributes, however they got them, are walked like any other; a
// folder whose Linux mode has the sticky bit (as a shared temporary folder does) is walked too.
TEST(DirectoryTreeBuild, EntriesWithKeptAttributesAreInTheTree) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    WriteFile(machine, L"C:\\Kept\\set.txt", 3);
    ASSERT_TRUE(SetFileAttributesW(L"C:\\Kept\\set.txt",
                                   FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_READONLY));
    HANDLE h = CreateFileW(L"C:\\Kept\\created.txt", GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                           FILE_ATTRIBUTE_HIDDEN, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(::WriteFile(h, "12345", 5, &written, nullptr));
    FILETIME created{0x12345678, 0x01c00000};
    ASSERT_TRUE(SetFileTime(h, &created, nullptr, nullptr));
    CloseHandle(h);
    WriteFile(machine, L"C:\\Kept\\Hidden\\inside.txt", 7);
    ASSERT_TRUE(SetFileAttributesW(L"C:\\Kept\\Hidden", FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(MoveFileW(L"C:\\Kept\\set.txt", L"C:\\Kept\\Hidden\\moved.txt"));
    ASSERT_TRUE(CopyFileW(L"C:\\Kept\\created.txt", L"C:\\Kept\\copied.txt", TRUE));
    WriteFile(machine, L"C:\\Kept\\Shared\\note.txt", 11);
    std::filesystem::permissions(machine.Map(L"C:\\Kept\\Shared"),
                                 std::filesystem::perms::all | std::filesystem::perms::sticky_bit);

    DirectoryTreeManager tree;
    ASSERT_NE(tree.InitDirTree(), nullptr);
    WaitForBuild(tree);
    const std::pair<const wchar_t*, int64_t> files[] = {{L"C:\\Kept\\created.txt", 5},
                                                        {L"C:\\Kept\\copied.txt", 5},
                                                        {L"C:\\Kept\\Hidden\\inside.txt", 7},
                                                        {L"C:\\Kept\\Hidden\\moved.txt", 3},
                                                        {L"C:\\Kept\\Shared\\note.txt", 11}};
    for (const auto& file : files) {
        DirTreeNode* node = tree.FindNodeByPath(file.first);
        ASSERT_NE(node, nullptr) << std::string(file.first, file.first + wcslen(file.first));
        EXPECT_FALSE(node->isDir);
        EXPECT_EQ(node->size, file.second);
    }
    DirTreeNode* kept = tree.FindNodeByPath(L"C:\\Kept");
    ASSERT_NE(kept, nullptr);
    EXPECT_EQ(kept->fileNum, 5);
    EXPECT_EQ(kept->size, 31);
}

} // namespace

// Another thread (the control channel's, asking whether there is a tree to offer a re-transfer on)
// looks up the root while the host discards the tree and builds it again: it finds the old tree, no
// tree or the new one, and never reads one that is being freed.
TEST(DirectoryTreeBuild, ALookUpWhileTheTreeIsRebuiltFindsATreeOrNone) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    for (int file = 0; file < 20; ++file)
        WriteFile(machine, L"C:\\Data\\f" + std::to_wstring(file), 1);
    DirectoryTreeManager tree;
    std::atomic<bool> rebuilding{true};
    std::thread asker([&] {
        while (rebuilding) {
            tree.FindNodeByPath(L"/");
            tree.IsAllDiskBuildFinish();
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    });
    for (int build = 0; build < 30; ++build) {
        EXPECT_NE(tree.InitDirTree(), nullptr);
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        tree.StopBuildTree();
    }
    DirTreeNode* root = tree.InitDirTree();
    rebuilding = false;
    asker.join();
    ASSERT_NE(root, nullptr);
    WaitForBuild(tree);
    EXPECT_EQ(tree.FindNodeByPath(L"/"), root);
    EXPECT_NE(tree.FindNodeByPath(L"C:\\Data\\f19"), nullptr);
}

} // namespace directory_tree_manager_test
