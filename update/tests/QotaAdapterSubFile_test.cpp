#include "QotaAdapter.h"

#include <gtest/gtest.h>

#include "SkywardTestSupport.h"
#include "https_test_server.h"

using namespace skyward_test;
using platform::testing::ScopedMachine;
using platform::testing::ScriptedReply;
using platform::testing::TestHttpServer;

namespace {

const char* kFileList = "<list><files><file><spath>update.zip</spath><size>2048</size>"
                        "<sha256>ABCD</sha256></file></files></list>";

} // namespace

class QotaAdapterSubFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TrustTestServer(m_);
        Write(m_, kQotaCfg, QotaCfg("https://update.localhost:9", kCheckPath, ""));
        QotaCfgMgrTestAccess::Reload();
    }
    std::string Origin() const { return server_.Origin("update.localhost"); }
    std::string HostPort() const { return "update.localhost:" + std::to_string(server_.Port()); }
    PackageInfo Package(const std::string& url, const std::string& reserve = "") const {
        PackageInfo p;
        p.url = url;
        p.reserveUrl = reserve;
        p.componentID = "42";
        p.versionType = "3";
        p.filelistSubPath = "full/filelist.xml";
        p.changelogSubPath = "full/changelog.xml";
        return p;
    }
    ScopedMachine m_;
    TestHttpServer server_;
    QotaAdapter adapter_;
};

TEST_F(QotaAdapterSubFileTest, UrlRewrites) {
    struct Case {
        std::string url;
        bool rewritten;
        std::string result;
    } https[] = {
        {"http://files.example:8080/pkg/a/", true, "https://files.example/pkg/a/"},
        {"http://files.example/pkg/", true, "https://files.example/pkg/"},
        {"http://files.example", false, "http://files.example"},
        {"HTTP://files.example/pkg/", false, "HTTP://files.example/pkg/"},
        {"https://files.example:8443/pkg/", false, "https://files.example:8443/pkg/"},
        {"ftp://files.example/pkg/", false, "ftp://files.example/pkg/"},
    };
    for (Case c : https) {
        std::string url = c.url;
        EXPECT_EQ(adapter_.Trans2Https(url), c.rewritten) << c.url;
        EXPECT_EQ(url, c.result) << c.url;
    }
    struct Reserve {
        std::string url;
        std::string reserve;
        std::string result;
    } reserves[] = {
        {"https://files.example/pkg/a/", "backup.example", "https://backup.example/pkg/a/"},
        {"https://files.example:8443/pkg/", "backup.example:99", "https://backup.example:99/pkg/"},
        {"https://files.example/pkg/", "", "https://files.example/pkg/"},
        {"https://files.example", "backup.example", "https://files.example"},
        {"", "backup.example", ""},
    };
    for (const Reserve& c : reserves) {
        PackageInfo p = Package(c.url, c.reserve);
        adapter_.Trans2ReserveUrl(p);
        EXPECT_EQ(p.url, c.result) << c.url;
    }
}

TEST_F(QotaAdapterSubFileTest, RequestBodiesAndRetries) {
    server_.Script("/pkg/full/changelog.xml", ScriptedReply::Ok("<root/>"));
    std::string response;
    PackageInfo p = Package(Origin() + "/pkg/");
    EXPECT_EQ(adapter_.SyncPackageFile(p, "full/changelog.xml", "SN-1", response), QOTA_NO_NEW_VERSION);
    EXPECT_EQ(response, "<root/>");
    EXPECT_EQ(server_.Requests().back().method, "POST");
    EXPECT_EQ(server_.Requests().back().body, "SN-1");

    p.versionType = "2";
    EXPECT_EQ(adapter_.SyncPackageFile(p, "full/changelog.xml", "SN-1", response), QOTA_NO_NEW_VERSION);
    EXPECT_EQ(server_.Requests().back().body, "{\"rules\":{\"IMEI\":\"SN-1\"}}");
    EXPECT_EQ(adapter_.SyncPackageFile(p, "full/changelog.xml", "", response), QOTA_NO_NEW_VERSION);
    EXPECT_EQ(server_.Requests().back().method, "GET");
    EXPECT_EQ(adapter_.GetMachineSNJsonStr(""), "");
    // The scheme in capitals counts as HTTPS.
    PackageInfo capitals = Package("HTTPS://update.localhost:" + std::to_string(server_.Port()) + "/pkg/");
    EXPECT_EQ(adapter_.SyncPackageFile(capitals, "full/changelog.xml", "", response), QOTA_NO_NEW_VERSION);

    // Only a failed connection or a time-out is tried again, five times at most.
    size_t before = server_.Requests().size();
    EXPECT_EQ(adapter_.SyncPackageFile(p, "full/absent.xml", "", response), QOTA_OTHER_ERROR);
    EXPECT_EQ(server_.Requests().size(), before + 1);
    server_.Script("/pkg/full/empty.xml", ScriptedReply::Ok(""));
    EXPECT_EQ(adapter_.SyncPackageFile(p, "full/empty.xml", "", response), QOTA_OTHER_ERROR);
    EXPECT_EQ(server_.Requests().size(), before + 2);
    EXPECT_EQ(
        adapter_.SyncPackageFile(Package("https://update.localhost:9/pkg/"), "full/x.xml", "", response),
        QOTA_NETWORK_ERROR);
    EXPECT_EQ(Logged("SynDownLoadJson curl_easy_perform errorcode is :7").size(), 5u);
    EXPECT_EQ(adapter_.SyncPackageFile(Package("http://update.localhost/pkg/"), "full/x.xml", "", response),
              QOTA_OTHER_ERROR)
        << "the single fetch makes no rewrite";
}

TEST_F(QotaAdapterSubFileTest, TheReserveHostServesWhenTheFirstFails) {
    server_.Script("/pkg/full/filelist.xml", ScriptedReply::Ok(kFileList));
    std::string response;
    std::string baseUrl;
    // The package's own host has no server: the reserve host (the test server) answers.
    PackageInfo p = Package("http://update.localhost:9/pkg/", HostPort());
    EXPECT_EQ(adapter_.SyncPackageFile(p, "full/filelist.xml", "", response, baseUrl), QOTA_NO_NEW_VERSION);
    EXPECT_EQ(response, kFileList);
    EXPECT_EQ(baseUrl, Origin() + "/pkg/");
    EXPECT_EQ(Logged("failed to SyncPackageFile, At First time errcode: 15").size(), 1u);

    // Without a reserve host the first failure stands.
    EXPECT_EQ(adapter_.SyncPackageFile(Package("https://update.localhost:9/pkg/"), "full/filelist.xml", "",
                                       response, baseUrl),
              QOTA_NETWORK_ERROR);
    EXPECT_EQ(Logged("failed to SyncPackageFile, no reserveUrl.").size(), 1u);

    // Both fail: the second result.
    EXPECT_EQ(adapter_.SyncPackageFile(Package("https://update.localhost:9/pkg/", HostPort()),
                                       "full/absent.xml", "", response, baseUrl),
              QOTA_OTHER_ERROR);
    EXPECT_EQ(Logged("failed to SyncPackageFile, At Second time errcode: 16").size(), 1u);
}

TEST_F(QotaAdapterSubFileTest, TheFileListIsReadAndCompleted) {
    server_.Script("/a/full/filelist.xml", ScriptedReply::Ok(kFileList));
    server_.Script(
        "/b/full/filelist.xml",
        ScriptedReply::Ok("<list><files><file><spath>update.zip</spath><url>https://cdn.example/u.zip</url>"
                          "</file></files></list>"));
    server_.Script("/c/full/filelist.xml", ScriptedReply::Ok("<list><nofiles/></list>"));

    FileListInfo out;
    EXPECT_EQ(adapter_.SyncPackageFile(Package(Origin() + "/a/"), out), QOTA_NO_NEW_VERSION);
    EXPECT_EQ(out.componentID, "42");
    EXPECT_EQ(out.fileSize, 2048);
    EXPECT_EQ(out.hashAlgorithm, "sha256");
    EXPECT_EQ(out.downloadUrl, Origin() + "/a/full/update.zip");
    EXPECT_EQ(out.versionType, "3");
    EXPECT_EQ(out.NeedSignature, "1");
    EXPECT_EQ(server_.Requests().back().method, "GET") << "no serial number is sent";

    FileListInfo listed;
    EXPECT_EQ(adapter_.SyncPackageFile(Package(Origin() + "/b/"), listed), QOTA_NO_NEW_VERSION);
    EXPECT_EQ(listed.downloadUrl, "https://cdn.example/u.zip");
    EXPECT_EQ(listed.versionType, "1");
    EXPECT_EQ(listed.NeedSignature, "");

    PackageInfo given = Package(Origin() + "/b/");
    given.downloadUrl = "https://given.example/p.zip";
    FileListInfo fromPackage;
    EXPECT_EQ(adapter_.SyncPackageFile(given, fromPackage), QOTA_NO_NEW_VERSION);
    EXPECT_EQ(fromPackage.downloadUrl, "https://given.example/p.zip");
    EXPECT_EQ(fromPackage.versionType, "1");

    FileListInfo broken;
    EXPECT_EQ(adapter_.SyncPackageFile(Package(Origin() + "/c/"), broken), QOTA_FILELIST_INVALID);
    FileListInfo missing;
    EXPECT_EQ(adapter_.SyncPackageFile(Package(Origin() + "/d/"), missing), QOTA_OTHER_ERROR);
}
