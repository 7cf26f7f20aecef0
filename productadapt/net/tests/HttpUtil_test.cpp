#include "HttpUtil.h"

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "NetTestSupport.h"
#include "platform/clock.h"
#include "test_tls.h"
#include "windows.h"
#include "child_process.h"

using namespace net_test;
using platform::testing::MachineBuilder;
using platform::testing::ReadBytes;
using platform::testing::RecordedRequest;
using platform::testing::ScopedMachine;
using platform::testing::ScriptedReply;
using platform::testing::TestConnectProxy;
using platform::testing::TestHttpServer;
using platform::testing::WriteBytes;

namespace {

const std::wstring kHkcuSettings = L"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

struct Answer {
    int result;
    std::string body;
    std::string headers;
};

// Each request kind with an empty header list, as one callable: (url, body) -> answer.
enum class Kind { Post, PostDo, Form, FileForm, Get, Put, PostHttp };

Answer Send(Kind kind, const std::string& url, const std::string& body = "",
            const std::vector<std::string>& headers = {}) {
    Answer a{};
    std::map<std::string, std::string> form;
    switch (kind) {
    case Kind::Post:
        a.result = HttpUtil::RequestHttpsPost(url, body, headers, a.body, a.headers);
        break;
    case Kind::PostDo:
        a.result = HttpUtil::RequestHttpsPostDo(url, body, headers, a.body, a.headers, 10, 12);
        break;
    case Kind::Form:
        a.result = HttpUtil::RequestHttpsPostDo(url, form, headers, a.body, a.headers);
        break;
    case Kind::FileForm:
        a.result = HttpUtil::RequestHttpsPostFileDo(url, "", headers, form, a.body, a.headers);
        break;
    case Kind::Get:
        a.result = HttpUtil::RequestHttpsGetDo(url, headers, a.body, a.headers);
        break;
    case Kind::Put:
        a.result = HttpUtil::RequestHttpsPutDo(url, body, headers, a.body, a.headers, 10, 12, "PUT");
        break;
    case Kind::PostHttp:
        a.result = HttpUtil::PostHttpRequest(url, body, headers, a.body, a.headers);
        break;
    }
    return a;
}

const Kind kAllKinds[] = {Kind::Post, Kind::PostDo, Kind::Form,    Kind::FileForm,
                          Kind::Get,  Kind::Put,    Kind::PostHttp};

const std::string kDownload = "C:\\Users\\Public\\Documents\\file.bin";

class HttpUtilTest : public ::testing::Test {
  protected:
    std::string Url(const std::string& path, const std::string& host = "update.localhost") const {
        return server_.Origin(host) + path;
    }
    TestHttpServer server_;
};
FIXTURE_IN_A_PROCESS_OF_ITS_OWN(HttpUtilTest);

} // namespace

TEST_F(HttpUtilTest, StatusesBodiesAndTransportFailures) {
    ScopedMachine m(ProductMachine());
    server_.Script("/ok", ScriptedReply::Ok("hello", {{"X-Reply", "1"}}));
    server_.Script("/missing", ScriptedReply::WithStatus(404, "no such page"));
    Answer ok = Send(Kind::Get, Url("/ok"), "", {"X-First: 1", "X-Second: 2"});
    EXPECT_EQ(ok.result, 0);
    EXPECT_EQ(ok.body, "hello");
    EXPECT_EQ(ok.headers.rfind("HTTP/1.1 200", 0), 0u) << ok.headers;
    EXPECT_NE(ok.headers.find("X-Reply: 1"), std::string::npos);
    RecordedRequest sent = server_.Requests().back();
    EXPECT_EQ(sent.Header("X-First"), "1");
    EXPECT_EQ(sent.Header("X-Second"), "2");

    // Answers are appended to what the strings held.
    Answer missing{};
    missing.body = "before:";
    missing.result = HttpUtil::RequestHttpsGetDo(Url("/missing"), {}, missing.body, missing.headers);
    EXPECT_EQ(missing.result, 404);
    EXPECT_EQ(missing.body, "before:no such page");
    EXPECT_EQ(Send(Kind::Post, "https://localhost:9/").result, CURLE_COULDNT_CONNECT);
}

TEST_F(HttpUtilTest, RedirectsAndPlainHttp) {
    ScopedMachine m(ProductMachine());
    TestHttpServer plain(std::nullopt);
    plain.Script("/ok", ScriptedReply::Ok("plain"));
    server_.Script("/ok", ScriptedReply::Ok("landed"));
    server_.Script("/once", ScriptedReply::Redirect(Url("/ok")));
    server_.Script("/twice", ScriptedReply::Redirect(Url("/once")));
    server_.Script("/toplain", ScriptedReply::Redirect(plain.Origin() + "/ok"));
    for (Kind kind : {Kind::Post, Kind::Get, Kind::PostHttp}) {
        Answer once = Send(kind, Url("/once"), "x");
        EXPECT_EQ(once.result, 0);
        EXPECT_EQ(once.body, "landed");
        EXPECT_EQ(Send(kind, Url("/twice"), "x").result, CURLE_TOO_MANY_REDIRECTS);
        EXPECT_EQ(Send(kind, Url("/toplain"), "x").result, CURLE_UNSUPPORTED_PROTOCOL);
    }
    // The form follows none: the redirect's status comes back.
    EXPECT_EQ(Send(Kind::Form, Url("/once")).result, 302);
    EXPECT_EQ(HttpUtil::SynDownloadFile(Url("/once"), kDownload), 302);
    EXPECT_FALSE(std::filesystem::exists(m.Map(platform::Utf8ToWide(kDownload))));
    for (Kind kind : kAllKinds)
        EXPECT_EQ(Send(kind, plain.Origin() + "/ok").result, CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_EQ(HttpUtil::SynDownloadFile(plain.Origin() + "/ok", kDownload), CURLE_UNSUPPORTED_PROTOCOL);
    EXPECT_TRUE(plain.Requests().empty());
}

TEST_F(HttpUtilTest, MethodsAndBodies) {
    ScopedMachine m(ProductMachine());
    server_.Script("/echo", ScriptedReply::Ok("done"));
    struct Case {
        Kind kind;
        std::string body;
        std::string method;
    } cases[] = {
        {Kind::PostHttp, "", "GET"}, {Kind::PostHttp, "a=1", "POST"}, {Kind::PostDo, "", "POST"},
        {Kind::Post, "", "POST"},    {Kind::Post, "b=2", "POST"},     {Kind::Put, "c=3", "PUT"},
        {Kind::Get, "", "GET"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(Send(c.kind, Url("/echo"), c.body).result, 0);
        RecordedRequest r = server_.Requests().back();
        EXPECT_EQ(r.method, c.method) << c.body;
        EXPECT_EQ(r.body, c.body);
    }
}

TEST_F(HttpUtilTest, FormPartsInOrder) {
    ScopedMachine m(ProductMachine());
    server_.Script("/form", ScriptedReply::Ok("ok"));
    WriteBytes(m.Map(L"C:\\Data\\pic.png"), "PNGDATA");
    std::string response, headers;
    std::map<std::string, std::string> form = {{"zeta", "last"}, {"alpha", "first"}};
    ASSERT_EQ(
        HttpUtil::RequestHttpsPostFileDo(Url("/form"), "C:\\Data\\pic.png", {}, form, response, headers), 0);
    std::string body = server_.Requests().back().body;
    size_t alpha = body.find("name=\"alpha\"");
    size_t zeta = body.find("name=\"zeta\"");
    size_t image = body.find("name=\"BigImage\"; filename=\"pic.png\"");
    size_t submit = body.find("name=\"submit\"");
    ASSERT_NE(submit, std::string::npos) << body;
    EXPECT_TRUE(alpha < zeta && zeta < image && image < submit) << body;
    EXPECT_NE(body.find("PNGDATA"), std::string::npos);
    EXPECT_NE(body.find("Submit", submit), std::string::npos);

    ASSERT_EQ(HttpUtil::RequestHttpsPostDo(Url("/form"), std::map<std::string, std::string>(), {}, response,
                                           headers),
              0);
    body = server_.Requests().back().body;
    EXPECT_EQ(body.find("name=\"BigImage\""), std::string::npos);
    EXPECT_NE(body.find("name=\"submit\""), std::string::npos);
}

TEST_F(HttpUtilTest, CookiesAreKeptAcrossRequests) {
    ScopedMachine m(ProductMachine());
    server_.Script("/login", ScriptedReply::Ok("in", {{"Set-Cookie", "sid=abc123; Path=/"}}));
    server_.Script("/page", ScriptedReply::Ok("page"));
    ASSERT_EQ(Send(Kind::Post, Url("/login"), "u=1").result, 0);
    ASSERT_EQ(Send(Kind::Get, Url("/page")).result, 0);
    EXPECT_EQ(server_.Requests().back().Header("Cookie"), "sid=abc123");
    ASSERT_EQ(Send(Kind::Form, Url("/page")).result, 0);
    EXPECT_EQ(server_.Requests().back().Header("Cookie"), "sid=abc123");
}

TEST_F(HttpUtilTest, TheUsersProxyCarriesTheRequests) {
    TestConnectProxy proxy;
    ScopedMachine m(
        MachineBuilder()
            .RegDword(kHkcuSettings, L"ProxyEnable", 1)
            .RegString(kHkcuSettings, L"ProxyServer", L"http=127.0.0.1:" + std::to_wstring(proxy.Port())));
    server_.Script("/ok", ScriptedReply::Ok("via proxy"));
    Answer a = Send(Kind::Get, Url("/ok"));
    EXPECT_EQ(a.result, 0);
    EXPECT_EQ(a.body, "via proxy");
    ASSERT_EQ(HttpUtil::SynDownloadFile(Url("/ok"), kDownload), 0);
    std::string target = "update.localhost:" + std::to_string(server_.Port());
    EXPECT_EQ(proxy.Targets(), (std::vector<std::string>{target, target}));
}

// The cases marked to run in a process of their own count on being the first of their process to
// ask: the IT answer that sends the maker's hosts direct is computed once per process.
TEST_F_IN_A_PROCESS_OF_ITS_OWN(HttpUtilTest, TheMakersHostsGoDirectFromAManagedMachine) {
    TestConnectProxy proxy;
    ScopedMachine m(
        MachineBuilder()
            .RegString(L"HKLM\\SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\vireo", L"InstallPath",
                       L"C:\\Vireo")
            .Fact("/endpoints/makerDomain", ".localhost")
            .RegDword(kHkcuSettings, L"ProxyEnable", 1)
            .RegString(kHkcuSettings, L"ProxyServer", L"127.0.0.1:" + std::to_wstring(proxy.Port())));
    server_.Script("/ok", ScriptedReply::Ok("direct"));
    EXPECT_EQ(Send(Kind::Get, Url("/ok")).result, 0);
    EXPECT_EQ(HttpUtil::SynDownloadFile(Url("/ok"), kDownload), 0);
    EXPECT_TRUE(proxy.Targets().empty());
    EXPECT_EQ(server_.Requests().size(), 2u);
}

TEST_F(HttpUtilTest, TheMakersDomainIsASettingWithADefault) {
    TestConnectProxy proxy;
    ScopedMachine m(
        MachineBuilder()
            .RegString(L"HKLM\\SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\vireo", L"InstallPath",
                       L"C:\\Vireo")
            .RegDword(kHkcuSettings, L"ProxyEnable", 1)
            .RegString(kHkcuSettings, L"ProxyServer", L"127.0.0.1:" + std::to_wstring(proxy.Port())));
    server_.Script("/ok", ScriptedReply::Ok("proxied"));
    EXPECT_EQ(Send(Kind::Get, Url("/ok")).result, 0);
    EXPECT_EQ(proxy.Targets().size(), 1u) << "a host outside the maker's domain takes the proxy";
}

TEST(HttpUtilTrust, AnUnknownCaIsRefusedByEveryKind) {
    ScopedMachine m(ProductMachine());
    TestHttpServer unknown(platform::testing::UnknownCaIdentity());
    unknown.Script("/ok", ScriptedReply::Ok("secret"));
    for (Kind kind : kAllKinds) {
        Answer a = Send(kind, unknown.Origin("update.localhost") + "/ok", "x");
        EXPECT_EQ(a.result, CURLE_PEER_FAILED_VERIFICATION) << static_cast<int>(kind);
        EXPECT_EQ(a.body, "");
    }
    EXPECT_EQ(HttpUtil::SynDownloadFile(unknown.Origin("update.localhost") + "/ok", kDownload),
              CURLE_PEER_FAILED_VERIFICATION);
    EXPECT_FALSE(std::filesystem::exists(m.Map(platform::Utf8ToWide(kDownload))));
}

TEST_F(HttpUtilTest, ATamperedCaBundleFallsBackToTheMachinesRoots) {
    ScopedMachine m(ProductMachine());
    server_.Script("/ok", ScriptedReply::Ok("fine"));
    platform::testing::ClearCaptured("debug");
    EXPECT_EQ(Send(Kind::PostDo, Url("/ok")).result, 0);
    EXPECT_EQ(CountDebugLines(L"Cacert.pem Integrity check faild"), 0);
    WriteBytes(m.Map(kCaBundle), ReadBytes(m.Map(kCaBundle)) + "\n");
    EXPECT_EQ(Send(Kind::PostDo, Url("/ok")).result, 0);
    EXPECT_TRUE(HasDebugLine(L"Cacert.pem Integrity check faild(HttpUtil::GetCAPath)\n"));
}

TEST_F(HttpUtilTest, DownloadsKeepOnlyACompleteAnswer) {
    ScopedMachine m(ProductMachine());
    std::string payload(300000, '\0');
    for (size_t i = 0; i < payload.size(); ++i)
        payload[i] = static_cast<char>(i * 7);
    server_.Script("/file", ScriptedReply::Ok(payload));
    server_.Script("/empty", ScriptedReply::Ok(""));
    server_.Script("/gone", ScriptedReply::WithStatus(404, "<html>not here</html>"));
    auto local = m.Map(platform::Utf8ToWide(kDownload));
    ASSERT_EQ(HttpUtil::SynDownloadFile(Url("/file"), kDownload), 0);
    EXPECT_EQ(ReadBytes(local), payload);
    std::filesystem::remove(local);
    EXPECT_EQ(HttpUtil::SynDownloadFile(Url("/gone"), kDownload), 404);
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_NE(HttpUtil::SynDownloadFile(Url("/empty"), kDownload), 0);
    EXPECT_FALSE(std::filesystem::exists(local));
    EXPECT_EQ(HttpUtil::SynDownloadFile(Url("/file"), "C:\\No\\Such\\Folder\\file.bin"), 1);
    EXPECT_EQ(HttpUtil::SynDownloadFile(Url("/file"), ""), 1);
}

TEST_F(HttpUtilTest, AFailedDownloadLeavesTheFileAtTheTargetAsItWas) {
    ScopedMachine m(ProductMachine());
    const std::string payload(200000, 'p');
    ScriptedReply reset = ScriptedReply::Ok(payload);
    reset.resetAfter = 100000;
    server_.Script("/reset", reset);
    server_.Script("/gone", ScriptedReply::WithStatus(404, "<html>not here</html>"));
    server_.Script("/empty", ScriptedReply::Ok(""));
    server_.Script("/file", ScriptedReply::Ok(payload));
    auto local = m.Map(platform::Utf8ToWide(kDownload));
    WriteBytes(local, "the user's own");
    for (const char* path : {"/reset", "/gone", "/empty"}) {
        HttpUtil::SynDownloadFile(Url(path), kDownload);
        EXPECT_EQ(ReadBytes(local), "the user's own") << path;
        // Nothing of the attempt is left beside it.
        EXPECT_EQ(std::distance(std::filesystem::directory_iterator(local.parent_path()), {}), 1) << path;
    }
    ASSERT_EQ(HttpUtil::SynDownloadFile(Url("/file"), kDownload), 0);
    EXPECT_EQ(ReadBytes(local), payload);
}

// An empty answer is no file: the call fails and the target keeps what it held.
TEST_F(HttpUtilTest, AnEmptyAnswerIsAFailedDownload) {
    ScopedMachine m(ProductMachine());
    server_.Script("/empty", ScriptedReply::Ok(""));
    auto local = m.Map(platform::Utf8ToWide(kDownload));
    WriteBytes(local, "the version before");
    EXPECT_NE(HttpUtil::SynDownloadFile(Url("/empty"), kDownload), 0);
    EXPECT_EQ(ReadBytes(local), "the version before");
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(local.parent_path()), {}), 1);
}

// The part a killed download left beside the target goes with the next download to that target; a part
// that a running download still holds, and files that only look alike, stay.
TEST_F(HttpUtilTest, ADownloadRemovesThePartAKilledOneLeft) {
    ScopedMachine m(ProductMachine());
    server_.Script("/file", ScriptedReply::Ok("new content"));
    const std::wstring folder = L"C:\\Users\\Public\\Documents\\";
    const std::wstring stale = folder + L"file.bin.0123456789ab.part";
    const std::wstring staleOtherCase = folder + L"FILE.BIN.0123456789AC.part";
    const std::wstring live = folder + L"file.bin.00000000ffff.part";
    const std::vector<std::wstring> unrelated = {
        folder + L"file.bin.part", folder + L"file.bin.12345.part", folder + L"file.bin.0123456789ab.partial",
        folder + L"other.bin.0123456789ab.part", folder + L"file.bin.0123456789xy.part"};
    for (const auto& name : unrelated)
        WriteBytes(m.Map(name), "not a part of this download");
    WriteBytes(m.Map(stale), "half of an old answer");
    WriteBytes(m.Map(staleOtherCase), "half of another old answer");
    WriteBytes(m.Map(live), "being written");
    // A download in another process holds its part as the download itself does.
    HANDLE holder =
        CreateFileW(live.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(holder, INVALID_HANDLE_VALUE);

    ASSERT_EQ(HttpUtil::SynDownloadFile(Url("/file"), kDownload), 0);

    EXPECT_EQ(ReadBytes(m.Map(platform::Utf8ToWide(kDownload))), "new content");
    EXPECT_FALSE(std::filesystem::exists(m.Map(stale)));
    EXPECT_FALSE(std::filesystem::exists(m.Map(staleOtherCase)));
    EXPECT_EQ(ReadBytes(m.Map(live)), "being written");
    for (const auto& name : unrelated)
        EXPECT_EQ(ReadBytes(m.Map(name)), "not a part of this download") << platform::WideToUtf8(name);
    CloseHandle(holder);
}

TEST_F(HttpUtilTest, ADownloadFromAServerThatStopsSendingGivesUp) {
    ScopedMachine m(ProductMachine());
    // The stall limit of 60 s runs on the product's clock.
    double scale = platform::clock::Scale();
    platform::clock::SetScale(0.01);
    ScriptedReply stall = ScriptedReply::Ok(std::string(100000, 's'));
    stall.stallAfter = 5000; // the headers and part of the body, then nothing
    server_.Script("/stall", stall);
    auto local = m.Map(platform::Utf8ToWide(kDownload));
    WriteBytes(local, "the user's own");
    EXPECT_EQ(HttpUtil::SynDownloadFile(Url("/stall"), kDownload), CURLE_OPERATION_TIMEDOUT);
    platform::clock::SetScale(scale);
    EXPECT_EQ(ReadBytes(local), "the user's own");
}

TEST(HttpUtilHelpers, HeaderListsAndTheWriteCallback) {
    curl_slist* list = reinterpret_cast<curl_slist*>(0x1);
    HttpUtil::GenerateCurlList(list, {});
    EXPECT_EQ(list, nullptr);
    HttpUtil::GenerateCurlList(list, {"A: 1", "B: 2"});
    ASSERT_NE(list, nullptr);
    EXPECT_STREQ(list->data, "A: 1");
    EXPECT_STREQ(list->next->data, "B: 2");
    HttpUtil::FreeCurlSlist(list);
    HttpUtil::FreeCurlSlist(nullptr);

    ScopedMachine m(ProductMachine());
    std::string target;
    char data[] = "abcdef";
    EXPECT_EQ(HttpUtil::OnWriteData(data, 2, 3, &target), 6u);
    EXPECT_EQ(target, "abcdef");
    platform::testing::ClearCaptured("debug");
    EXPECT_EQ(HttpUtil::OnWriteData(data, 1, 3, nullptr), static_cast<size_t>(-1));
    EXPECT_TRUE(HasDebugLine(L"fail init memory(HttpUtil::OnWriteData)\n"));
    EXPECT_EQ(HttpUtil::OnDebug(nullptr, CURLINFO_TEXT, data, 6, nullptr), 0);
}
