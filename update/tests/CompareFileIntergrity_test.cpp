#include "QotaNetworkProc.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "SkywardTestSupport.h"

using namespace skyward_test;
using platform::testing::ScopedMachine;

namespace {

const std::wstring kPlugin = kProgramDir + L"\\config\\plugin.bin";

} // namespace

class CompareFileIntergrityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Write(m_, kPlugin, "plugin bytes");
        digest_ = DigestOf(kPlugin);
        ASSERT_EQ(digest_.size(), 64u);
    }
    void List(const std::vector<ListEntry>& entries) { Write(m_, kIntegrityList, IntegrityList(entries)); }
    ScopedMachine m_;
    std::string digest_;
};

TEST_F(CompareFileIntergrityTest, EntriesThatMatch) {
    struct Case {
        const char* what;
        std::vector<ListEntry> entries;
        bool expected;
    } cases[] = {
        {"exact path and digest", {{"FileAttributes", "config\\plugin.bin", digest_}}, true},
        {"path as a part, other case", {{"FileAttributes", "PLUGIN.BIN", digest_}}, true},
        {"lower-case digest", {{"FileAttributes", "config\\plugin.bin", Lower(digest_)}}, false},
        {"longer path", {{"FileAttributes", "config\\plugin.bin.old", digest_}}, false},
        {"wrong digest, then right under another name",
         {{"FileAttributes", "plugin.bin", std::string(64, 'A')}, {"Other", "plugin.bin", digest_}},
         true},
        {"no digest, then right", {{"FileAttributes", "plugin.bin", ""}, {"X", "plugin.bin", digest_}}, true},
        {"only other element names", {{"Entry", "plugin.bin", digest_}}, false},
        {"other path only", {{"FileAttributes", "config\\cacert.pem", digest_}}, false},
    };
    for (const Case& c : cases) {
        List(c.entries);
        EXPECT_EQ(CompareFileIntergrity("config\\plugin.bin"), c.expected) << c.what;
    }
    EXPECT_GE(
        Logged("Sha256 Check faild config\\plugin.bin pluginsha256:" + digest_ + " fileNodeSha256:").size(),
        1u);
    EXPECT_GE(Logged("Sha256 Check sha node null").size(), 1u);
}

TEST_F(CompareFileIntergrityTest, MissingFileOrListGivesFalse) {
    List({{"FileAttributes", "plugin.bin", digest_}});
    EXPECT_FALSE(CompareFileIntergrity("config\\absent.bin"));
    EXPECT_EQ(Logged("filePath is not exist: config\\absent.bin").size(), 1u);

    std::filesystem::remove(m_.Map(kIntegrityList));
    EXPECT_FALSE(CompareFileIntergrity("config\\plugin.bin"));
    EXPECT_EQ(Logged("CheckFileIntergrity.xml is not exist").size(), 1u);

    Write(m_, kIntegrityList, "<Check><FileAttributes Path=");
    EXPECT_FALSE(CompareFileIntergrity("config\\plugin.bin"));

    // A changed file no longer matches its listed digest.
    List({{"FileAttributes", "plugin.bin", digest_}});
    EXPECT_TRUE(CompareFileIntergrity("config\\plugin.bin"));
    Write(m_, kPlugin, "plugin bytes, changed");
    EXPECT_FALSE(CompareFileIntergrity("config\\plugin.bin"));
}

TEST_F(CompareFileIntergrityTest, CheckFileAndXmlExistBuildsBothPaths) {
    std::string folder = platform::WideToAnsi(kProgramDir);
    std::string file = folder;
    std::string list = folder;
    List({});
    EXPECT_TRUE(CheckFileAndXmlExist("config\\plugin.bin", file, list));
    EXPECT_EQ(file, folder + "\\config\\plugin.bin");
    EXPECT_EQ(list, folder + "\\config\\CheckFileIntergrity.xml");

    file = list = folder;
    EXPECT_FALSE(CheckFileAndXmlExist("config\\absent.bin", file, list));
    EXPECT_EQ(list, folder) << "the list is looked for only when the file exists";
}

TEST(ShippedIntegrityListTest, TheShippedCaBundleIsListed) {
    // The installation's own list (generated at build time) names config\cacert.pem with its digest.
    ScopedMachine m;
    EXPECT_TRUE(CompareFileIntergrity("config\\cacert.pem"));
    EXPECT_TRUE(CompareFileIntergrity("config\\qotacfg.xml"));
    EXPECT_EQ(QotaNetworkProc::GetCAPath(), platform::WideToAnsi(kCaBundle));
}
