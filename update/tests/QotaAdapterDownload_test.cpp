// The adapter's hand-over of a package download to the download manager.
#include <gtest/gtest.h>

#include "fileapi.h"
#include "handleapi.h"

#include "CryptBase.h"
#include "DownloadTestSupport.h"
#include "QotaAdapter.h"

using namespace skyward_test;
using platform::testing::ReadBytes;
using platform::testing::ScriptedReply;
using platform::testing::TestHttpServer;

namespace {

// Waits for the task's last event.
struct Ended {
    std::mutex mutex;
    std::condition_variable cv;
    bool ended = false;
    DownCBParam finish;
    DownloadTaskCallbackSet Set() {
        DownloadTaskCallbackSet set;
        set.slots[5] = [this](const DownCBParam& p) {
            std::lock_guard<std::mutex> lock(mutex);
            finish = p;
        };
        set.slots[8] = [this](const DownCBParam&) {
            std::lock_guard<std::mutex> lock(mutex);
            ended = true;
            cv.notify_all();
        };
        return set;
    }
    bool Wait() {
        std::unique_lock<std::mutex> lock(mutex);
        return cv.wait_for(lock, std::chrono::seconds(60), [&] { return ended; });
    }
};

} // namespace

TEST(QotaAdapterDownload, VersionTypeTwoPostsTheSerialAndAnEmptySerialSendsNoBody) {
    TestHttpServer server;
    DownloadMachine m(server);
    const std::string body = PackageBytes(32 * 1024);
    server.Script("/pkg/update.zip", ScriptedReply::Ok(body));
    struct Case {
        const char* id;
        const char* versionType;
        const char* sn;
        const char* method;
        const char* sent;
    } cases[] = {{"21", "2", "SN-9", "POST", "{\"rules\":{\"IMEI\":\"SN-9\"}}"},
                 {"22", "2", "", "GET", ""},
                 {"23", "1", "SN-9", "GET", ""}};
    QotaAdapter adapter;
    for (const auto& c : cases) {
        DownParam request;
        request.url = server.Origin("update.localhost") + "/pkg/update.zip";
        request.componentID = c.id;
        request.savePath = std::string("C:\\Updates\\") + c.id + ".zip";
        request.version = "2.0.0";
        request.versionID = "v2";
        request.packageName = "Mover";
        request.versionType = c.versionType;
        request.hashAlgorithm = "sha256";
        request.hashValue = DE::GetStringSha256Hex(body);
        request.fileSize = static_cast<int64_t>(body.size());
        Ended ended;
        ASSERT_EQ(adapter.BeginDownload(request, ended.Set(), c.sn, nullptr), DLT_SUCCESS) << c.id;
        ASSERT_TRUE(ended.Wait()) << c.id;
        EXPECT_TRUE(ended.finish.success) << c.id;
        EXPECT_EQ(ended.finish.taskId, c.id);
        EXPECT_EQ(ended.finish.name, "Mover");
        EXPECT_EQ(ended.finish.version, "2.0.0");
        EXPECT_EQ(ended.finish.expectedSize, static_cast<int64_t>(body.size()));
        EXPECT_EQ(server.Requests().back().method, c.method) << c.id;
        EXPECT_EQ(server.Requests().back().body, c.sent) << c.id;
        EXPECT_EQ(ReadBytes(m.Map(platform::Utf8ToWide(request.savePath))), body);
    }
    EXPECT_EQ(adapter.CancelDownload("21"), DLT_NOT_FOUND) << "a finished download is no longer running";
}

TEST(QotaAdapterDownload, TheReportCallbackReachesTheTransport) {
    TestHttpServer server;
    DownloadMachine m(server, 1.0);
    static std::vector<int> reports;
    reports.clear();
    QotaAdapter adapter;
    DownParam request;
    request.url = server.Origin("update.localhost") + "/pkg/update.zip";
    request.componentID = "24";
    request.savePath = "C:\\Updates\\24.zip";
    request.hashAlgorithm = "sha256";
    request.hashValue = DE::GetStringSha256Hex("package");
    request.fileSize = 7;
    // Another program holds the save path unshared: the transport cannot empty it.
    platform::testing::WriteBytes(m.Map(L"C:\\Updates\\24.zip"), "");
    HANDLE held = CreateFileW(L"C:\\Updates\\24.zip", GENERIC_READ, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    Ended ended;
    EXPECT_EQ(adapter.BeginDownload(request, ended.Set(), "",
                                    [](int id, const char*) {
                                        reports.push_back(id);
                                        return true;
                                    }),
              DLT_START_FAILED);
    CloseHandle(held);
    EXPECT_EQ(reports, std::vector<int>{601001005});
    EXPECT_TRUE(server.Requests().empty());
}
