// Finding nodes by path, and the two subtree operations reached through Model's ordinal table.
#include <map>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DirectoryTreeManager.h"
#include "machine_builder.h"
#include "platform/ordinals.h"
#include "platform/testing.h"
#include "windows.h"

namespace {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

const std::wstring kProfile = L"C:\\Users\\User";
const std::wstring kDocuments = kProfile + L"\\Documents";
const std::wstring kVideos = kProfile + L"\\Videos";

class DirectoryTreeLookupTest : public ::testing::Test {
  protected:
    void SetUp() override {
        machine_ = std::make_unique<ScopedMachine>(MachineBuilder().WithoutConfig());
        for (const auto& [path, size] : std::map<std::wstring, size_t>{
                 {L"C:\\Data\\a.txt", 10},
                 {L"C:\\Data\\Sub\\b.txt", 20},
                 {kDocuments + L"\\report.docx", 30},
                 // A folder inside Documents named like a component of the Documents path itself.
                 {kDocuments + L"\\Users\\x.txt", 40},
                 {kDocuments + L"\\User\\y.txt", 50},
                 {kVideos + L"\\Trip\\clip.mp4", 1000},
                 {kVideos + L"\\Trip\\Day2\\clip2.mp4", 2000},
                 {kVideos + L"\\intro.mp4", 300},
             })
            platform::testing::WriteBytes(machine_->Map(path), std::string(size, 'v'));
        platform::testing::ClearCaptured("logger");
    }

    void Build() {
        root_ = tree_.InitDirTree();
        ASSERT_NE(root_, nullptr);
        ASSERT_EQ(WaitForSingleObject(tree_.GetDiskTreeBuildFinishEvent(), 60000), WAIT_OBJECT_0);
    }

    std::unique_ptr<ScopedMachine> machine_;
    DirectoryTreeManager tree_;
    DirTreeNode* root_ = nullptr;
};

TEST_F(DirectoryTreeLookupTest, BeforeTheBuildNothingIsFound) {
    EXPECT_EQ(tree_.FindNodeByPath(L"/"), nullptr);
    bool logged = false;
    for (const auto& line : platform::testing::Captured("logger"))
        logged =
            logged || (line.level == 4 &&
                       line.text == L"[Model] Dir tree is not init! (DirectoryTreeManager::FindNodeByPath)");
    EXPECT_TRUE(logged);
}

TEST_F(DirectoryTreeLookupTest, FindsRootDrivesFilesAndUserFolderContents) {
    Build();
    DirTreeNode* drive = root_->children.at(L"C:");
    struct Case {
        std::wstring path;
        std::wstring found; // the node's path; empty: none
    } cases[] = {
        {L"/", L"/"},
        {L"", L""},
        {L"C:", L"C:"},
        {L"c:", L"C:"},
        {L"C", L"C:"},
        {L"C:\\Data\\Sub\\b.txt", L"C:\\Data\\Sub\\b.txt"},
        {L"c:\\Data\\a.txt", L"C:\\Data\\a.txt"},
        {L"C:\\data\\a.txt", L""}, // names below the drive keep their case
        {L"C:\\Data\\missing.txt", L""},
        {kDocuments, kDocuments},
        {kDocuments + L"\\report.docx", kDocuments + L"\\report.docx"},
        {kDocuments + L"\\Users\\x.txt", kDocuments + L"\\Users\\x.txt"},
        {kDocuments + L"\\User\\y.txt", kDocuments + L"\\User\\y.txt"},
        {kVideos + L"\\Trip\\Day2\\clip2.mp4", kVideos + L"\\Trip\\Day2\\clip2.mp4"},
        {L"C:\\Users\\User\\documents\\report.docx", L""}, // the folder's path in another case
        {L"C:\\USERS\\User\\Documents\\report.docx", L""},
        {kDocuments + L"\\Nowhere\\report.docx", L""},
        {kDocuments + L"2\\report.docx", L""},
    };
    for (const auto& c : cases) {
        DirTreeNode* node = tree_.FindNodeByPath(c.path);
        std::string label(c.path.begin(), c.path.end());
        if (c.found.empty()) {
            EXPECT_EQ(node, nullptr) << label;
        } else {
            ASSERT_NE(node, nullptr) << label;
            EXPECT_EQ(node->path, c.found) << label;
        }
    }
    EXPECT_EQ(tree_.FindNodeByPath(L"C:"), drive);
}

TEST_F(DirectoryTreeLookupTest, OrdinalOneRewritesTargetPathsBelowTheNode) {
    Build();
    auto replace = reinterpret_cast<ReplaceSubtreeTargetPathProc>(
        platform::ImportByOrdinal(L"Model.dll", kOrdinalReplaceSubtreeTargetPath));
    ASSERT_NE(replace, nullptr);
    DirTreeNode* videos = tree_.FindNodeByPath(kVideos);
    ASSERT_NE(videos, nullptr);
    replace(&tree_, videos, kVideos, L"D:\\Old PC\\Videos");
    EXPECT_EQ(videos->targetPath, kVideos); // the node itself is the caller's to set
    EXPECT_EQ(tree_.FindNodeByPath(kVideos + L"\\intro.mp4")->targetPath, L"D:\\Old PC\\Videos\\intro.mp4");
    EXPECT_EQ(tree_.FindNodeByPath(kVideos + L"\\Trip")->targetPath, L"D:\\Old PC\\Videos\\Trip");
    EXPECT_EQ(tree_.FindNodeByPath(kVideos + L"\\Trip\\Day2\\clip2.mp4")->targetPath,
              L"D:\\Old PC\\Videos\\Trip\\Day2\\clip2.mp4");
    // Nothing outside the subtree changes; a null node is ignored.
    EXPECT_EQ(tree_.FindNodeByPath(kDocuments + L"\\report.docx")->targetPath, kDocuments + L"\\report.docx");
    replace(&tree_, nullptr, kVideos, L"E:\\x");
}

TEST_F(DirectoryTreeLookupTest, OrdinalTwoSumsSelectedBytesPerTargetDrive) {
    Build();
    auto sum = reinterpret_cast<SumSelectedSizeByDriveProc>(
        platform::ImportByOrdinal(L"Model", kOrdinalSumSelectedSizeByDrive));
    ASSERT_NE(sum, nullptr);
    DirTreeNode* videos = tree_.FindNodeByPath(kVideos);
    DirTreeNode* trip = tree_.FindNodeByPath(kVideos + L"\\Trip");
    trip->Select();
    // One file goes to D:, the rest stays on C:; intro.mp4 is not selected.
    tree_.FindNodeByPath(kVideos + L"\\Trip\\Day2\\clip2.mp4")->targetPath = L"D:\\Moved\\clip2.mp4";
    std::map<std::wstring, int64_t> sizes{{L"E", 0}};
    sum(&tree_, sizes, videos);
    EXPECT_EQ(sizes, (std::map<std::wstring, int64_t>{{L"C", 1000}, {L"D", 2000}, {L"E", 0}}));
    sum(&tree_, sizes, nullptr);
    EXPECT_EQ(sizes.size(), 3u);
    trip->UnSelect();
}

} // namespace
