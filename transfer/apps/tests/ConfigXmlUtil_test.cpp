#include <atomic>
#include <cstdlib>
#include <thread>

#include <gtest/gtest.h>

#include "AppsTestSupport.h"
#include "ConfigXmlUtil.h"

using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

class ConfigXmlUtilTest : public ::testing::Test {
  protected:
    void SetUp() override { platform::testing::ClearCaptured("logger"); }
    ScopedMachine m_{MachineBuilder().WithoutConfig()};
};

TEST_F(ConfigXmlUtilTest, AMissingFileGivesThreeEmptyResultsEachWithItsLine) {
    ConfigXmlUtil& util = ConfigXmlUtil::GetInstance();
    EXPECT_EQ(util.GetConfigXmlFilePath(),
              platform::WideToAnsi(apps_test::InstallDir()) + "\\config\\qr_pc_app_migration_config.xml");
    EXPECT_TRUE(util.ParseConfigXmlFile().empty());
    EXPECT_TRUE(util.ParseUrlFromXml().empty());
    EXPECT_TRUE(util.ParsePostParamFromXml().empty());
    EXPECT_TRUE(apps_test::Logged(
        L"[CARGO_LINE] ParseConfigXmlFile, load configxml file failed. (ConfigXmlUtil::ParseConfigXmlFile)",
        4));
    EXPECT_TRUE(apps_test::Logged(
        L"[CARGO_LINE] ParseUrlFromXml, load configxml file failed. (ConfigXmlUtil::ParseUrlFromXml)", 4));
    EXPECT_TRUE(apps_test::Logged(L"[CARGO_LINE] ParsePostParamFromXml, load configxml file failed. "
                                  L"(ConfigXmlUtil::ParsePostParamFromXml)",
                                  4));
}

TEST_F(ConfigXmlUtilTest, EntriesKeepTheirTextsAndOnlyExactFlagsCount) {
    apps_test::WriteAllowList(m_, R"(<?xml version="1.0" encoding="UTF-8"?>
<anything>
  <app appName="Outside" installCmd="/S"/>
  <pc_app_allow_migration_list>
    <app appName="WeChat" supportDataMigration="true" installCmd="/S"/>
    <app appName="Capital" supportDataMigration="True" installCmd="/s"/>
    <app appName="NoCmd" supportDataMigration="false"/>
    <app appName="Twice" installCmd="/first"/>
    <app appName="Twice" installCmd="/S" supportDataMigration="true"/>
    <other appName="NotAnApp"/>
    <app supportDataMigration="true"/>
    <app appName="Caf&#233; &#x4E2D;" installCmd="/S"/>
  </pc_app_allow_migration_list>
  <pc_app_allow_migration_list>
    <app appName="SecondList"/>
  </pc_app_allow_migration_list>
  <tessary_url_list>
    <url urlName="appServeraddr" urlAddr="https://apps.example/query?a=1&amp;b=2"/>
    <url urlName="appServeraddr" urlAddr="https://second.example"/>
    <url urlName="downloadaddr"/>
  </tessary_url_list>
  <url urlName="outside" urlAddr="x"/>
  <app_post_parameter value="appId=1;channel=pc"/>
</anything>)");
    auto apps = ConfigXmlUtil::GetInstance().ParseConfigXmlFile();
    ASSERT_EQ(apps.size(), 6u);

    const AppMetaData& wechat = apps.at(L"WeChat");
    EXPECT_EQ(wechat.appName, L"WeChat");
    EXPECT_EQ(wechat.supportDataMigration, L"true");
    EXPECT_EQ(wechat.installCmd, L"/S");
    EXPECT_TRUE(wechat.appIconPath.empty());
    EXPECT_TRUE(wechat.isSupportDataMigration);
    EXPECT_TRUE(wechat.isSilentInstall);
    EXPECT_FALSE(wechat.isSelected);

    EXPECT_FALSE(apps.at(L"Capital").isSupportDataMigration); // "True" is not "true"
    EXPECT_FALSE(apps.at(L"Capital").isSilentInstall);
    EXPECT_EQ(apps.at(L"NoCmd").installCmd, L"");
    EXPECT_FALSE(apps.at(L"NoCmd").isSilentInstall);
    EXPECT_EQ(apps.at(L"Twice").installCmd, L"/first"); // the first of two equal names wins
    EXPECT_FALSE(apps.at(L"Twice").isSupportDataMigration);
    EXPECT_TRUE(apps.at(L"").isSupportDataMigration); // no name: an entry under the empty name
    EXPECT_EQ(apps.count(L"Caf\u00e9 \u4e2d"), 1u);   // UTF-8 to UTF-16
    for (const wchar_t* absent : {L"Outside", L"NotAnApp", L"SecondList"})
        EXPECT_EQ(apps.count(absent), 0u) << absent;

    auto urls = ConfigXmlUtil::GetInstance().ParseUrlFromXml();
    EXPECT_EQ(urls.size(), 2u);
    EXPECT_EQ(urls.at("appServeraddr"), "https://apps.example/query?a=1&b=2");
    EXPECT_EQ(urls.at("downloadaddr"), "");
    EXPECT_EQ(urls.count("outside"), 0u);
    EXPECT_EQ(ConfigXmlUtil::GetInstance().ParsePostParamFromXml(), "appId=1;channel=pc");
}

TEST_F(ConfigXmlUtilTest, MissingListsGiveEmptyResultsWithoutALine) {
    apps_test::WriteAllowList(m_, "<root><app_post_parameter/></root>");
    EXPECT_TRUE(ConfigXmlUtil::GetInstance().ParseConfigXmlFile().empty());
    EXPECT_TRUE(ConfigXmlUtil::GetInstance().ParseUrlFromXml().empty());
    EXPECT_EQ(ConfigXmlUtil::GetInstance().ParsePostParamFromXml(), "");
    // The parser's own lines: a worker an earlier test left behind may still log into the process's
    // logger.
    for (const auto& line : platform::testing::CapturedTexts("logger"))
        EXPECT_EQ(line.find(L"(ConfigXmlUtil::"), std::wstring::npos)
            << std::string(line.begin(), line.end());

    // Not XML at all: a load failure.
    apps_test::WriteAllowList(m_, "not xml <");
    EXPECT_TRUE(ConfigXmlUtil::GetInstance().ParseConfigXmlFile().empty());
    EXPECT_TRUE(apps_test::Logged(L"ParseConfigXmlFile, load configxml file failed."));
}

TEST_F(ConfigXmlUtilTest, TheFileIsFoundBesideTheProgramThatRuns) {
    // The uninstaller in a folder of its own reads the file beside itself, not the host's.
    const std::wstring other = L"C:\\Tools\\Remover";
    apps_test::WriteAllowList(
        m_, R"(<r><pc_app_allow_migration_list><app appName="Host"/></pc_app_allow_migration_list></r>)");
    apps_test::WriteAllowList(
        m_, R"(<r><pc_app_allow_migration_list><app appName="Beside"/></pc_app_allow_migration_list></r>)",
        other);
    ASSERT_EQ(setenv("RELOCRA_PROGRAM", "C:\\Tools\\Remover\\Uninstall.exe", 1), 0);
    auto apps = ConfigXmlUtil::GetInstance().ParseConfigXmlFile();
    std::string path = ConfigXmlUtil::GetInstance().GetConfigXmlFilePath();
    unsetenv("RELOCRA_PROGRAM");
    EXPECT_EQ(path, "C:\\Tools\\Remover\\config\\qr_pc_app_migration_config.xml");
    EXPECT_EQ(apps.count(L"Beside"), 1u);
    EXPECT_EQ(apps.count(L"Host"), 0u);
}

TEST_F(ConfigXmlUtilTest, ShippedSampleListsWeChatWithItsDataAndTheServiceAddresses) {
    platform::testing::WriteBytes(
        m_.Map(apps_test::InstallDir() + L"\\config\\qr_pc_app_migration_config.xml"),
        platform::testing::ReadBytes(platform::testing::SourceDir() / "config" /
                                     "qr_pc_app_migration_config.xml"));
    auto apps = ConfigXmlUtil::GetInstance().ParseConfigXmlFile();
    ASSERT_EQ(apps.count(L"WeChat"), 1u);
    EXPECT_TRUE(apps.at(L"WeChat").isSupportDataMigration);
    EXPECT_TRUE(apps.at(L"WeChat").isSilentInstall);
    auto urls = ConfigXmlUtil::GetInstance().ParseUrlFromXml();
    EXPECT_EQ(urls.count("appServeraddr"), 1u);
    EXPECT_EQ(urls.count("downloadaddr"), 1u);
    EXPECT_FALSE(ConfigXmlUtil::GetInstance().ParsePostParamFromXml().empty());
}

// A download still asking for its addresses when the program ends (Ctrl-C while installs begin) reads
// the configuration as the process goes: the reader must still be there.
TEST_F(ConfigXmlUtilTest, AProcessEndingWhileAThreadReadsTheAddressesEndsCleanly) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            std::atomic<int> reads{0};
            std::thread([&reads] {
                for (;;) {
                    ConfigXmlUtil::GetInstance().ParseUrlFromXml();
                    ++reads;
                }
            }).detach();
            while (reads.load() < 3)
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
