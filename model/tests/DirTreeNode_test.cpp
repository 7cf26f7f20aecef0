#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "DirTreeNode.h"
#include "TreeInfoCount.h"
#include "platform/testing.h"

namespace {

bool Logged(int level, const std::wstring& text) {
    for (const auto& line : platform::testing::Captured("logger"))
        if (line.level == level && line.text == text)
            return true;
    return false;
}

} // namespace

// A small tree, owned here as the tree manager owns a real one:
//   /
//   └ C:
//     ├ docs
//     │ ├ a.txt    (100)
//     │ ├ b.bin    (131072)
//     │ └ empty    (folder without children)
//     └ big.iso    (1073741824)
class DirTreeNodeTest : public ::testing::Test {
  protected:
    void SetUp() override {
        DirTreeNode::selectedEmptyFolderNums_ = 0;
        TreeInfoCount::Instance().ClearFileSizeRangeMap();
        selectBase_ = TreeInfoCount::Instance().selectNum;
        platform::testing::ClearCaptured("logger");

        root_ = Make(L"/", L"/", true, 0);
        drive_ = Make(L"C:", L"C:", true, 0);
        docs_ = Make(L"C:\\docs", L"docs", true, 0);
        a_ = Make(L"C:\\docs\\a.txt", L"a.txt", false, 100);
        b_ = Make(L"C:\\docs\\b.bin", L"b.bin", false, 131072);
        empty_ = Make(L"C:\\docs\\empty", L"empty", true, 0);
        big_ = Make(L"C:\\big.iso", L"big.iso", false, 1073741824);
        root_->AddTreeNode(drive_);
        drive_->AddTreeNode(docs_);
        docs_->AddTreeNode(a_);
        docs_->AddTreeNode(b_);
        docs_->AddTreeNode(empty_);
        drive_->AddTreeNode(big_);
    }
    void TearDown() override {
        // Selections of one test must not reach the next through the process-wide counters.
        root_->UnSelect();
    }

    DirTreeNode* Make(const std::wstring& path, const std::wstring& name, bool isDir, int64_t size) {
        nodes_.push_back(std::make_unique<DirTreeNode>(path, name, isDir, size));
        return nodes_.back().get();
    }

    struct Expect {
        DirTreeNode* node;
        uint32_t state;
        int64_t selectedNum;
        int64_t selectedSize;
    };
    void Check(std::initializer_list<Expect> expected) {
        for (const auto& e : expected) {
            EXPECT_EQ(e.node->selectState, e.state) << e.node->path;
            EXPECT_EQ(e.node->selectedNum, e.selectedNum) << e.node->path;
            EXPECT_EQ(e.node->selectedSize, e.selectedSize) << e.node->path;
        }
    }
    int64_t Selected() { return TreeInfoCount::Instance().selectNum - selectBase_; }
    std::unordered_map<std::string, long> Histogram() {
        return TreeInfoCount::Instance().GetFileSizeRangeMap();
    }

    std::vector<std::unique_ptr<DirTreeNode>> nodes_;
    DirTreeNode *root_, *drive_, *docs_, *a_, *b_, *empty_, *big_;
    int64_t selectBase_ = 0;
};

TEST_F(DirTreeNodeTest, ConstructionAndAttachingAddUpSizesAndFiles) {
    DirTreeNode fresh(L"C:\\x\\f.txt", L"f.txt", false, 5);
    EXPECT_EQ(fresh.targetPath, L"C:\\x\\f.txt");
    EXPECT_EQ(fresh.fileNum, 1);
    EXPECT_EQ(DirTreeNode(L"C:\\x", L"x", true, 0).fileNum, 0);

    struct Totals {
        DirTreeNode* node;
        int64_t size;
        int32_t fileNum;
    } totals[] = {
        {root_, 100 + 131072 + 1073741824, 3},
        {drive_, 100 + 131072 + 1073741824, 3},
        {docs_, 100 + 131072, 2},
        {empty_, 0, 0},
        {a_, 100, 1},
    };
    for (const auto& t : totals) {
        EXPECT_EQ(t.node->size, t.size) << t.node->path;
        EXPECT_EQ(t.node->fileNum, t.fileNum) << t.node->path;
    }
    EXPECT_EQ(docs_->parent, drive_);
    EXPECT_EQ(root_->parent, nullptr);
    // Keyed by name in code-unit order.
    std::vector<std::wstring> keys;
    for (const auto& child : docs_->children)
        keys.push_back(child.first);
    EXPECT_EQ(keys, (std::vector<std::wstring>{L"a.txt", L"b.bin", L"empty"}));

    // A copy shares the children and the parent.
    DirTreeNode copy(*docs_);
    EXPECT_EQ(copy.children, docs_->children);
    EXPECT_EQ(copy.parent, drive_);
    EXPECT_EQ(copy.size, docs_->size);
}

TEST_F(DirTreeNodeTest, RefusedChildrenLeaveTheTreeAsItWas) {
    DirTreeNode* twin = Make(L"D:\\elsewhere\\a.txt", L"a.txt", false, 999);
    docs_->AddTreeNode(twin);
    docs_->AddTreeNode(a_);
    docs_->AddTreeNode(nullptr);
    EXPECT_EQ(twin->parent, nullptr);
    EXPECT_EQ(docs_->children.at(L"a.txt"), a_);
    EXPECT_EQ(docs_->size, 100 + 131072);
    EXPECT_EQ(docs_->fileNum, 2);
    EXPECT_EQ(root_->size, 100 + 131072 + 1073741824);
    EXPECT_EQ(root_->fileNum, 3);
    EXPECT_TRUE(Logged(4, L"[Model] parent path:C:\\docs has contain child path:D:\\elsewhere\\a.txt "
                          L"(DirTreeNode::AddTreeNode)"));
    EXPECT_TRUE(
        Logged(4, L"[Model] child path:C:\\docs\\a.txt has parent path:C:\\docs (DirTreeNode::AddTreeNode)"));
    EXPECT_TRUE(Logged(4, L"[Model] child is nullptr! (DirTreeNode::AddTreeNode)"));
}

TEST_F(DirTreeNodeTest, SelectingAFileCountsItInEveryAncestor) {
    a_->Select();
    Check({{a_, 2, 1, 100},
           {docs_, 2, 1, 100},
           {drive_, 2, 1, 100},
           {root_, 2, 1, 100},
           {b_, 0, 0, 0},
           {big_, 0, 0, 0}});
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(Histogram(), (std::unordered_map<std::string, long>{{"[0,128KB)", 1}}));

    a_->Select(); // already selected: nothing more
    EXPECT_EQ(Selected(), 1);
    EXPECT_EQ(root_->selectedNum, 1);

    a_->UnSelect();
    Check({{a_, 0, 0, 0}, {docs_, 0, 0, 0}, {drive_, 0, 0, 0}, {root_, 0, 0, 0}});
    EXPECT_EQ(Selected(), 0);
    EXPECT_EQ(Histogram(), (std::unordered_map<std::string, long>{{"[0,128KB)", 0}}));
}

TEST_F(DirTreeNodeTest, SelectingAFolderSelectsItsSubtree) {
    docs_->Select();
    Check({{docs_, 2, 2, 131172},
           {a_, 2, 1, 100},
           {b_, 2, 1, 131072},
           {empty_, 2, 0, 0},
           {drive_, 2, 2, 131172},
           {root_, 2, 2, 131172},
           {big_, 0, 0, 0}});
    EXPECT_EQ(DirTreeNode::selectedEmptyFolderNums_, 1);
    EXPECT_EQ(Selected(), 2);

    root_->Select(); // partly selected: left alone
    EXPECT_EQ(big_->selectState, 0u);
    EXPECT_EQ(root_->selectedNum, 2);

    docs_->UnSelect();
    Check({{docs_, 0, 0, 0}, {a_, 0, 0, 0}, {empty_, 0, 0, 0}, {drive_, 0, 0, 0}, {root_, 0, 0, 0}});
    EXPECT_EQ(DirTreeNode::selectedEmptyFolderNums_, 0);
    EXPECT_EQ(Selected(), 0);
}

TEST_F(DirTreeNodeTest, APartlySelectedFolderIsSelectedWholeOnlyAfterUnselecting) {
    a_->Select();
    docs_->Select();
    Check({{docs_, 2, 1, 100}, {b_, 0, 0, 0}, {empty_, 0, 0, 0}, {root_, 2, 1, 100}});
    EXPECT_EQ(DirTreeNode::selectedEmptyFolderNums_, 0);

    docs_->UnSelect();
    docs_->Select();
    Check({{docs_, 2, 2, 131172},
           {a_, 2, 1, 100},
           {b_, 2, 1, 131072},
           {empty_, 2, 0, 0},
           {root_, 2, 2, 131172}});
    EXPECT_EQ(DirTreeNode::selectedEmptyFolderNums_, 1);
    EXPECT_EQ(Selected(), 2);
}

TEST_F(DirTreeNodeTest, AParentFallsBackToZeroWhileItsEmptyFolderStaysSelected) {
    empty_->Select();
    Check({{empty_, 2, 0, 0}, {docs_, 2, 0, 0}, {drive_, 2, 0, 0}, {root_, 2, 0, 0}});
    EXPECT_EQ(DirTreeNode::selectedEmptyFolderNums_, 1);
    EXPECT_EQ(Selected(), 0);

    a_->Select();
    Check({{docs_, 2, 1, 100}, {root_, 2, 1, 100}});
    a_->UnSelect();
    Check({{empty_, 2, 0, 0}, {a_, 0, 0, 0}, {docs_, 0, 0, 0}, {drive_, 0, 0, 0}, {root_, 0, 0, 0}});
    EXPECT_EQ(DirTreeNode::selectedEmptyFolderNums_, 1);

    // The whole drive selected again counts the empty folder once.
    drive_->Select();
    EXPECT_EQ(DirTreeNode::selectedEmptyFolderNums_, 1);
    Check({{drive_, 2, 3, 1073872996}, {root_, 2, 3, 1073872996}});
    drive_->UnSelect();
    EXPECT_EQ(DirTreeNode::selectedEmptyFolderNums_, 0);
}

TEST_F(DirTreeNodeTest, HistogramOfSelectedSizes) {
    struct Case {
        int64_t size;
        const char* label;
    } cases[] = {
        {0, "[0,128KB)"},           {131071, "[0,128KB)"},      {131072, "[128KB, 1M)"},
        {1048575, "[128KB, 1M)"},   {1048576, "[1M, 10M)"},     {10485760, "[10M, 50M)"},
        {52428800, "[50M, 100M)"},  {104857599, "[50M, 100M)"}, {104857600, "[100M, 1G)"},
        {1073741823, "[100M, 1G)"}, {1073741824, "[1G, ...)"},  {-1, "[1G, ...)"},
    };
    auto& count = TreeInfoCount::Instance();
    for (const auto& c : cases) {
        count.ClearFileSizeRangeMap();
        count.IncSelectNum(c.size);
        EXPECT_EQ(Histogram(), (std::unordered_map<std::string, long>{{c.label, 1}})) << c.size;
        count.DecSelectNum(c.size);
    }
    EXPECT_EQ(Selected(), 0);

    count.ClearFileSizeRangeMap();
    count.DecSelectNum(5); // never counted before: the label starts at 0
    EXPECT_EQ(Histogram(), (std::unordered_map<std::string, long>{{"[0,128KB)", 0}}));
    count.IncSelectNum(5); // ...so the pair leaves 1 behind, not 0
    EXPECT_EQ(Histogram(), (std::unordered_map<std::string, long>{{"[0,128KB)", 1}}));
    count.ClearFileSizeRangeMap();

    drive_->Select();
    EXPECT_EQ(Histogram(), (std::unordered_map<std::string, long>{
                               {"[0,128KB)", 1}, {"[128KB, 1M)", 1}, {"[1G, ...)", 1}}));
    count.ClearFileSizeRangeMap();
    EXPECT_TRUE(Histogram().empty());
    EXPECT_EQ(Selected(), 3); // the count of selected files stays
}

TEST(TreeInfoCount, PrintAndTreeNodeNum) {
    platform::testing::ClearCaptured("logger");
    TreeInfoCount count;
    count.IncTreeNodeNum();
    count.IncTreeNodeNum();
    count.DecTreeNodeNum();
    count.IncSelectNum(1);
    count.Print();
    EXPECT_TRUE(Logged(3, L"[Model] treeNodeNum:1, selectNum:1 (TreeInfoCount::Print)"));
    EXPECT_EQ(&TreeInfoCount::Instance(), &TreeInfoCount::Instance());
}

TEST(DirTreeNodeDepth, SelectionWalksADeepTreeWithoutRecursion) {
    DirTreeNode::selectedEmptyFolderNums_ = 0;
    int64_t base = TreeInfoCount::Instance().selectNum;
    std::vector<std::unique_ptr<DirTreeNode>> nodes;
    nodes.push_back(std::make_unique<DirTreeNode>(L"C:", L"C:", true, 0));
    for (int depth = 0; depth < 200000; ++depth) {
        nodes.push_back(std::make_unique<DirTreeNode>(L"d", L"d", true, 0));
        nodes[nodes.size() - 2]->AddTreeNode(nodes.back().get());
    }
    auto file = std::make_unique<DirTreeNode>(L"f", L"f", false, 7);
    nodes.back()->AddTreeNode(file.get());
    EXPECT_EQ(nodes.front()->size, 7);
    nodes.front()->Select();
    EXPECT_EQ(nodes.front()->selectedNum, 1);
    EXPECT_EQ(file->selectState, 2u);
    EXPECT_EQ(TreeInfoCount::Instance().selectNum - base, 1);
    nodes.front()->UnSelect();
    EXPECT_EQ(file->selectState, 0u);
    EXPECT_EQ(TreeInfoCount::Instance().selectNum - base, 0);
    TreeInfoCount::Instance().ClearFileSizeRangeMap();
}

TEST(DirTreeNodeBuild, WalksOfSeveralTopNodesAddToTheRootWithoutLosingUpdates) {
    DirTreeNode root(L"/", L"/", true, 0);
    constexpr int kWalks = 4;
    constexpr int kFiles = 20000;
    std::vector<std::unique_ptr<DirTreeNode>> tops;
    std::vector<std::vector<std::unique_ptr<DirTreeNode>>> files(kWalks);
    for (int w = 0; w < kWalks; ++w) {
        tops.push_back(
            std::make_unique<DirTreeNode>(L"T" + std::to_wstring(w), L"T" + std::to_wstring(w), true, 0));
        root.AddTreeNode(tops.back().get());
        for (int i = 0; i < kFiles; ++i)
            files[w].push_back(std::make_unique<DirTreeNode>(L"f", std::to_wstring(i), false, 3));
    }
    std::vector<std::thread> walks;
    for (int w = 0; w < kWalks; ++w)
        walks.emplace_back([&, w] {
            for (auto& f : files[w])
                tops[w]->AddTreeNode(f.get());
        });
    for (auto& t : walks)
        t.join();
    EXPECT_EQ(root.fileNum, kWalks * kFiles);
    EXPECT_EQ(root.size, int64_t{3} * kWalks * kFiles);
}
