#include "QotaAnalysis.h"

#include <gtest/gtest.h>

#include "SkywardTestSupport.h"
#include "shlobj.h"

using namespace skyward_test;
using platform::testing::ScopedMachine;

namespace {

std::string Entry(const std::string& inner, const std::string& name = "file") {
    return "<" + name + ">" + inner + "</" + name + ">";
}

} // namespace

TEST(QotaAnalysisFileListTest, ReadsThePackageFile) {
    struct Case {
        const char* what;
        int country;
        std::string xml;
        FileListInfo expected;
    } cases[] = {
        {"spath in capitals, name kept",
         0,
         "<r><files>" + Entry("<spath>other.bin</spath><size>1</size>") +
             Entry("<spath>UPDATE.ZIP</spath><size>300x</size><md5>M</md5><url>https://u/1</url>") +
             "</files></r>",
         {300, "UPDATE.ZIP", "", "md5", "M", "https://u/1", "", ""}},
        {"sha256 over md5",
         0,
         "<r><files>" + Entry("<spath>update.zip</spath><sha256>S</sha256><md5>M</md5>") + "</files></r>",
         {0, "update.zip", "", "sha256", "S", "", "", ""}},
        {"a remote entry replaces only the URL",
         0,
         "<r><files>" + Entry("<spath>update.zip</spath><size>5</size><md5>M</md5><url>https://a/</url>") +
             "</files><remotefiles>" +
             Entry("<spath>update.zip</spath><url>https://remote/</url>", "remotefile") +
             "</remotefiles></r>",
         {5, "update.zip", "", "md5", "M", "https://remote/", "", ""}},
        {"country code with only url",
         1,
         "<r><files>" + Entry("<spath>update.zip</spath><url>https://home/</url>") + "</files></r>",
         {0, "update.zip", "", "", "", "", "", ""}},
        {"country code with urlOversea",
         7,
         "<r><files>" +
             Entry("<spath>update.zip</spath><url>https://home/</url><urlOversea>https://abroad/</"
                   "urlOversea>") +
             "</files></r>",
         {0, "update.zip", "", "", "", "https://abroad/", "", ""}},
        {"entries after the first under any name; the first match ends the list",
         0,
         "<r><files>" + Entry("<spath>a</spath>") +
             Entry("<spath>update.zip</spath><size>9</size>", "other") +
             Entry("<spath>update.zip</spath><size>10</size>") + "</files></r>",
         {9, "update.zip", "", "", "", "", "", ""}},
    };
    for (const Case& c : cases) {
        FileListInfo out;
        ASSERT_TRUE(QotaAnalysis(c.country).AnalysisMemory(c.xml, out)) << c.what;
        EXPECT_EQ(out.fileSize, c.expected.fileSize) << c.what;
        EXPECT_EQ(out.fileName, c.expected.fileName) << c.what;
        EXPECT_EQ(out.hashAlgorithm, c.expected.hashAlgorithm) << c.what;
        EXPECT_EQ(out.hashValue, c.expected.hashValue) << c.what;
        EXPECT_EQ(out.downloadUrl, c.expected.downloadUrl) << c.what;
    }
    FileListInfo out;
    QotaAnalysis analysis;
    EXPECT_FALSE(analysis.AnalysisMemory("<r><files>", out));
    EXPECT_FALSE(analysis.AnalysisMemory("<r><remotefiles/></r>", out));
    EXPECT_FALSE(analysis.AnalysisMemory("", out));
    EXPECT_EQ(Logged("There is no files root in the file.").size(), 1u);
    EXPECT_EQ(Logged("xml1 is invalid, text: <r><files>").size(), 1u);
    // A file list's root is the first top-level element.
    EXPECT_FALSE(analysis.AnalysisMemory("<first/><r><files/></r>", out));
}

class QotaAnalysisChangeLogTest : public ::testing::Test {
  protected:
    ChangeLog Read(const std::string& body, const std::string& language = "en-us") {
        ChangeLog log;
        EXPECT_TRUE(QotaAnalysis().AnalysisMemory(
            "<root><component level=\"3\" version=\"2.1\"/>" + body + "</root>", language, log));
        return log;
    }
    ScopedMachine m_;
};

TEST_F(QotaAnalysisChangeLogTest, FlagsLevelAndVersion) {
    ChangeLog log =
        Read("<needReboot>1</needReboot><needShutDwon>true</needShutDwon><forceUpdate> 1</forceUpdate>"
             "<canIdleUpdate>2</canIdleUpdate><recurringRemind>1</recurringRemind><powerRequire/>");
    EXPECT_EQ(log.level, 3);
    EXPECT_EQ(log.version, "2.1");
    EXPECT_TRUE(log.needReboot);
    EXPECT_FALSE(log.needShutDwon) << "\"true\" is no 1";
    EXPECT_TRUE(log.forceUpdate);
    EXPECT_FALSE(log.canIdleUpdate);
    EXPECT_TRUE(log.recurringRemind);
    EXPECT_FALSE(log.powerRequire);

    ChangeLog bare;
    QotaAnalysis analysis;
    EXPECT_FALSE(analysis.AnalysisMemory("<root/>", "en-us", bare));
    EXPECT_FALSE(analysis.AnalysisMemory("<root><component/>", "en-us", bare));
    EXPECT_EQ(Logged("There is no component node in the file.").size(), 1u);
    // The root need not be the first top-level element.
    EXPECT_TRUE(analysis.AnalysisMemory("<head/><root><component/></root>", "en-us", bare));
}

TEST_F(QotaAnalysisChangeLogTest, LanguageChoice) {
    const std::string languages =
        "<language name=\"EN-US\"><list><f>English one</f><f type=\"warn\">English two</f></list></language>"
        "<language name=\"de-de\"><list><f type=\"\">Deutsch</f></list></language>";
    struct Case {
        std::string extra;
        std::string asked;
        std::vector<std::string> features;
        std::vector<std::string> types;
    } cases[] = {
        {"", "DE-DE", {"Deutsch"}, {"content"}},
        {"", "fr-fr", {"English one", "English two"}, {"content", "warn"}},
        {"<default-language name=\"DE-de\"/>", "fr-fr", {"Deutsch"}, {"content"}},
        {"<default-language name=\"DE-de\"/>", "en-us", {"English one", "English two"}, {"content", "warn"}},
        {"<language name=\"de-de\"><later><f>Zweite</f></later></language><language name=\"de-de\"/>",
         "de-de",
         {"Zweite"},
         {"content"}},
    };
    for (const Case& c : cases) {
        ChangeLog log = Read(languages + c.extra, c.asked);
        EXPECT_EQ(log.features, c.features) << c.asked << c.extra;
        EXPECT_EQ(log.featureTypes, c.types) << c.asked << c.extra;
    }
}

TEST_F(QotaAnalysisChangeLogTest, PathsAndFolders) {
    std::string fullpaths = "<fullpaths>";
    for (int i = 0; i < 25; ++i)
        fullpaths += "<fullpath>C:\\Data\\f" + std::to_string(i) + ".txt</fullpath>";
    fullpaths += "</fullpaths>";
    ChangeLog many = Read(fullpaths);
    ASSERT_EQ(many.paths.size(), 20u);
    EXPECT_EQ(many.paths[19], "C:\\Data\\f19.txt");

    for (int i = 0; i < 3; ++i)
        Write(m_, L"C:\\Shared\\Tools\\t" + std::to_wstring(i) + L".dat", "x");
    for (int i = 0; i < 22; ++i)
        Write(m_, L"C:\\Shared\\Many\\m" + std::to_wstring(i) + L".dat", "x");
    ChangeLog dirs =
        Read("<fulldirs><fulldir>C:\\Shared\\Tools</fulldir><other>C:\\Shared\\Many</other></fulldirs>");
    ASSERT_EQ(dirs.paths.size(), 23u) << "three, then twenty of twenty-two";
    EXPECT_EQ(dirs.paths[0].rfind("C:\\Shared\\Tools\\t", 0), 0u) << dirs.paths[0];
}

TEST_F(QotaAnalysisChangeLogTest, UserEntriesStayInTheProfile) {
    wchar_t desktop[MAX_PATH] = {};
    ASSERT_EQ(SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop), S_OK);
    std::wstring profile = std::wstring(desktop).substr(0, std::wstring(desktop).find_last_of(L'\\') + 1);
    Write(m_, profile + L"AppData\\Roaming\\Mover\\a.ini", "a");
    Write(m_, profile + L"AppData\\Roaming\\Mover\\b.ini", "b");
    ChangeLog log = Read("<userpaths><userpath>AppData\\Roaming\\Mover\\a.ini</userpath>"
                         "<userpath>..\\Other\\secret.txt</userpath><userpath>C:\\Windows\\win.ini</userpath>"
                         "<userpath>\\Windows\\win.ini</userpath><userpath>Docs\\.. \\..\\x</userpath>"
                         "<userpath>Docs\\..data</userpath></userpaths>"
                         "<userdirs><userdir>AppData\\Roaming\\Mover</userdir><userdir>..</userdir>"
                         "<userdir>AppData/../..</userdir></userdirs>");
    std::string base = platform::WideToUtf8(profile);
    ASSERT_EQ(log.paths.size(), 4u);
    EXPECT_EQ(log.paths[0], base + "AppData\\Roaming\\Mover\\a.ini");
    EXPECT_EQ(log.paths[1], base + "Docs\\..data") << "a name that merely begins with dots is kept";
    EXPECT_EQ(log.paths[2].rfind(base + "AppData\\Roaming\\Mover\\", 0), 0u);
    EXPECT_EQ(log.paths[3].rfind(base + "AppData\\Roaming\\Mover\\", 0), 0u);
}

TEST(QotaAnalysisRoundTripTest, BothRecordsRoundTrip) {
    QotaAnalysis analysis;
    FileListInfo file{123456789012, "update.zip", "42", "sha256", "ABC", "https://cdn/u.zip", "1", ""};
    std::string xml;
    ASSERT_TRUE(analysis.TransToMemory(file, xml));
    EXPECT_NE(xml.find("<fileSize>123456789012</fileSize>"), std::string::npos) << xml;
    EXPECT_EQ(xml.rfind("<?xml", 0), 0u);
    FileListInfo back;
    back.NeedSignature = "kept";
    ASSERT_TRUE(analysis.TransToStruct(xml, back));
    EXPECT_EQ(back.fileSize, file.fileSize);
    EXPECT_EQ(back.fileName, file.fileName);
    EXPECT_EQ(back.componentID, file.componentID);
    EXPECT_EQ(back.hashAlgorithm, file.hashAlgorithm);
    EXPECT_EQ(back.hashValue, file.hashValue);
    EXPECT_EQ(back.downloadUrl, file.downloadUrl);
    EXPECT_EQ(back.versionType, file.versionType);
    EXPECT_EQ(back.NeedSignature, "") << "an empty element gives an empty field";

    PackageInfo package{"n",
                        "pn",
                        "pvc",
                        "v",
                        "vid",
                        "vt",
                        "ct",
                        "d & <x>",
                        "https://u/",
                        "r.example",
                        "full/filelist.xml",
                        "full/changelog.xml",
                        "",
                        "77",
                        "-5"};
    ASSERT_TRUE(analysis.TransToMemory(package, xml));
    PackageInfo copy;
    ASSERT_TRUE(analysis.TransToStruct(xml, copy));
    EXPECT_EQ(copy.name, package.name);
    EXPECT_EQ(copy.packageName, package.packageName);
    EXPECT_EQ(copy.packageVersionCode, package.packageVersionCode);
    EXPECT_EQ(copy.version, package.version);
    EXPECT_EQ(copy.versionID, package.versionID);
    EXPECT_EQ(copy.versionType, package.versionType);
    EXPECT_EQ(copy.createTime, package.createTime);
    EXPECT_EQ(copy.description, package.description);
    EXPECT_EQ(copy.url, package.url);
    EXPECT_EQ(copy.reserveUrl, package.reserveUrl);
    EXPECT_EQ(copy.filelistSubPath, package.filelistSubPath);
    EXPECT_EQ(copy.changelogSubPath, package.changelogSubPath);
    EXPECT_EQ(copy.downloadUrl, package.downloadUrl);
    EXPECT_EQ(copy.size, package.size);
    EXPECT_EQ(copy.componentID, package.componentID);

    // Fields without an element keep their value.
    PackageInfo partial;
    partial.name = "kept";
    ASSERT_TRUE(analysis.TransToStruct("<root><size>9</size></root>", partial));
    EXPECT_EQ(partial.name, "kept");
    EXPECT_EQ(partial.size, "9");
    EXPECT_FALSE(analysis.TransToStruct("<root>", partial));
    EXPECT_EQ(Logged("xml2 is invalid, text: <root>").size(), 1u);
}

// A wrong answer may be a whole page: the log keeps its first KiB and says how long it was.
TEST(QotaAnalysisLogTest, AnUnparsableAnswerIsLoggedByItsBeginningOnly) {
    const std::string page = "<html>" + std::string(100 * 1024, 'p');
    FileListInfo list;
    ChangeLog log;
    PackageInfo package;
    QotaAnalysis analysis;
    EXPECT_FALSE(analysis.AnalysisMemory(page, list));
    EXPECT_FALSE(analysis.AnalysisMemory(page, "en", log));
    EXPECT_FALSE(analysis.TransToStruct(page, package));
    for (const char* prefix : {"xml1 is invalid, text: <html>", "xml3 is invalid, text: <html>",
                               "xml2 is invalid, text: <html>"}) {
        auto lines = Logged(prefix);
        ASSERT_EQ(lines.size(), 1u) << prefix;
        EXPECT_LT(lines[0].size(), 1200u) << prefix;
        EXPECT_NE(lines[0].find("(" + std::to_string(page.size()) + " bytes)"), std::string::npos) << prefix;
    }
    // A short one is logged whole, as before.
    EXPECT_FALSE(analysis.TransToStruct("<root", package));
    EXPECT_EQ(Logged("xml2 is invalid, text: <root (").size(), 1u);
}
