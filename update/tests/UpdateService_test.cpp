// The query, file list and change log of a package against one update service, as the update client
// runs them in turn.
#include <gtest/gtest.h>

#include "QotaAdapter.h"
#include "QotaAnalysis.h"
#include "UpdateServiceFixture.h"

namespace update_service_test {

using namespace skyward_test;
using platform::testing::ScopedMachine;

namespace {

bool NoReplacement(const char*, char*, unsigned int) {
    return true;
}

const char* kChangeLog = "<?xml version=\"1.0\"?><root><component level=\"2\" version=\"2.0.0\"/>"
                         "<needReboot>1</needReboot>"
                         "<language name=\"en-us\"><features><f>Faster transfers</f></features></language>"
                         "</root>";

} // namespace

TEST(UpdateServiceTest, QueryThenFileListAndChangeLogOfAPackage) {
    ScopedMachine m;
    TrustTestServer(m);
    UpdateService service;
    Write(m, kQotaCfg, QotaCfg(service.Host(), kCheckPath, ""));
    QotaCfgMgrTestAccess::Reload();
    // The package's own host is down; its reserve host serves the files.
    service.Serve({{42, "/pkg/42/",
                    "<filelist><files><file><spath>update.zip</spath><size>4096</size><sha256>ABCDEF</sha256>"
                    "</file></files></filelist>",
                    kChangeLog, "http://update.localhost:9/pkg/42/", "1"}});

    QotaAdapter adapter;
    std::vector<PackageInfo> packages;
    ASSERT_EQ(adapter.CheckNewVersion({{"Mover", "Mover", "exe", "42", "100", "1.0.0"}}, {{"os", "11"}},
                                      packages, &NoReplacement),
              QOTA_HAS_NEW_VERSION);
    ASSERT_EQ(packages.size(), 1u);
    EXPECT_EQ(packages[0].packageName, "Mover");

    FileListInfo files;
    ASSERT_EQ(adapter.SyncPackageFile(packages[0], files), QOTA_NO_NEW_VERSION);
    EXPECT_EQ(files.componentID, "42");
    EXPECT_EQ(files.fileSize, 4096);
    EXPECT_EQ(files.hashValue, "ABCDEF");
    EXPECT_EQ(files.downloadUrl, "https://" + service.ReserveHost() + "/pkg/42/full/update.zip");
    EXPECT_EQ(files.NeedSignature, "1");

    std::string text;
    std::string baseUrl;
    ASSERT_EQ(adapter.SyncPackageFile(packages[0], packages[0].changelogSubPath, "SN-9", text, baseUrl),
              QOTA_NO_NEW_VERSION);
    EXPECT_EQ(service.Server().Requests().back().body, "SN-9");
    EXPECT_EQ(service.Server().Requests().back().Header("Host"), service.ReserveHost());
    ChangeLog log;
    ASSERT_TRUE(QotaAnalysis().AnalysisMemory(text, "EN-US", log));
    EXPECT_EQ(log.level, 2);
    EXPECT_TRUE(log.needReboot);
    EXPECT_EQ(log.features, std::vector<std::string>{"Faster transfers"});
}

} // namespace update_service_test
