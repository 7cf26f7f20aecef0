#include "QotaApi.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include <gtest/gtest.h>

#include "CryptBase.h"
#include "DownloadTestSupport.h"
#include "QotaHostEvents.h"
#include "QotaTypes.h"
#include "UpdateServiceFixture.h"

using namespace skyward_test;
using platform::testing::ReadBytes;
using platform::testing::ScriptedReply;

extern "C" int QotaLayoutCheckedFromC(void);

namespace {

const char* kChangeLog =
    "<?xml version=\"1.0\"?><root><component level=\"3\" version=\"2.0.0\"/>"
    "<needReboot>1</needReboot><forceUpdate>1</forceUpdate>"
    "<language name=\"en-us\"><features><f type=\"content\">Faster</f>"
    "<f type=\"content\">Smaller</f></features></language>"
    "<language name=\"de-de\"><features><f type=\"content\">Schneller</f></features></language>"
    "</root>";

std::string FileList(const std::string& body, const std::string& url = "") {
    std::string xml = "<filelist><files><file><spath>update.zip</spath><size>" + std::to_string(body.size()) +
                      "</size><sha256>" + DE::GetStringSha256Hex(body) + "</sha256>";
    if (!url.empty())
        xml += "<url>" + url + "</url>";
    return xml + "</file></files></filelist>";
}

bool KeepHost(const char*, char*, unsigned int) {
    return true;
}

QotaQueryInfoC Info(const char* name, const char* id) {
    return QotaQueryInfoC{48, name, "exe", id, "100", "1.0.0"};
}

// The host's download events, gathered by plain C callbacks.
struct HostEvents {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<int> events;
    int64_t downloadedSize = -1;
    bool success = false;
    std::string taskId;
    std::string name;
};
HostEvents* g_events = nullptr;

void OnEvent(const QrDownCBParam* p) {
    std::lock_guard<std::mutex> lock(g_events->mutex);
    g_events->events.push_back(p->event);
    if (p->event == 5) {
        g_events->success = p->success != 0;
        g_events->downloadedSize = p->downloadedSize;
        g_events->taskId = p->taskId;
        g_events->name = p->name;
    }
    g_events->changed.notify_all();
}

} // namespace

class QotaApiTest : public ::testing::Test {
  protected:
    void SetUp() override {
        TrustTestServer(machine_);
        Write(machine_, kQotaCfg, QotaCfg(service_.Host(), kCheckPath, ""));
        QotaCfgMgrTestAccess::Reload();
        ASSERT_EQ(QotaCreateContext(&context_, &KeepHost, "SN-1", 0, nullptr), 0);
    }
    void TearDown() override { EXPECT_EQ(QotaReleaseContext(context_), 0); }
    // Registers the components and runs the query.
    int Query(std::vector<QotaQueryInfoC> infos) {
        QotaRuleC rules[] = {{"os", "11"}};
        EXPECT_EQ(QotaAddQueryInfo(context_, infos.data(), static_cast<unsigned>(infos.size()), rules, 1), 0);
        return QotaQueryFromQotaServer(context_);
    }

    platform::testing::ScopedMachine machine_;
    UpdateService service_;
    CQotaQuery* context_ = nullptr;
};

TEST(QotaApiLayout, TheRecordsAreTheHostsInC) {
    EXPECT_EQ(QotaLayoutCheckedFromC(), 120);
}

TEST_F(QotaApiTest, AddQueryInfoChecksTheFirstSizeAndEveryField) {
    service_.Serve({});
    QotaRuleC rules[] = {{"os", "11"}, {"model", "X"}};
    QotaQueryInfoC wrongFirst[] = {Info("A", "1")};
    wrongFirst[0].cbSize = 47;
    EXPECT_EQ(QotaAddQueryInfo(context_, wrongFirst, 1, rules, 2), -5);
    // Only the first record's size is read.
    QotaQueryInfoC laterWrong[] = {Info("A", "1"), Info("B", "2")};
    laterWrong[1].cbSize = 47;
    EXPECT_EQ(QotaAddQueryInfo(context_, laterWrong, 2, rules, 0), 0);
    // A null field stops at that record; the ones before stay and no rule is added.
    QotaQueryInfoC nullField[] = {Info("C", "3"), Info("D", "4")};
    nullField[1].packageType = nullptr;
    EXPECT_EQ(QotaAddQueryInfo(context_, nullField, 2, rules, 2), -2);
    EXPECT_EQ(QotaAddQueryInfo(context_, nullField, 1, nullptr, 0), -2) << "no rules pointer, even for none";
    EXPECT_EQ(QotaAddQueryInfo(context_, nullptr, 0, rules, 0), -2);
    QotaRuleC nullRule[] = {{"os", "11"}, {"k", nullptr}};
    EXPECT_EQ(QotaAddQueryInfo(context_, laterWrong, 0, nullRule, 2), -2);
    EXPECT_EQ(QotaAddQueryInfo(nullptr, laterWrong, 1, rules, 1), -2);

    EXPECT_EQ(QotaQueryFromQotaServer(context_), 0);
    auto sent = nlohmann::json::parse(service_.Server().Requests().back().body);
    std::vector<std::string> names;
    for (const auto& c : sent["components"])
        names.push_back(c["AppName"].get<std::string>() + "=" + c["PackageName"].get<std::string>());
    EXPECT_EQ(names, (std::vector<std::string>{"A=A", "B=B", "C=C"}));
    EXPECT_EQ(sent["rules"], (nlohmann::json{{"os", "11"}}));

    EXPECT_EQ(QotaClearQueryInfo(context_), 0);
    EXPECT_EQ(QotaQueryFromQotaServer(context_), 0);
    EXPECT_EQ(service_.Server().Requests().size(), 1u) << "nothing registered, nothing asked";
}

TEST_F(QotaApiTest, PackageFactsFillTheCallersArray) {
    service_.Serve({{42, "/pkg/42/", FileList("x"), kChangeLog, "", "1"},
                    {43, "/pkg/43/", FileList("y"), kChangeLog, "", "1"}});
    ASSERT_EQ(Query({Info("Mover", "42"), Info("Helper", "43")}), 1);
    int count = 0;
    ASSERT_EQ(QotaGetPakCount(context_, &count), 0);
    ASSERT_EQ(count, 2);
    EXPECT_EQ(QotaGetPakCount(context_, nullptr), -2);

    QotaPakInfoC infos[3];
    std::memset(infos, 0xAB, sizeof(infos));
    int written = 7;
    EXPECT_EQ(QotaGetPakInfo(context_, infos, 1, &written), -1);
    EXPECT_EQ(written, 7);
    EXPECT_EQ(QotaGetPakInfo(context_, nullptr, 3, &written), -2);
    ASSERT_EQ(QotaGetPakInfo(context_, infos, 3, &written), 0);
    EXPECT_EQ(written, 2);
    EXPECT_STREQ(infos[0].name, "package 42");
    EXPECT_STREQ(infos[0].packageName, "Mover");
    EXPECT_STREQ(infos[0].packageVersionCode, "100");
    EXPECT_STREQ(infos[0].version, "2.0.0");
    EXPECT_STREQ(infos[0].versionID, "v42");
    EXPECT_STREQ(infos[0].versionType, "1");
    EXPECT_STREQ(infos[0].componentID, "42");
    EXPECT_EQ(infos[0].size, 4096);
    EXPECT_STREQ(infos[1].packageName, "Helper");
    unsigned char untouched[sizeof(QotaPakInfoC)];
    std::memset(untouched, 0xAB, sizeof(untouched));
    EXPECT_EQ(std::memcmp(&infos[2], untouched, sizeof(untouched)), 0) << "the spare record stays as it was";
    ASSERT_EQ(QotaGetPakInfo(context_, infos, 2, &written), 0);
}

TEST_F(QotaApiTest, ChangeLogRecordsAreTheHostsAndCachedPerComponent) {
    const char* noPaths = "<?xml version=\"1.0\"?><root><component level=\"1\" version=\"3.0\"/></root>";
    service_.Serve({{42, "/pkg/42/", FileList("x"), kChangeLog, "", "1"},
                    {44, "/pkg/44/", FileList("x"), noPaths, "", "1"}});
    ASSERT_EQ(Query({Info("Mover", "42"), Info("Other", "44")}), 1);

    QotaChangelogC* log = nullptr;
    EXPECT_EQ(QotaGetChangelog(context_, "99", "en-us", &log), -3);
    EXPECT_EQ(log, nullptr);
    EXPECT_EQ(QotaGetChangelog(context_, nullptr, "en-us", &log), -2);
    ASSERT_EQ(QotaGetChangelog(context_, "42", "en-us", &log), 0);
    ASSERT_NE(log, nullptr);
    EXPECT_EQ(log->level, 3);
    EXPECT_EQ(log->needReboot, 1);
    EXPECT_EQ(log->forceUpdate, 1);
    EXPECT_EQ(log->canIdleUpdate, 0);
    EXPECT_STREQ(log->version, "2.0.0");
    EXPECT_STREQ(log->reservedText, "");
    ASSERT_EQ(log->features.count, 2u);
    EXPECT_STREQ(log->features.items[0], "Faster");
    EXPECT_STREQ(log->features.items[1], "Smaller");
    ASSERT_EQ(log->featureTypes.count, 2u);
    EXPECT_STREQ(log->featureTypes.items[0], "content");
    EXPECT_EQ(log->paths.items, nullptr);
    EXPECT_EQ(log->paths.count, 0u);
    size_t asked = service_.Server().Requests().size();

    // Another language: the cached record of the component, until the next query.
    QotaChangelogC* again = nullptr;
    ASSERT_EQ(QotaGetChangelog(context_, "42", "de-de", &again), 0);
    ASSERT_EQ(again->features.count, 2u);
    EXPECT_STREQ(again->features.items[0], "Faster");
    EXPECT_EQ(service_.Server().Requests().size(), asked);
    EXPECT_EQ(QotaChangelogFree(context_, again), 0);
    EXPECT_EQ(QotaChangelogFree(context_, log), 0);
    EXPECT_EQ(QotaChangelogFree(context_, nullptr), -2);

    QotaChangelogC* empty = nullptr;
    ASSERT_EQ(QotaGetChangelog(context_, "44", "en-us", &empty), 0);
    EXPECT_EQ(empty->features.items, nullptr);
    EXPECT_EQ(empty->features.count, 0u);
    EXPECT_EQ(empty->featureTypes.items, nullptr);
    EXPECT_EQ(QotaChangelogFree(context_, empty), 0);

    ASSERT_EQ(QotaQueryFromQotaServer(context_), 1);
    ASSERT_EQ(QotaGetChangelog(context_, "42", "de-de", &log), 0);
    ASSERT_EQ(log->features.count, 1u);
    EXPECT_STREQ(log->features.items[0], "Schneller");
    EXPECT_EQ(QotaChangelogFree(context_, log), 0);

    // A change log that cannot be fetched: the fetch's code, nothing allocated.
    service_.Server().Script("/pkg/44/full/changelog.xml", ScriptedReply::WithStatus(404));
    ASSERT_EQ(QotaQueryFromQotaServer(context_), 1);
    log = nullptr;
    EXPECT_EQ(QotaGetChangelog(context_, "44", "en-us", &log), QOTA_OTHER_ERROR);
    EXPECT_EQ(log, nullptr);
}

TEST_F(QotaApiTest, NullArgumentsAndUnknownComponents) {
    service_.Serve({});
    EXPECT_EQ(QotaReleaseContext(nullptr), 0);
    CQotaQuery* other = nullptr;
    EXPECT_EQ(QotaCreateContext(&other, nullptr, nullptr, 0, nullptr), -2);
    EXPECT_EQ(QotaCreateContext(nullptr, nullptr, "", 0, nullptr), -2);
    QotaDownloadRequestC request{0, "42", "C:\\Updates\\42.zip"};
    QotaDownloadCallbacksC callbacks{};
    EXPECT_EQ(QotaDownloadPacks(context_, &request, &callbacks), -3);
    EXPECT_EQ(QotaDownloadPacks(context_, nullptr, &callbacks), -2);
    EXPECT_EQ(QotaDownloadPacks(context_, &request, nullptr), -2);
    request.savePath = nullptr;
    EXPECT_EQ(QotaDownloadPacks(context_, &request, &callbacks), -2);
    EXPECT_EQ(QotaCancelDownload(context_, nullptr), -2);
    EXPECT_EQ(QotaCancelDownload(context_, "42"), DLT_NOT_FOUND);
    EXPECT_EQ(QotaQueryFromQotaServer(nullptr), -2);
    EXPECT_EQ(QotaClearQueryInfo(nullptr), -2);
}

TEST(QotaApiEvents, TheHostsRecordTruncatesSizesAndPointsIntoTheEvent) {
    DownCBParam record;
    record.taskId = "42";
    record.name = "Mover";
    record.downloadedSize = 1048575.9;
    record.totalSize = 2097151.99;
    record.expectedSize = 2097152;
    record.percent = 50;
    record.event = 4;
    record.status = 1;
    record.resultCode = 13;
    record.errorText = "text";
    QrDownCBParam host = QotaHostDownloadEvent(record);
    EXPECT_EQ(host.downloadedSize, 1048575);
    EXPECT_EQ(host.totalSize, 2097151);
    EXPECT_EQ(host.expectedSize, 2097152);
    EXPECT_EQ(host.reserved, 0u);
    EXPECT_EQ(host.taskId, record.taskId.c_str());
    EXPECT_STREQ(host.name, "Mover");
    EXPECT_EQ(host.percent, 50);
    EXPECT_EQ(host.event, 4);
    EXPECT_EQ(host.status, 1);
    EXPECT_EQ(host.errorCode, 0);
    EXPECT_STREQ(host.errorText, "text");
}

TEST_F(QotaApiTest, AWholeRunThroughTheCFunctions) {
    platform::clock::SetScale(0.01);
    const std::string body = PackageBytes(256 * 1024);
    std::string tampered = body;
    tampered[5] ^= 0x20;
    // Package 42's file list names no download URL: its url plus "full/update.zip" is fetched.
    service_.Serve(
        {{42, "/pkg/42/", FileList(body), kChangeLog, "", "1"},
         {45, "/pkg/45/", FileList(body, service_.Host() + "/files/45.bin"), kChangeLog, "", "1"}});
    service_.Server().Script("/pkg/42/full/update.zip", ScriptedReply::Ok(body));
    service_.Server().Script("/files/45.bin", ScriptedReply::Ok(tampered));
    ASSERT_EQ(Query({Info("Mover", "42"), Info("Other", "45")}), 1);

    int count = 0;
    ASSERT_EQ(QotaGetPakCount(context_, &count), 0);
    std::vector<QotaPakInfoC> infos(static_cast<size_t>(count));
    ASSERT_EQ(QotaGetPakInfo(context_, infos.data(), static_cast<unsigned>(count), &count), 0);
    QotaChangelogC* log = nullptr;
    ASSERT_EQ(QotaGetChangelog(context_, infos[0].componentID, "en-us", &log), 0);
    EXPECT_EQ(log->features.count, 2u);
    QotaChangelogFree(context_, log);

    HostEvents events;
    g_events = &events;
    QotaDownloadCallbacksC callbacks{};
    for (int n : {0, 3, 5, 6, 7, 8})
        callbacks.callbacks[n] = &OnEvent;
    // No progress callback: the progress events are not reported.
    QotaDownloadRequestC request{0, "42", "C:\\Updates\\42\\update.zip"};
    ASSERT_EQ(QotaDownloadPacks(context_, &request, &callbacks), 0);
    {
        std::unique_lock<std::mutex> lock(events.mutex);
        ASSERT_TRUE(events.changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return !events.events.empty() && events.events.back() == 8;
        }));
        EXPECT_EQ(events.events, (std::vector<int>{5, 8}));
        EXPECT_TRUE(events.success);
        EXPECT_EQ(events.downloadedSize, static_cast<int64_t>(body.size()));
        EXPECT_EQ(events.taskId, "42");
        EXPECT_EQ(events.name, "Mover");
        events.events.clear();
    }
    EXPECT_EQ(ReadBytes(machine_.Map(L"C:\\Updates\\42\\update.zip")), body);
    EXPECT_EQ(service_.Server().Requests().back().path, "/pkg/42/full/update.zip");

    // The file list's own URL, and a package that differs from its digest.
    request = {0, "45", "C:\\Updates\\45\\update.zip"};
    ASSERT_EQ(QotaDownloadPacks(context_, &request, &callbacks), 0);
    {
        std::unique_lock<std::mutex> lock(events.mutex);
        ASSERT_TRUE(events.changed.wait_for(lock, std::chrono::seconds(60), [&] {
            return !events.events.empty() && events.events.back() == 8;
        }));
        EXPECT_EQ(events.events, (std::vector<int>{5, 8}));
        EXPECT_FALSE(events.success);
    }
    EXPECT_FALSE(std::filesystem::exists(machine_.Map(L"C:\\Updates\\45\\update.zip")));
    EXPECT_EQ(service_.Server().Requests().back().path, "/files/45.bin");
    g_events = nullptr;
    platform::clock::SetScale(1.0);
}

namespace {

// Two hosts' callbacks: plain C functions, each gathering into a set of its own.
HostEvents* g_first = nullptr;
HostEvents* g_second = nullptr;

void Gather(HostEvents* events, const QrDownCBParam* p) {
    std::lock_guard<std::mutex> lock(events->mutex);
    events->events.push_back(p->event);
    events->changed.notify_all();
}
void OnFirst(const QrDownCBParam* p) {
    Gather(g_first, p);
}
void OnSecond(const QrDownCBParam* p) {
    Gather(g_second, p);
}

bool WaitForEnd(HostEvents& events) {
    std::unique_lock<std::mutex> lock(events.mutex);
    return events.changed.wait_for(lock, std::chrono::seconds(60),
                                   [&] { return !events.events.empty() && events.events.back() == 8; });
}

} // namespace

// A second request for a component that is still downloading joins its task: it hears the start
// (event 0) first and then the task's events up to its end, as the first caller does; nothing more is
// fetched.
TEST_F(QotaApiTest, ASecondRequestWhileTheFirstDownloadsHearsTheTaskToItsEnd) {
    const std::string body = PackageBytes(64 * 1024);
    service_.Serve({{42, "/pkg/42/", FileList(body), kChangeLog, "", "1"}});
    ScriptedReply stall = ScriptedReply::Ok(body);
    stall.stallAfter = 200 + body.size() / 2;
    service_.Server().Script("/pkg/42/full/update.zip", stall);
    ASSERT_EQ(Query({Info("Mover", "42")}), 1);

    HostEvents first, second;
    g_first = &first;
    g_second = &second;
    QotaDownloadCallbacksC firstCallbacks{}, secondCallbacks{};
    for (size_t n = 0; n < 9; ++n) {
        firstCallbacks.callbacks[n] = &OnFirst;
        secondCallbacks.callbacks[n] = &OnSecond;
    }
    QotaDownloadRequestC request{0, "42", "C:\\Updates\\42\\update.zip"};
    ASSERT_EQ(QotaDownloadPacks(context_, &request, &firstCallbacks), 0);
    ASSERT_TRUE(service_.Server().WaitForStalledReplies(1));
    const size_t fetched = service_.Server().Requests().size();
    QotaDownloadRequestC again{0, "42", "C:\\Updates\\other\\update.zip"};
    ASSERT_EQ(QotaDownloadPacks(context_, &again, &secondCallbacks), 0);
    EXPECT_EQ(QotaCancelDownload(context_, "42"), 0);

    ASSERT_TRUE(WaitForEnd(first));
    ASSERT_TRUE(WaitForEnd(second)) << "the second caller heard no end";
    {
        std::lock_guard<std::mutex> lock(second.mutex);
        ASSERT_FALSE(second.events.empty());
        EXPECT_EQ(second.events.front(), 0);
        EXPECT_EQ(std::count(second.events.begin(), second.events.end(), 8), 1);
        EXPECT_NE(std::find(second.events.begin(), second.events.end(), 7), second.events.end());
    }
    {
        std::lock_guard<std::mutex> lock(first.mutex);
        EXPECT_EQ(std::count(first.events.begin(), first.events.end(), 8), 1);
        EXPECT_NE(std::find(first.events.begin(), first.events.end(), 7), first.events.end());
    }
    EXPECT_EQ(service_.Server().Requests().size(), fetched) << "the second request fetched again";
    g_first = g_second = nullptr;
}
