#include "QotaCfgMgr.h"

#include <gtest/gtest.h>

#include "SkywardTestSupport.h"
#include "winerror.h"

using namespace skyward_test;
using platform::testing::ScopedMachine;

TEST(QotaCfgMgrTest, ReadsTheLibrarysOwnConfiguration) {
    ScopedMachine m;
    struct Case {
        std::string nums;
        int expected;
    } cases[] = {{"25", 25}, {"letters", 0}, {"", 0}, {"  7 components", 7}, {"-3", -3}};
    for (const Case& c : cases) {
        std::string xml = "<Any><QOTAZocenterHostURL>https://h.example</QOTAZocenterHostURL>"
                          "<QOTACheckURL>/check</QOTACheckURL><QueryNums>" +
                          c.nums + "</QueryNums></Any>";
        Write(m, kQotaCfg, xml);
        QotaCfgMgr config = QotaCfgMgrTestAccess::Read();
        EXPECT_EQ(config.GetHostUrl(), "https://h.example") << c.nums;
        EXPECT_EQ(config.GetCheckUrl(), "/check") << c.nums;
        EXPECT_EQ(config.GetQueryNums(), c.expected) << c.nums;
    }
}

TEST(QotaCfgMgrTest, MissingPiecesKeepTheDefaults) {
    ScopedMachine m;
    // The shipped sample is what an installation reads.
    QotaCfgMgr shipped = QotaCfgMgrTestAccess::Read();
    EXPECT_FALSE(shipped.GetHostUrl().empty());
    EXPECT_FALSE(shipped.GetCheckUrl().empty());

    Write(m, kQotaCfg, QotaCfg("https://h.example", "", ""));
    QotaCfgMgr noCheck = QotaCfgMgrTestAccess::Read();
    EXPECT_EQ(noCheck.GetHostUrl(), "https://h.example");
    EXPECT_EQ(noCheck.GetCheckUrl(), "");
    EXPECT_EQ(noCheck.GetQueryNums(), 0);

    Write(m, kQotaCfg, "<Broken><QOTACheckURL>");
    QotaCfgMgr broken = QotaCfgMgrTestAccess::Read();
    EXPECT_EQ(broken.GetCheckUrl(), "");
    EXPECT_EQ(Logged("load xml file failed").size(), 1u);

    std::filesystem::remove(m.Map(kQotaCfg));
    QotaCfgMgr missing = QotaCfgMgrTestAccess::Read();
    EXPECT_EQ(missing.GetHostUrl(), "");
    EXPECT_EQ(missing.GetCheckUrl(), "");
    EXPECT_EQ(missing.GetQueryNums(), 0);
    EXPECT_EQ(Logged("the file is not exist: " + platform::WideToAnsi(kQotaCfg)).size(), 1u);
}

TEST(QotaCfgMgrTest, ALibraryUnderAnotherNameKeepsTheDefaults) {
    ScopedMachine m;
    Write(m, kQotaCfg, QotaCfg("https://h.example", "/check", "25"));
    // The library's own name finds no module, as when the file was renamed.
    platform::testing::FailNext("GetModuleHandleW", ERROR_MOD_NOT_FOUND);
    QotaCfgMgr renamed = QotaCfgMgrTestAccess::Read();
    EXPECT_EQ(renamed.GetHostUrl(), "");
    EXPECT_EQ(renamed.GetCheckUrl(), "");
    EXPECT_EQ(renamed.GetQueryNums(), 0);
    EXPECT_EQ(Logged("failed to get module path, errcode: 126").size(), 1u);
    EXPECT_EQ(QotaCfgMgrTestAccess::Read().GetQueryNums(), 25);
}
