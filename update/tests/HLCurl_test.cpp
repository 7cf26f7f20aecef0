#include "HLCurl.h"

#include <gtest/gtest.h>

#include "DownloadTestSupport.h"
#include "fileapi.h"
#include "handleapi.h"
#include "machine_builder.h"
#include "platform/text.h"

namespace hl_curl_test {

using namespace skyward_test;
using platform::testing::MachineBuilder;
using platform::testing::ReadBytes;
using platform::testing::ScriptedReply;
using platform::testing::TestHttpServer;

namespace {

constexpr int64_t MiB = 1024 * 1024;
constexpr int64_t GiB = 1024 * MiB;
const std::wstring kHkcuSettings = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

std::string Utf8(const std::wstring& path) {
    return platform::WideToUtf8(path);
}

std::string Url(TestHttpServer& server, const std::string& path) {
    return server.Origin("update.localhost") + path;
}

// The reply's head and half its body, then the connection's end.
size_t HalfOfReply(const std::string& body) {
    return 200 + body.size() / 2;
}

} // namespace

TEST(HLCurlResume, OffsetsCutTheTailOfAPartialFileOncePerPath) {
    struct Case {
        const char* path;
        int64_t length;
        int64_t total;
        int64_t offset;
    } cases[] = {
        {"C:\\r\\small.zip", 30 * MiB, 200 * MiB, 0},                      // no more than the smallest cut
        {"C:\\r\\mid.zip", 600 * MiB, GiB, 540 * MiB},                     // a tenth
        {"C:\\r\\large.zip", 1536 * MiB, 2 * GiB, 1536 * MiB - 100 * MiB}, // the largest cut
        {"C:\\r\\whole.zip", 3 * GiB, 3 * GiB, 3 * GiB},                   // complete: no cut
        {"C:\\r\\longer.zip", 70 * MiB, 60 * MiB, 20 * MiB},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HLCurl::ResumeOffset(c.path, c.length, c.total), c.offset) << c.path;
    // The path again: the smaller of what the table holds and the file, without a new cut.
    EXPECT_EQ(HLCurl::ResumeOffset("C:\\r\\mid.zip", 700 * MiB, GiB), 540 * MiB);
    EXPECT_EQ(HLCurl::ResumeOffset("C:\\r\\mid.zip", 100 * MiB, GiB), 100 * MiB);
}

class HLCurlTest : public ::testing::Test {
  protected:
    TestHttpServer server_;
};

TEST_F(HLCurlTest, AResumedRequestAsksForTheRestAndAnErrorPageNeverReachesTheFile) {
    // Partial files of hundreds of MiB and more than 2 GiB; the server answers every attempt with 404.
    DownloadMachine m(server_, kEveryAttemptConnects);
    server_.Script("/pkg.zip", ScriptedReply::WithStatus(404, "not here"));
    struct Case {
        const wchar_t* path;
        int64_t length;
        int64_t total;
        int64_t offset;
    } cases[] = {{L"C:\\dl\\one.zip", 600 * MiB, GiB, 540 * MiB},
                 {L"C:\\dl\\two.zip", 1536 * MiB, 2 * GiB, 1536 * MiB - 100 * MiB}};
    size_t before = 0;
    size_t runs = 0;
    for (const auto& c : cases) {
        SparseFile(m.Map(c.path), static_cast<uintmax_t>(c.length));
        HLCurl curl;
        Outcome outcome;
        ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), Utf8(c.path), c.total)), 1);
        ASSERT_TRUE(outcome.Wait());
        // Every attempt is made. On a loaded machine an attempt's handshake can outlast the connect
        // time-out and never reach the server, so the attempts are counted where the client logs them.
        EXPECT_EQ(Logged("(HLCURL) download failed and final tryCount= 30 ").size(), ++runs);
        auto requests = server_.Requests();
        ASSERT_GE(requests.size() - before, 1u);
        ASSERT_LE(requests.size() - before, 30u);
        EXPECT_EQ(requests[before].Header("Range"), "bytes=" + std::to_string(c.offset) + "-");
        EXPECT_EQ(requests[before].method, "GET");
        before = requests.size();
        EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"error"});
        EXPECT_EQ(outcome.error, CURLE_HTTP_RETURNED_ERROR);
        // The partial file keeps its length: nothing of the error page was written, nothing deleted.
        EXPECT_EQ(std::filesystem::file_size(m.Map(c.path)), static_cast<uintmax_t>(c.length));
        EXPECT_EQ(outcome.CountAfterAWhile(), 1u);
    }
}

TEST_F(HLCurlTest, ACompleteFileNeedsNoRequest) {
    DownloadMachine m(server_);
    const std::wstring path = L"C:\\dl\\complete.zip";
    SparseFile(m.Map(path), static_cast<uintmax_t>(2 * GiB + 5));
    HLCurl curl;
    Outcome outcome;
    ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), Utf8(path), 2 * GiB + 5)), 1);
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"finish"});
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(outcome.downloaded, static_cast<double>(2 * GiB + 5));
    EXPECT_TRUE(server_.Requests().empty());
    EXPECT_EQ(std::filesystem::file_size(m.Map(path)), static_cast<uintmax_t>(2 * GiB + 5));
}

TEST_F(HLCurlTest, AResetMidBodyIsResumedWithARangeWhileOnline) {
    DownloadMachine m(server_, kEveryAttemptConnects);
    const std::string body = PackageBytes(300 * 1024);
    ScriptedReply reset = ScriptedReply::Ok(body);
    reset.resetAfter = HalfOfReply(body);
    server_.ScriptOnce("/pkg.zip", reset);
    ScriptedReply ranges = ScriptedReply::Ok(body);
    ranges.ranges = true;
    server_.Script("/pkg.zip", ranges);

    HLCurl curl;
    Outcome outcome;
    ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), "C:\\dl\\reset.zip",
                                          static_cast<int64_t>(body.size()))),
              1);
    ASSERT_TRUE(outcome.Wait());
    ASSERT_EQ(outcome.outcomes, std::vector<std::string>{"finish"});
    EXPECT_TRUE(outcome.complete);
    auto requests = server_.Requests();
    // The 206 answer is judged "try again", and the next attempt finds the file complete.
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].Header("Range"), "");
    std::string range = requests[1].Header("Range");
    ASSERT_EQ(range.rfind("bytes=", 0), 0u) << range;
    EXPECT_GT(std::stoll(range.substr(6)), 0);
    EXPECT_EQ(ReadBytes(m.Map(L"C:\\dl\\reset.zip")), body);
    EXPECT_EQ(outcome.percents.back(), 100);
}

TEST_F(HLCurlTest, AResetMidBodyEndsTheRunWhenTheMachineIsOffline) {
    DownloadMachine m(server_, kEveryAttemptConnects, MachineBuilder().Online(false));
    const std::string body = PackageBytes(300 * 1024);
    ScriptedReply reset = ScriptedReply::Ok(body);
    reset.resetAfter = HalfOfReply(body);
    server_.Script("/pkg.zip", reset);
    HLCurl curl;
    Outcome outcome;
    ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), "C:\\dl\\offline.zip",
                                          static_cast<int64_t>(body.size()))),
              1);
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"error"});
    EXPECT_EQ(outcome.error, CURLE_RECV_ERROR);
    EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(HLCurlTest, AnEarlyCloseAndAnIgnoredRangeRestartFromZero) {
    DownloadMachine m(server_, kEveryAttemptConnects);
    const std::string body = PackageBytes(200 * 1024);
    ScriptedReply early = ScriptedReply::Ok(body);
    early.closeAfter = HalfOfReply(body);
    server_.ScriptOnce("/pkg.zip", early);
    // The server then ignores the Range and sends the whole file from byte 0.
    server_.Script("/pkg.zip", ScriptedReply::Ok(body));
    HLCurl curl;
    Outcome outcome;
    ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), "C:\\dl\\ignored.zip",
                                          static_cast<int64_t>(body.size()))),
              1);
    ASSERT_TRUE(outcome.Wait());
    ASSERT_EQ(outcome.outcomes, std::vector<std::string>{"finish"});
    EXPECT_TRUE(outcome.complete);
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].Header("Range"), "");
    EXPECT_EQ(requests[2].Header("Range"), "") << "the restart asks from byte 0";
    EXPECT_EQ(ReadBytes(m.Map(L"C:\\dl\\ignored.zip")), body);
    EXPECT_EQ(Logged("clean buffer content").size(), 1u);
}

TEST_F(HLCurlTest, APostResumesWithARangeHeaderAndAMarkerBodyIsAGet) {
    DownloadMachine m(server_, kEveryAttemptConnects);
    const std::string body = PackageBytes(100 * 1024);
    ScriptedReply reset = ScriptedReply::Ok(body);
    reset.resetAfter = HalfOfReply(body);
    server_.ScriptOnce("/pkg.zip", reset);
    ScriptedReply ranges = ScriptedReply::Ok(body);
    ranges.ranges = true;
    server_.Script("/pkg.zip", ranges);
    {
        HLCurl curl;
        Outcome outcome;
        auto param =
            outcome.Param(Url(server_, "/pkg.zip"), "C:\\dl\\post.zip", static_cast<int64_t>(body.size()));
        param.requestBody = "{\"rules\":{\"IMEI\":\"SN-1\"}}";
        ASSERT_EQ(curl.Download(param), 1);
        ASSERT_TRUE(outcome.Wait());
        ASSERT_EQ(outcome.outcomes, std::vector<std::string>{"finish"});
        auto requests = server_.Requests();
        ASSERT_EQ(requests.size(), 2u);
        for (const auto& r : requests) {
            EXPECT_EQ(r.method, "POST");
            EXPECT_EQ(r.body, "{\"rules\":{\"IMEI\":\"SN-1\"}}");
        }
        EXPECT_EQ(requests[0].Header("Range"), "");
        EXPECT_EQ(requests[1].Header("Range").rfind("bytes=", 0), 0u);
        EXPECT_EQ(ReadBytes(m.Map(L"C:\\dl\\post.zip")), body);
    }
    for (const char* marker : {"SQG_DATA", "involvedA"}) {
        HLCurl curl;
        Outcome outcome;
        auto param = outcome.Param(Url(server_, "/pkg.zip"), std::string("C:\\dl\\") + marker + ".zip",
                                   static_cast<int64_t>(body.size()));
        param.requestBody = marker;
        ASSERT_EQ(curl.Download(param), 1);
        ASSERT_TRUE(outcome.Wait());
        EXPECT_EQ(server_.Requests().back().method, "GET") << marker;
        EXPECT_EQ(server_.Requests().back().body, "") << marker;
    }
}

TEST_F(HLCurlTest, AStallIsTriedTenTimesMoreThenEndsWithATimeOut) {
    DownloadMachine m(server_, kEveryAttemptConnects);
    const std::string body = PackageBytes(64 * 1024);
    // The server accepts each request and then sends nothing at all.
    ScriptedReply stall = ScriptedReply::Ok(body);
    stall.stallAfter = 0;
    server_.Script("/pkg.zip", stall);
    HLCurl curl;
    Outcome outcome;
    ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), "C:\\dl\\stall.zip",
                                          static_cast<int64_t>(body.size()))),
              1);
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"error"});
    EXPECT_EQ(outcome.error, CURLE_OPERATION_TIMEDOUT);
    // Attempts are counted as connections: on a loaded machine an attempt's handshake can outlast the
    // connect bound, a time-out as well, whose request never reaches the server.
    EXPECT_TRUE(server_.WaitForConnections(11));
    EXPECT_EQ(server_.Connections(), 11u);
}

TEST_F(HLCurlTest, APausedStallEndsAtTheFirstTimeOutAndAContinueResumes) {
    DownloadMachine m(server_, kEveryAttemptConnects);
    const std::string body = PackageBytes(64 * 1024);
    ScriptedReply stall = ScriptedReply::Ok(body);
    stall.stallAfter = HalfOfReply(body);
    server_.Script("/pkg.zip", stall);
    HLCurl curl;
    EXPECT_EQ(curl.DownLoadPause(), 0) << "no transfer yet";
    Outcome outcome;
    ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), "C:\\dl\\paused.zip",
                                          static_cast<int64_t>(body.size()))),
              1);
    ASSERT_TRUE(server_.WaitForStalledReplies(1));
    EXPECT_EQ(curl.DownLoadPause(), 1);
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"error"});
    EXPECT_EQ(outcome.error, CURLE_OPERATION_TIMEDOUT);
    EXPECT_EQ(server_.Requests().size(), 1u);
    EXPECT_EQ(curl.DownLoadContinue(), 0) << "the run has ended";

    // Paused and continued, a healthy transfer completes.
    server_.Script("/pkg.zip", ScriptedReply::Ok(body));
    HLCurl other;
    Outcome done;
    ASSERT_EQ(other.Download(done.Param(Url(server_, "/pkg.zip"), "C:\\dl\\continued.zip",
                                        static_cast<int64_t>(body.size()))),
              1);
    other.DownLoadPause();
    other.DownLoadContinue();
    ASSERT_TRUE(done.Wait());
    EXPECT_EQ(done.outcomes, std::vector<std::string>{"finish"});
    EXPECT_EQ(ReadBytes(m.Map(L"C:\\dl\\continued.zip")), body);
}

TEST_F(HLCurlTest, AProxyThatCannotBeResolvedStopsTheRunAtOnce) {
    DownloadMachine m(server_, 0.01,
                      MachineBuilder()
                          .RegDword(kHkcuSettings, L"ProxyEnable", 1)
                          .RegString(kHkcuSettings, L"ProxyServer", L"proxy.nonexistent.invalid:3128"));
    HLCurl curl;
    Outcome outcome;
    ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), "C:\\dl\\proxy.zip", 1000)), 1);
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"error"});
    EXPECT_EQ(outcome.error, CURLE_COULDNT_RESOLVE_PROXY);
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HLCurlTest, CancelEndsARunningTransferOnItsThreadAndAnEndedOneOnTheCallers) {
    DownloadMachine m(server_);
    const std::string body = PackageBytes(64 * 1024);
    ScriptedReply stall = ScriptedReply::Ok(body);
    stall.stallAfter = HalfOfReply(body);
    server_.Script("/pkg.zip", stall);
    HLCurl curl;
    Outcome outcome;
    ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), "C:\\dl\\cancel.zip",
                                          static_cast<int64_t>(body.size()))),
              1);
    ASSERT_TRUE(server_.WaitForStalledReplies(1));
    curl.DownLoadCancel();
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"cancel"});
    EXPECT_NE(outcome.thread, std::this_thread::get_id());
    EXPECT_EQ(outcome.CountAfterAWhile(), 1u);

    // After the end the cancel callback runs at once, on the caller's thread.
    curl.DownLoadCancel();
    ASSERT_EQ(outcome.outcomes.size(), 2u);
    EXPECT_EQ(outcome.outcomes[1], "cancel");
    EXPECT_EQ(outcome.thread, std::this_thread::get_id());
}

TEST_F(HLCurlTest, OnlyHttpsIsDownloaded) {
    DownloadMachine m(server_, 0.01); // the waits before the refused redirect ends pass fast
    TestHttpServer plain(std::nullopt);
    plain.Script("/pkg.zip", ScriptedReply::Ok("plain"));
    HLCurl curl;
    Outcome outcome;
    std::string url = plain.Origin() + "/pkg.zip";
    EXPECT_EQ(curl.Download(outcome.Param(url, "C:\\dl\\plain.zip", 5)), 0);
    EXPECT_EQ(Logged("(HLCURL)is not https: " + url).size(), 1u);
    EXPECT_TRUE(plain.Requests().empty());
    EXPECT_TRUE(outcome.outcomes.empty());
    EXPECT_FALSE(std::filesystem::exists(m.Map(L"C:\\dl\\plain.zip")));

    // A redirect to plain HTTP is not followed either.
    server_.Script("/moved.zip", ScriptedReply::Redirect(url));
    ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/moved.zip"), "C:\\dl\\moved.zip", 5)), 1);
    ASSERT_TRUE(outcome.Wait());
    EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"error"});
    EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(HLCurlTest, AHeldPartialFileIsTriedFiveTimesReportedAndDeleted) {
    DownloadMachine m(server_);
    const std::wstring path = L"C:\\dl\\held.zip";
    SparseFile(m.Map(path), static_cast<uintmax_t>(60 * MiB));
    // Another program holds the file and shares only its deletion.
    HANDLE held = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(held, INVALID_HANDLE_VALUE);
    std::vector<std::pair<int, std::string>> reports;
    HLCurl curl;
    curl.SetReportCallback([&](int id, const char* text) {
        reports.emplace_back(id, text);
        return true;
    });
    Outcome outcome;
    std::string url = Url(server_, "/pkg.zip");
    EXPECT_EQ(curl.Download(outcome.Param(url, Utf8(path), 100 * MiB)), 0);
    CloseHandle(held);
    ASSERT_EQ(reports.size(), 5u);
    for (const auto& [id, text] : reports) {
        EXPECT_EQ(id, 601001004);
        EXPECT_EQ(text,
                  "{\"CASENAME\":\"1004\",\"FILE_SAVE_PATH\":\"C:\\\\dl\\\\held.zip\",\"DOWNLOAD_URL\":\"" +
                      url +
                      "\",\"DONE_SIZE\":\"10485760\",\"TOTAL_SIZE\":\"104857600\",\"ERROR_CODE\":\"32\"}");
    }
    EXPECT_FALSE(std::filesystem::exists(m.Map(path)));
    EXPECT_TRUE(outcome.outcomes.empty());
    EXPECT_TRUE(server_.Requests().empty());
}

TEST_F(HLCurlTest, ReportsOfAFileThatCannotBeMadeAndOfAFailedSizeQuery) {
    DownloadMachine m(server_, 1.0);
    std::vector<std::pair<int, std::string>> reports;
    HLCurl curl;
    curl.SetReportCallback([&](int id, const char* text) {
        reports.emplace_back(id, text);
        return true;
    });
    Outcome outcome;
    // A file in a folder that does not exist: opening it fails with "path not found".
    std::string url = Url(server_, "/pkg.zip");
    EXPECT_EQ(curl.Download(outcome.Param(url, "C:\\missing\\\"quoted\".zip", 100)), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 601001005);
    EXPECT_EQ(reports[0].second,
              "{\"CASENAME\":\"1005\",\"FILE_SAVE_PATH\":\"C:\\\\missing\\\\\\\"quoted\\\".zip\","
              "\"DOWNLOAD_URL\":\"" +
                  url + "\",\"DONE_SIZE\":\"0\",\"TOTAL_SIZE\":\"100\",\"ERROR_CODE\":\"3\"}");
    reports.clear();
    // No size given and the server cannot be reached: the size query fails twice.
    std::string closed = "https://update.localhost:9/pkg.zip";
    EXPECT_EQ(curl.Download(outcome.Param(closed, "C:\\dl\\nosize.zip", 0)), 0);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].first, 601001003);
    EXPECT_EQ(reports[0].second,
              "{\"CASENAME\":\"1003\",\"DOWNLOAD_URL\":\"" + closed + "\",\"ERROR_CODE\":\"7\"}");
    EXPECT_TRUE(outcome.outcomes.empty());
}

TEST_F(HLCurlTest, TheSizeComesFromTheServerOrNothingStarts) {
    DownloadMachine m(server_, 1.0);
    const std::string body = PackageBytes(10 * 1024);
    server_.Script("/sized.zip", ScriptedReply::Ok(body));
    ScriptedReply unsized = ScriptedReply::Ok(body);
    unsized.contentLength = false;
    server_.Script("/unsized.zip", unsized);
    int reports = 0;
    HLCurl curl;
    curl.SetReportCallback([&](int, const char*) { return ++reports > 0; });
    {
        Outcome outcome;
        ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/sized.zip"), "C:\\dl\\sized.zip", 0)), 1);
        ASSERT_TRUE(outcome.Wait());
        EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"finish"});
        EXPECT_EQ(outcome.total, static_cast<double>(body.size()));
        EXPECT_EQ(server_.Requests()[0].method, "GET") << "the size query asks for the head only";
        EXPECT_EQ(ReadBytes(m.Map(L"C:\\dl\\sized.zip")), body);
    }
    Outcome outcome;
    EXPECT_EQ(curl.Download(outcome.Param(Url(server_, "/unsized.zip"), "C:\\dl\\unsized.zip", 0)), 0);
    EXPECT_EQ(Logged("get download file size fail").size(), 1u);
    EXPECT_EQ(reports, 0);
    EXPECT_TRUE(outcome.outcomes.empty());
}

TEST_F(HLCurlTest, CopiesCarryTheTransferStateOnly) {
    HLCurl a;
    a.SetReportCallback([](int, const char*) { return true; });
    a.URL = "https://x/";
    a.totalSize = 42;
    HLCurl b(a);
    EXPECT_EQ(b.URL, "https://x/");
    EXPECT_EQ(b.totalSize, 42);
    EXPECT_FALSE(b.GetReportCallback());
    HLCurl c;
    c.SetReportCallback([](int, const char*) { return false; });
    c = a;
    EXPECT_TRUE(c.GetReportCallback());
    CurlCallbackParamEx state = a.GetDownCurlCallBackParam();
    state.downloadedSize = 7;
    c.SetDownCurlCallBackParam(state);
    EXPECT_EQ(c.GetDownCurlCallBackParam().downloadedSize, 7);
}

namespace {

// The drive's room for the test's writes, given back to the drive when the test ends.
class DriveRoom {
  public:
    explicit DriveRoom(unsigned long long bytes) { platform::testing::SetDriveRoom('C', bytes); }
    ~DriveRoom() { Release(); }
    void Release() { platform::testing::SetDriveRoom('C', std::nullopt); }
};

} // namespace

TEST_F(HLCurlTest, AFullDiskEndsTheRunAtOnceKeepsWhatWasWrittenAndAResumeCompletesIt) {
    DownloadMachine m(server_, 1.0);
    const std::string body = PackageBytes(300 * 1024);
    ScriptedReply ranges = ScriptedReply::Ok(body);
    ranges.ranges = true;
    server_.Script("/pkg.zip", ranges);
    // The disk fills in the middle of the body, and in its last bytes, which the C library still holds
    // when the transfer ends.
    struct Case {
        const wchar_t* path;
        size_t room;
    } cases[] = {{L"C:\\dl\\full.zip", 100 * 1024}, {L"C:\\dl\\fullatclose.zip", body.size() - 100}};
    for (const auto& c : cases) {
        size_t before = server_.Requests().size();
        {
            DriveRoom room(c.room);
            HLCurl curl;
            Outcome outcome;
            ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), Utf8(c.path),
                                                  static_cast<int64_t>(body.size()))),
                      1);
            ASSERT_TRUE(outcome.Wait());
            EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"error"}) << c.room;
            EXPECT_EQ(outcome.error, HLCurl::kDiskFull) << c.room;
            EXPECT_EQ(server_.Requests().size() - before, 1u) << "no second attempt fills the disk again";
            EXPECT_EQ(ReadBytes(m.Map(c.path)), body.substr(0, c.room));
        }
        // Room again: the next run resumes where the file ends.
        HLCurl curl;
        Outcome outcome;
        ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), Utf8(c.path),
                                              static_cast<int64_t>(body.size()))),
                  1);
        ASSERT_TRUE(outcome.Wait());
        EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"finish"}) << c.room;
        EXPECT_TRUE(outcome.complete);
        ASSERT_EQ(server_.Requests().size() - before, 2u);
        EXPECT_EQ(server_.Requests().back().Header("Range"), "bytes=" + std::to_string(c.room) + "-");
        EXPECT_EQ(ReadBytes(m.Map(c.path)), body);
    }
}

TEST_F(HLCurlTest, MoreBytesThanTheTotalEndTheRunWithoutARestart) {
    DownloadMachine m(server_, 1.0);
    const std::string body = PackageBytes(40 * 1024);
    for (bool length : {true, false}) {
        ScriptedReply longer = ScriptedReply::Ok(body);
        longer.contentLength = length;
        server_.Script("/longer.zip", longer);
        size_t before = server_.Requests().size();
        HLCurl curl;
        Outcome outcome;
        ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/longer.zip"), "C:\\dl\\longer.zip", 10 * 1024)),
                  1);
        ASSERT_TRUE(outcome.Wait());
        EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"error"}) << length;
        EXPECT_EQ(outcome.error, CURLE_FILESIZE_EXCEEDED) << length;
        EXPECT_EQ(server_.Requests().size() - before, 1u) << length;
    }
    EXPECT_TRUE(Logged("clean buffer content").empty());
}

TEST_F(HLCurlTest, APostWhoseRangeIsIgnoredRestartsFromZero) {
    DownloadMachine m(server_, 1.0);
    const std::string body = PackageBytes(100 * 1024);
    ScriptedReply early = ScriptedReply::Ok(body);
    early.closeAfter = HalfOfReply(body);
    server_.ScriptOnce("/pkg.zip", early);
    // The server then answers the resumed POST with the whole file from byte 0.
    server_.Script("/pkg.zip", ScriptedReply::Ok(body));
    HLCurl curl;
    Outcome outcome;
    auto param =
        outcome.Param(Url(server_, "/pkg.zip"), "C:\\dl\\postignored.zip", static_cast<int64_t>(body.size()));
    param.requestBody = "{\"rules\":{\"IMEI\":\"SN-1\"}}";
    ASSERT_EQ(curl.Download(param), 1);
    ASSERT_TRUE(outcome.Wait());
    ASSERT_EQ(outcome.outcomes, std::vector<std::string>{"finish"});
    EXPECT_TRUE(outcome.complete);
    auto requests = server_.Requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_NE(requests[1].Header("Range"), "bytes=0-");
    EXPECT_EQ(requests[2].Header("Range"), "bytes=0-") << "the restart asks from byte 0";
    EXPECT_EQ(ReadBytes(m.Map(L"C:\\dl\\postignored.zip")), body);
}

namespace {

// The transport's digest of a run into path, asked for with this algorithm; "" after any other outcome.
std::string RunDigest(TestHttpServer& server, const std::string& path, const std::string& body,
                      const std::string& algorithm, std::vector<std::string>* outcomes = nullptr) {
    HLCurl curl;
    Outcome outcome;
    HlCurlDownloadParam param =
        outcome.Param(Url(server, "/pkg.zip"), path, static_cast<int64_t>(body.size()));
    param.digestAlgorithm = algorithm;
    if (curl.Download(param) != 1 || !outcome.Wait())
        return "no run";
    if (outcomes)
        *outcomes = outcome.outcomes;
    return curl.fileDigest;
}

} // namespace

TEST_F(HLCurlTest, AFinishedRunOffersTheDigestOfWhatTheFileHolds) {
    DownloadMachine m(server_, 1.0);
    const std::string body = PackageBytes(300 * 1024);
    const std::string sha256 = DE::GetStringSha256Hex(body);
    ScriptedReply ranges = ScriptedReply::Ok(body);
    ranges.ranges = true;
    server_.Script("/pkg.zip", ranges);

    // Whole runs, with either algorithm, and a run without one.
    std::vector<std::string> outcomes;
    EXPECT_EQ(RunDigest(server_, "C:\\dl\\a.zip", body, "sha256", &outcomes), sha256);
    EXPECT_EQ(outcomes, std::vector<std::string>{"finish"});
    EXPECT_EQ(RunDigest(server_, "C:\\dl\\b.zip", body, "md5"), DE::GetStringMd5Hex(body));
    EXPECT_EQ(RunDigest(server_, "C:\\dl\\c.zip", body, ""), "");

    // A run that ends early offers none; the next run resumes the file it kept and reads that part
    // back, so that what the file held before the run counts as it is on the disk.
    {
        DriveRoom room(100 * 1024);
        EXPECT_EQ(RunDigest(server_, "C:\\dl\\resumed.zip", body, "sha256", &outcomes), "");
        EXPECT_EQ(outcomes, std::vector<std::string>{"error"});
    }
    size_t before = server_.Requests().size();
    EXPECT_EQ(RunDigest(server_, "C:\\dl\\resumed.zip", body, "sha256"), sha256);
    EXPECT_EQ(server_.Requests().back().Header("Range"), "bytes=102400-");
    EXPECT_EQ(server_.Requests().size() - before, 1u);

    // The same, with the kept part changed on the disk between the runs: the digest is the file's,
    // not the server's.
    {
        DriveRoom room(100 * 1024);
        RunDigest(server_, "C:\\dl\\changed.zip", body, "sha256");
    }
    std::string changed = body;
    changed.replace(10, 4, "XXXX");
    platform::testing::WriteBytes(m.Map(L"C:\\dl\\changed.zip"), changed.substr(0, 100 * 1024));
    std::string digest = RunDigest(server_, "C:\\dl\\changed.zip", body, "sha256");
    EXPECT_EQ(ReadBytes(m.Map(L"C:\\dl\\changed.zip")), changed);
    EXPECT_EQ(digest, DE::GetStringSha256Hex(changed));
    EXPECT_NE(digest, sha256);
}

TEST_F(HLCurlTest, TheDigestFollowsAResumeWithinTheRunAndARestartFromZero) {
    // At the steady pace: on the fast clock the transfer's connect bound is a tenth of a second of the
    // wall, which a TLS handshake on a loaded machine outlasts, and the run ends in an error, not a resume.
    DownloadMachine m(server_, 1.0);
    const std::string body = PackageBytes(200 * 1024);
    struct Case {
        const char* path;
        bool rangeKept; // the second attempt gets the rest, else the whole file from byte 0
    } cases[] = {{"C:\\dl\\rest.zip", true}, {"C:\\dl\\whole.zip", false}};
    for (const auto& c : cases) {
        ScriptedReply early = ScriptedReply::Ok(body);
        early.closeAfter = HalfOfReply(body);
        server_.ScriptOnce("/pkg.zip", early);
        ScriptedReply then = ScriptedReply::Ok(body);
        then.ranges = c.rangeKept;
        server_.Script("/pkg.zip", then);
        std::vector<std::string> outcomes;
        EXPECT_EQ(RunDigest(server_, c.path, body, "sha256", &outcomes), DE::GetStringSha256Hex(body))
            << c.path;
        EXPECT_EQ(outcomes, std::vector<std::string>{"finish"});
        EXPECT_EQ(ReadBytes(m.Map(platform::Utf8ToWide(c.path))), body);
    }
}

TEST_F(HLCurlTest, AResumedTransferThatCompletesTheFileEndsWithoutAPause) {
    // A simulated half second is many minutes here: a pause after the last byte would outlast the wait.
    DownloadMachine m(server_, 2000.0);
    const std::string body = PackageBytes(100 * 1024);
    ScriptedReply ranges = ScriptedReply::Ok(body);
    ranges.ranges = true;
    server_.Script("/pkg.zip", ranges);
    {
        DriveRoom room(40 * 1024);
        HLCurl curl;
        Outcome outcome;
        ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), "C:\\dl\\paused.zip",
                                              static_cast<int64_t>(body.size()))),
                  1);
        ASSERT_TRUE(outcome.Wait());
        ASSERT_EQ(outcome.error, HLCurl::kDiskFull);
    }
    HLCurl curl;
    Outcome outcome;
    ASSERT_EQ(curl.Download(outcome.Param(Url(server_, "/pkg.zip"), "C:\\dl\\paused.zip",
                                          static_cast<int64_t>(body.size()))),
              1);
    ASSERT_TRUE(outcome.Wait(std::chrono::seconds(60)));
    EXPECT_EQ(outcome.outcomes, std::vector<std::string>{"finish"});
    EXPECT_TRUE(outcome.complete);
    EXPECT_EQ(server_.Requests().back().Header("Range"), "bytes=40960-");
    EXPECT_EQ(ReadBytes(m.Map(L"C:\\dl\\paused.zip")), body);
}

} // namespace hl_curl_test
