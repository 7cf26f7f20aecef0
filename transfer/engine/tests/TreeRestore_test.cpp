// The restore of a task's selection from its rows on the tree the old PC has now: found rows selected
// and sent where they were going, rows whose item is gone counted, failed rows listed.
#include <vector>

#include <gtest/gtest.h>

#include "DirTreeNode.h"
#include "DirectoryTreeManager.h"
#include "TreeRestore.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "synchapi.h"

namespace tree_restore_test {

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

TEST(TreeRestore, FoundRowsAreSelectedGoneOnesCountedAndFailedOnesListed) {
    ScopedMachine machine(MachineBuilder().WithoutConfig());
    for (const wchar_t* path :
         {L"C:\\Data\\a.txt", L"C:\\Data\\b.txt", L"C:\\Data\\c.txt", L"C:\\Data\\d.txt"})
        platform::testing::WriteBytes(machine.Map(path), "12345");
    DirectoryTreeManager tree;
    ASSERT_NE(tree.InitDirTree(), nullptr);
    ASSERT_EQ(WaitForSingleObject(tree.GetDiskTreeBuildFinishEvent(), 60000), WAIT_OBJECT_0);

    const std::vector<RecoveryFileRow> rows{
        {L"a.txt", L"C:\\Data\\a.txt", L"D:\\New\\a.txt", false, -1},
        {L"b.txt", L"C:\\Data\\b.txt", L"E:\\b.txt", true, 5},
        {L"d.txt", L"C:\\Data\\d.txt", std::nullopt, false, -1}, // stored before targets were kept
        {L"gone.txt", L"C:\\Data\\gone.txt", L"C:\\Data\\gone.txt", true, 7},
        {L"gone2.txt", L"C:\\Data\\gone2.txt", L"C:\\Data\\gone2.txt", false, -1},
        {L"", L"", std::nullopt, false, -1},
    };
    std::vector<SendFailedFileInfo> failed{{L"earlier", L"C:\\earlier", 1}};
    int notFound = 1; // the restore only adds to the caller's count
    tree_restore::SelectRows(rows, tree, failed, notFound);

    EXPECT_EQ(notFound, 4);
    ASSERT_EQ(failed.size(), 3u);
    EXPECT_EQ(failed[0].fileName, L"earlier");
    EXPECT_EQ(failed[1].fileName, L"b.txt");
    EXPECT_EQ(failed[1].sendFilePath, L"C:\\Data\\b.txt");
    EXPECT_EQ(failed[1].errCode, 5);
    EXPECT_EQ(failed[2].sendFilePath, L"C:\\Data\\gone.txt");
    EXPECT_EQ(failed[2].errCode, 7);
    DirTreeNode* a = tree.FindNodeByPath(L"C:\\Data\\a.txt");
    DirTreeNode* b = tree.FindNodeByPath(L"C:\\Data\\b.txt");
    DirTreeNode* c = tree.FindNodeByPath(L"C:\\Data\\c.txt");
    DirTreeNode* d = tree.FindNodeByPath(L"C:\\Data\\d.txt");
    ASSERT_TRUE(a && b && c && d);
    EXPECT_EQ(a->selectState, 2u);
    EXPECT_EQ(a->targetPath, L"D:\\New\\a.txt");
    EXPECT_EQ(b->selectState, 2u);
    EXPECT_EQ(b->targetPath, L"E:\\b.txt");
    EXPECT_EQ(c->selectState, 0u); // no row of its own
    EXPECT_EQ(d->selectState, 2u);
    EXPECT_EQ(d->targetPath, L"C:\\Data\\d.txt");
    EXPECT_EQ(tree.FindNodeByPath(L"C:\\Data")->selectedNum, 3);
}

} // namespace tree_restore_test
