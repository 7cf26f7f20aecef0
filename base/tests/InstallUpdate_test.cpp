#include <gtest/gtest.h>

#include <fstream>

#include "InstallUpdate.h"
#include "machine_builder.h"
#include "platform/testing.h"
#include "windows.h"

using platform::testing::CapturedTexts;
using platform::testing::ClearCaptured;
using platform::testing::ScopedMachine;

namespace {

class UpdateList : public ::testing::Test {
  protected:
    void Put(const std::wstring& path, const std::string& content) {
        std::filesystem::create_directories(m_.Map(path).parent_path());
        std::ofstream(m_.Map(path), std::ios::binary) << content;
    }
    std::string Get(const std::wstring& path) {
        std::ifstream in(m_.Map(path), std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
    void List(const std::string& body) { Put(L"C:\\upd\\updatelist.xml", "<Update>" + body + "</Update>"); }
    void Install(const std::string& module = "", const std::string& version = "2.0") {
        InstallUpdate("C:\\upd", "C:\\app").InstallFile(version, "M1", "C1", "W10", module);
    }
    std::vector<std::string> Leftovers(const std::wstring& folder, const std::string& prefix) {
        std::vector<std::string> names;
        for (auto& e : std::filesystem::directory_iterator(m_.Map(folder)))
            if (e.path().filename().string().rfind(prefix, 0) == 0)
                names.push_back(e.path().filename().string());
        return names;
    }
    ScopedMachine m_;
};

TEST_F(UpdateList, ModulesAreCollectedSortedAndDistinct) {
    List(
        R"(<File ModuleID="b"/><File ModuleID="a"/><File ModuleID="b"/><File/><Text ModuleID="c"/><Other ModuleID="z"/>)");
    InstallUpdate update("C:\\upd", "C:\\app");
    EXPECT_EQ(update.GetModulesFromUpdateListXml("C:\\upd\\updatelist.xml"), "a,b,c");
    EXPECT_EQ(update.GetModulesFromUpdateListXml("C:\\upd\\missing.xml"), "");
    EXPECT_EQ(update.GetModulesFromUpdateListXml(""), "");
}

// A module name with a comma would come back cut in two or with an empty name beside it, so the list
// is refused as malformed; a missing or empty name belongs to no module and is passed over.
TEST_F(UpdateList, AModuleNameWithACommaRefusesTheModuleList) {
    struct Case {
        const char* body;
        const char* modules;
    } cases[] = {
        {R"(<File ModuleID="m," RemoteFileName="n,w.dll" DestFileName="bin\new.dll"/>)", ""},
        {R"(<File ModuleID=",m"/>)", ""},
        {R"(<File ModuleID="a"/><Text ModuleID="b,c"/>)", ""},
        {R"(<File ModuleID=","/><File ModuleID="a"/>)", ""},
        {R"(<File ModuleID=""/><File ModuleID="a"/><Text ModuleID=""/>)", "a"},
        {R"(<File ModuleID="a b;c"/>)", "a b;c"},
    };
    for (const auto& c : cases) {
        List(c.body);
        EXPECT_EQ(InstallUpdate("C:\\upd", "C:\\app").GetModulesFromUpdateListXml("C:\\upd\\updatelist.xml"),
                  c.modules)
            << c.body;
    }
}

TEST_F(UpdateList, FiltersDecideWhichFilesApply) {
    struct Case {
        const char* attributes;
        const char* module;
        bool applies;
    } cases[] = {
        {R"(Version="1.0,2.0")", "", true},
        {R"(Version="1.0,2.0.0")", "", false},
        {R"(Version="1.0, 2.0")", "", false}, // the blank stays part of the item
        {R"(Version="1.0,,2.0" MachineType="M0,M1" CVersion="C1" OS="W10")", "", true},
        {R"(OS="W11")", "", false},
        {R"(MachineType="m1")", "", false}, // case counts
        {R"(ModuleID="a")", "a", true},
        {R"(ModuleID="ab")", "a", false},
        {R"()", "a", false},
        {R"(ModuleID="b")", "", true},
    };
    int n = 0;
    for (const auto& c : cases) {
        std::string name = "f";
        name.append(std::to_string(n++)).append(".txt");
        Put(L"C:\\upd\\new.txt", "new");
        List("<File " + std::string(c.attributes) + " RemoteFileName=\"new.txt\" DestFileName=\"" + name +
             "\"/>");
        Install(c.module);
        EXPECT_EQ(std::filesystem::exists(m_.Map(L"C:\\app\\" + std::wstring(name.begin(), name.end()))),
                  c.applies)
            << c.attributes << " module " << c.module;
    }
}

TEST_F(UpdateList, FilesAreCopiedRenamedOrReplaced) {
    Put(L"C:\\upd\\bin\\new.dll", "new");
    Put(L"C:\\app\\keep.dll", "old keep");
    Put(L"C:\\app\\swap.dll", "old swap");
    List(R"(<File RemoteFileName="bin\new.dll" DestFileName="deep\er\fresh.dll"/>)"
         R"(<File RemoteFileName="bin\new.dll" DestFileName="keep.dll" IsRename="1"/>)"
         R"(<File RemoteFileName="bin\new.dll" DestFileName="swap.dll" IsRename="0"/>)");
    Install();
    EXPECT_EQ(Get(L"C:\\app\\deep\\er\\fresh.dll"), "new");
    EXPECT_EQ(Get(L"C:\\app\\keep.dll"), "new");
    EXPECT_EQ(Get(L"C:\\app\\swap.dll"), "new");
    auto kept = Leftovers(L"C:\\app", "keep.dll.");
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].size(), std::string("keep.dll.").size() + 36);
    EXPECT_EQ(Get(L"C:\\app\\" + std::wstring(kept[0].begin(), kept[0].end())), "old keep");
    EXPECT_TRUE(Leftovers(L"C:\\app", "swap.dll.").empty());
}

TEST_F(UpdateList, AFailedRenameLeavesTheOldFileAlone) {
    Put(L"C:\\upd\\new.dll", "new");
    Put(L"C:\\app\\locked\\old.dll", "old");
    List(R"(<File RemoteFileName="new.dll" DestFileName="locked\old.dll" IsRename="1"/>)");
    platform::testing::FailNext("MoveFileExW", ERROR_ACCESS_DENIED);
    Install();
    EXPECT_EQ(Get(L"C:\\app\\locked\\old.dll"), "old");
    EXPECT_TRUE(Leftovers(L"C:\\app\\locked", "old.dll.").empty());
    // Once the rename works the update goes through.
    Install();
    EXPECT_EQ(Get(L"C:\\app\\locked\\old.dll"), "new");
    EXPECT_EQ(Leftovers(L"C:\\app\\locked", "old.dll.").size(), 1u);
}

TEST_F(UpdateList, NamesLeavingTheirFoldersAreRefused) {
    Put(L"C:\\secret.txt", "secret");
    Put(L"C:\\upd\\new.txt", "new");
    Put(L"C:\\x.xml", "<r><a v=\"1\"/></r>");
    List(R"(<File RemoteFileName="..\secret.txt" DestFileName="stolen.txt"/>)"
         R"(<File RemoteFileName="new.txt" DestFileName="..\outside.txt"/>)"
         R"(<File RemoteFileName="new.txt" DestFileName="C:\abs.txt"/>)"
         R"(<File RemoteFileName="new.txt" DestFileName="\\srv\share\u.txt"/>)"
         R"(<File RemoteFileName="new.txt" DestFileName="sub\..\..\up.txt"/>)"
         R"(<File RemoteFileName="new.txt" DestFileName="sub/../../up.txt"/>)"
         R"(<Text Type="2" DestFileName="..\x.xml" Search="a" Modify="t"/>)");
    ClearCaptured("debug");
    Install();
    EXPECT_FALSE(std::filesystem::exists(m_.Map(L"C:\\app\\stolen.txt")));
    EXPECT_FALSE(std::filesystem::exists(m_.Map(L"C:\\outside.txt")));
    EXPECT_FALSE(std::filesystem::exists(m_.Map(L"C:\\abs.txt")));
    EXPECT_FALSE(std::filesystem::exists(m_.Map(L"C:\\up.txt")));
    EXPECT_EQ(Get(L"C:\\x.xml"), "<r><a v=\"1\"/></r>");
    EXPECT_EQ(CapturedTexts("debug").size(), 7u);
}

TEST_F(UpdateList, TextEditsOfTheThreeTypes) {
    const std::string original = "<cfg>\n"
                                 "  <Items>\n"
                                 "    <Item id=\"5\" name=\"five\"/>\n"
                                 "    <Item id=\"7\" name=\"seven\"/>\n"
                                 "  </Items>\n"
                                 "  <Title>old</Title>\n"
                                 "  <Row><Key>a</Key><Val>1</Val></Row>\n"
                                 "  <Row><Key>b</Key><Val>2</Val></Row>\n"
                                 "</cfg>\n";
    Put(L"C:\\app\\c.xml", original);
    List(R"(<Text Type="1" DestFileName="c.xml" Search="Items,Item[id=7]" Modify="name=SEVEN"/>)"
         R"(<Text Type="1" DestFileName="c.xml" Search="Items,Item" Modify="=first"/>)"
         R"(<Text Type="2" DestFileName="c.xml" Search="Title" Modify="new title"/>)"
         R"(<Text Type="3" DestFileName="c.xml" Search="Row" Judge="Key=b" Modify="Val=20"/>)"
         R"(<Text Type="01" DestFileName="c.xml" Search="Title" Modify="ignored"/>)"
         R"(<Text Type=" 1" DestFileName="c.xml" Search="Title" Modify="ignored"/>)");
    Install();
    std::string edited = Get(L"C:\\app\\c.xml");
    EXPECT_NE(edited.find("<Item id=\"first\" name=\"five\"/>"), std::string::npos) << edited;
    EXPECT_NE(edited.find("<Item id=\"7\" name=\"SEVEN\"/>"), std::string::npos) << edited;
    EXPECT_NE(edited.find("<Title>new title</Title>"), std::string::npos) << edited;
    EXPECT_NE(edited.find("<Key>a</Key>\n        <Val>1</Val>"), std::string::npos) << edited;
    EXPECT_NE(edited.find("<Val>20</Val>"), std::string::npos) << edited;
    EXPECT_EQ(edited.find("ignored"), std::string::npos);
}

TEST_F(UpdateList, EditsThatLeaveTheFileUntouchedOrRewritten) {
    const std::string original = "<cfg><Item id=\"1\"/><Row><Key>a</Key></Row></cfg>";
    struct Case {
        const char* entry;
        bool rewritten;
    } cases[] = {
        {R"(Type="1" Search="Item" Modify="id=")", false},
        {R"(Type="3" Search="Row" Judge="Key" Modify="Key=b")", false},
        {R"(Type="1" Search="Item" Modify="missing=1")", true},
        {R"(Type="2" Search="Nothing" Modify="x")", true},
    };
    for (const auto& c : cases) {
        Put(L"C:\\app\\u.xml", original);
        List("<Text DestFileName=\"u.xml\" " + std::string(c.entry) + "/>");
        Install();
        std::string after = Get(L"C:\\app\\u.xml");
        // The writer indents: a rewritten file differs in form, not in content.
        EXPECT_EQ(after != original, c.rewritten) << c.entry;
        EXPECT_NE(after.find("id=\"1\""), std::string::npos);
    }
}

TEST_F(UpdateList, UnreadableListsAreReportedPerPass) {
    Put(L"C:\\upd\\updatelist.xml", "<Update><File");
    ClearCaptured("debug");
    Install();
    EXPECT_EQ(
        CapturedTexts("debug"),
        (std::vector<std::wstring>{L"GetFileConfigInfo LoadFile failed(InstallUpdate::GetFileList)\n",
                                   L"GetFileConfigInfo LoadFile failed(InstallUpdate::GetTextList)\n"}));
    std::filesystem::remove(m_.Map(L"C:\\upd\\updatelist.xml"));
    ClearCaptured("debug");
    Install();
    EXPECT_TRUE(CapturedTexts("debug").empty());
}

} // namespace
