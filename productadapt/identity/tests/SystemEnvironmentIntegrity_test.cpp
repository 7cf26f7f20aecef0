#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "CryptBase.h"
#include "IdentityTestSupport.h"
#include "SystemEnvironment.h"
#include "processenv.h"
#include "winerror.h"

using identity_test::CountDebugLines;
using identity_test::HasDebugLine;
using identity_test::kProgramDir;
using identity_test::kProgramDirW;
using identity_test::Wide;
using platform::testing::MachineBuilder;
using platform::testing::ReadBytes;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

struct Entry {
    std::string path;
    std::string sha; // "*" for the file's current digest, "-" for no attribute
};

class IntegrityList : public ::testing::Test {
  protected:
    IntegrityList() : m_(MachineBuilder()) { platform::testing::ClearCaptured("debug"); }

    std::filesystem::path InProgramDir(const std::string& relative) {
        return m_.Map(kProgramDirW + L"\\" + Wide(relative));
    }
    std::string Digest(const std::string& relative) {
        return DE::GetFileSha256Hex(kProgramDir + "\\" + relative);
    }
    // Writes a list whose "*" digests are those of the file under test.
    std::string ListXml(const std::vector<Entry>& entries, const std::string& file) {
        std::string xml = "<?xml version=\"1.0\"?>\n<CheckFileIntergrity>\n";
        for (const auto& e : entries) {
            xml += "  <FileAttributes Path=\"" + e.path + "\"";
            if (e.sha != "-")
                xml += " Sha256=\"" + (e.sha == "*" ? Digest(file) : e.sha) + "\"";
            xml += "/>\n";
        }
        return xml + "</CheckFileIntergrity>\n";
    }
    void WriteList(const std::vector<Entry>& entries, const std::string& file) {
        WriteBytes(InProgramDir("config\\CheckFileIntergrity.xml"), ListXml(entries, file));
    }

    ScopedMachine m_;
};

std::string Lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

TEST_F(IntegrityList, TheShippedListVouchesForTheShippedFiles) {
    for (const char* file : {"config\\AppUpdateStatus.xml", "config\\product_adapter_version.xml",
                             "config\\device_repair_version.xml", "config\\LanguageConfig.xml"})
        EXPECT_TRUE(SystemEnvironment::CompareFileIntergrity(file)) << file;
    WriteBytes(InProgramDir("config\\AppUpdateStatus.xml"), "<changed/>");
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrity("config\\AppUpdateStatus.xml"));
}

TEST_F(IntegrityList, EntriesThatNameTheFile) {
    const std::string file = "config\\cacert.pem";
    WriteBytes(InProgramDir(file), "-----BEGIN CERTIFICATE-----\n");
    WriteBytes(InProgramDir("config\\cacert.pem.bak"), "-----BEGIN CERTIFICATE-----\n");
    struct Case {
        const char* name;
        std::vector<Entry> entries;
        std::string path;
        bool intact;
        int failureLines;
    } cases[] = {
        {"whole relative path", {{"config\\cacert.pem", "*"}}, file, true, 0},
        {"file name alone, other letter case", {{"CACERT.PEM", "*"}}, file, true, 0},
        {"digest in lower case", {{"config\\cacert.pem", Lower(Digest(file))}}, file, false, 1},
        {"first stale, second good",
         {{"cacert.pem", std::string(64, 'A')}, {"config\\cacert.pem", "*"}},
         file,
         true,
         1},
        {"no Sha256 attribute", {{"config\\cacert.pem", "-"}}, file, false, 1},
        {"empty path vouches for nothing", {{"", "*"}}, file, false, 0},
        {"part of a file name", {{"acert.pem", "*"}}, file, false, 0},
        {"longer file of the same stem", {{"config\\cacert.pem", "*"}}, "config\\cacert.pem.bak", false, 0},
        {"entry for another file", {{"config\\other.pem", "*"}}, file, false, 0},
        {"forward slash in the path", {{"cacert.pem", "*"}}, "config/cacert.pem", true, 0},
    };
    for (const auto& c : cases) {
        WriteList(c.entries, file);
        platform::testing::ClearCaptured("debug");
        EXPECT_EQ(SystemEnvironment::CompareFileIntergrity(c.path), c.intact) << c.name;
        EXPECT_EQ(CountDebugLines(L"Sha256 Check faild"), c.failureLines) << c.name;
    }
}

TEST_F(IntegrityList, AFailedCheckNamesBothDigests) {
    const std::string file = "config\\cacert.pem";
    WriteBytes(InProgramDir(file), "bundle");
    std::string recorded = Lower(Digest(file));
    WriteList({{"config\\cacert.pem", recorded}, {"cacert.pem", "-"}}, file);
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrityCp(file, false, false));
    std::wstring prefix = L"Sha256 Check faild config\\cacert.pem pluginsha256:" + Wide(Digest(file));
    EXPECT_TRUE(HasDebugLine(prefix + L" fileNodeSha256:" + Wide(recorded) +
                             L"(SystemEnvironment::CompareFileIntergrityCp)\n"));
    EXPECT_TRUE(HasDebugLine(L"Sha256 Check sha node null(SystemEnvironment::CompareFileIntergrityCp)\n"));
    EXPECT_TRUE(HasDebugLine(prefix + L" fileNodeSha256:(SystemEnvironment::CompareFileIntergrityCp)\n"));
}

TEST_F(IntegrityList, TheWalkStartsAtTheFirstFileAttributesAndTakesEverySiblingAfterIt) {
    const std::string file = "config\\cacert.pem";
    WriteBytes(InProgramDir(file), "bundle");
    std::string digest = Digest(file);
    auto list = [&](const std::string& body) {
        WriteBytes(InProgramDir("config\\CheckFileIntergrity.xml"), "<root>" + body + "</root>");
    };
    list("<Other Path=\"cacert.pem\" Sha256=\"" + digest + "\"/><FileAttributes Path=\"x\" Sha256=\"0\"/>");
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrity(file));
    list("<FileAttributes Path=\"x\" Sha256=\"0\"/><Other Path=\"cacert.pem\" Sha256=\"" + digest + "\"/>");
    EXPECT_TRUE(SystemEnvironment::CompareFileIntergrity(file));
}

TEST_F(IntegrityList, MissingOrBrokenFiles) {
    const wchar_t* reader = L"(SystemEnvironment::CompareFileIntergrityCp)\n";
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrity("config\\missing.pem"));
    EXPECT_TRUE(HasDebugLine(L"filePath is not exist: config\\missing.pem(CheckFileAndXmlExist)\n"));
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrity("config")); // a folder is not a file

    WriteBytes(InProgramDir("config\\cacert.pem"), "bundle");
    std::filesystem::remove(InProgramDir("config\\CheckFileIntergrity.xml"));
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrity("config\\cacert.pem"));
    EXPECT_TRUE(HasDebugLine(L"CheckFileIntergrity.xml is not exist (CheckFileAndXmlExist)\n"));

    WriteBytes(InProgramDir("config\\CheckFileIntergrity.xml"), "<root><FileAttributes");
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrity("config\\cacert.pem"));
    EXPECT_TRUE(HasDebugLine(L"load xml file failed(LoadXmlFile)\n"));

    WriteBytes(InProgramDir("config\\CheckFileIntergrity.xml"), "<?xml version=\"1.0\"?><!-- nothing -->");
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrity("config\\cacert.pem"));
    EXPECT_TRUE(HasDebugLine(L"load xml file failed(LoadXmlFile)\n") ||
                HasDebugLine(std::wstring(L"node1 is nullptr ") + reader));
}

TEST_F(IntegrityList, WhereTheListIsLookedFor) {
    const std::string file = "plugins\\frame\\plugin.dll";
    WriteBytes(InProgramDir(file), "MZ plugin");
    std::string besideList = ListXml({{"plugin.dll", "*"}}, file);
    WriteList({}, file); // the program folder's list knows nothing of it
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrityCp(file, false, false));

    // Beside the file: the "config\frame" folder of the file's own folder, under the program folder.
    WriteBytes(InProgramDir("plugins\\frame\\config\\frame\\CheckFileIntergrity.xml"), besideList);
    EXPECT_TRUE(SystemEnvironment::CompareFileIntergrityCp(file, false, true));
    EXPECT_TRUE(SystemEnvironment::CompareFileIntergrityCp(kProgramDir + "\\" + file, true, true));
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrityCp(kProgramDir + "\\" + file, true, false));
    // A path without a folder takes the program folder's list.
    WriteBytes(InProgramDir("plugin.dll"), "MZ plugin");
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrityCp("plugin.dll", false, true));

    // The bundle's own call with the list beside it: config\config\frame under the program folder,
    // never under the current directory.
    WriteBytes(InProgramDir("config\\cacert.pem"), "bundle");
    WriteBytes(m_.Map(L"C:\\Windows\\System32\\config\\config\\frame\\CheckFileIntergrity.xml"),
               ListXml({{"cacert.pem", "*"}}, "config\\cacert.pem"));
    SetCurrentDirectoryW(L"C:\\Windows\\System32");
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrityCp("config\\cacert.pem", false, true));
    WriteBytes(InProgramDir("config\\config\\frame\\CheckFileIntergrity.xml"),
               ListXml({{"cacert.pem", "*"}}, "config\\cacert.pem"));
    EXPECT_TRUE(SystemEnvironment::CompareFileIntergrityCp("config\\cacert.pem", false, true));
    // Claimed absolute but relative: still under the program folder.
    EXPECT_TRUE(SystemEnvironment::CompareFileIntergrityCp("config\\cacert.pem", true, true));
}

TEST_F(IntegrityList, RefreshRecordsTheNewDigest) {
    const std::string file = "config\\cacert.pem";
    WriteBytes(InProgramDir(file), "old bundle");
    WriteList({{"cacert.pem", "*"}, {"config\\CACERT.pem", "*"}, {"config\\cacert.pem", "*"}}, file);
    WriteBytes(InProgramDir(file), "new bundle");
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrity(file));

    ASSERT_TRUE(SystemEnvironment::RefreshFileIntergrity(kProgramDir + "\\" + file));
    EXPECT_TRUE(SystemEnvironment::CompareFileIntergrity(file));
    // Only the first entry equal to the whole relative path, letter case ignored, was rewritten.
    std::string list = ReadBytes(InProgramDir("config\\CheckFileIntergrity.xml"));
    size_t first = list.find(Digest(file));
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(list.find(Digest(file), first + 1), std::string::npos);
    EXPECT_LT(list.find("cacert.pem"), list.find("CACERT.pem"));
    EXPECT_LT(list.find("CACERT.pem"), first);
}

TEST_F(IntegrityList, RefreshLeavesOtherFilesAlone) {
    WriteBytes(InProgramDir("config\\cacert.pem"), "bundle");
    WriteList({{"config\\cacert.pem", "*"}}, "config\\cacert.pem");
    std::string before = ReadBytes(InProgramDir("config\\CheckFileIntergrity.xml"));
    WriteBytes(m_.Map(L"C:\\Program Files\\Quarion\\Relocrax\\config\\cacert.pem"), "outside");
    struct Case {
        const char* name;
        std::string path;
        bool result;
    } cases[] = {
        {"outside the program folder", "C:\\Windows\\win.ini", false},
        {"in a folder whose name extends the program folder's",
         "C:\\Program Files\\Quarion\\Relocrax\\config\\cacert.pem", false},
        {"a folder", kProgramDir + "\\config", false},
        {"missing", kProgramDir + "\\config\\none.pem", false},
    };
    WriteBytes(m_.Map(L"C:\\Windows\\win.ini"), "[fonts]");
    for (const auto& c : cases) {
        EXPECT_EQ(SystemEnvironment::RefreshFileIntergrity(c.path), c.result) << c.name;
        EXPECT_EQ(ReadBytes(InProgramDir("config\\CheckFileIntergrity.xml")), before) << c.name;
    }
    // A file under the program folder without an entry: the list is written back unchanged.
    WriteBytes(InProgramDir("config\\other.pem"), "other");
    EXPECT_TRUE(SystemEnvironment::RefreshFileIntergrity(kProgramDir + "\\config\\other.pem"));
    EXPECT_TRUE(SystemEnvironment::CompareFileIntergrity("config\\cacert.pem"));
    EXPECT_FALSE(SystemEnvironment::CompareFileIntergrity("config\\other.pem"));
}

// The list is replaced whole or not at all: a save that does not complete is reported and leaves the
// old list, and no half-written copy stays behind.
TEST_F(IntegrityList, ARefreshThatCannotSaveKeepsTheOldListAndSaysSo) {
    const std::string file = "config\\cacert.pem";
    WriteBytes(InProgramDir(file), "old bundle");
    WriteList({{"config\\cacert.pem", "*"}}, file);
    std::string before = ReadBytes(InProgramDir("config\\CheckFileIntergrity.xml"));
    WriteBytes(InProgramDir(file), "new bundle");
    platform::testing::FailNext("MoveFileExW", ERROR_DISK_FULL);
    EXPECT_FALSE(SystemEnvironment::RefreshFileIntergrity(kProgramDir + "\\" + file));
    EXPECT_EQ(ReadBytes(InProgramDir("config\\CheckFileIntergrity.xml")), before);
    for (const auto& entry : std::filesystem::directory_iterator(InProgramDir("config")))
        EXPECT_EQ(entry.path().filename().string().find("CheckFileIntergrity.xml."), std::string::npos)
            << entry.path();
    platform::testing::ClearFailures();
    // The next refresh goes through.
    ASSERT_TRUE(SystemEnvironment::RefreshFileIntergrity(kProgramDir + "\\" + file));
    EXPECT_TRUE(SystemEnvironment::CompareFileIntergrity(file));
}

TEST(IntegrityListDirs, IsSameDirNeedsAComponentBoundary) {
    struct Case {
        const char* path;
        const char* dir;
        bool same;
    } cases[] = {
        {"C:\\app\\file.txt", "C:\\app", true},
        {"c:\\APP\\file.txt", "C:\\app", true},
        {"C:\\app\\file.txt", "C:\\app\\", true},
        {"C:\\app/file.txt", "C:\\app", true},
        {"C:\\app", "C:\\app", false},
        {"C:\\appx\\file.txt", "C:\\app", false},
        {"C:\\ap", "C:\\app", false},
        {"C:\\app\\file.txt", "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SystemEnvironment::IsSameDir(c.path, c.dir), c.same) << c.path << " in " << c.dir;
}

} // namespace
