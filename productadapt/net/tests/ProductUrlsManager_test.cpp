#include "ProductUrlsManager.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "AgreementHelper.h"
#include "NetTestSupport.h"
#include "winerror.h"
#include "child_process.h"

using namespace net_test;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;
using ProductAdapt::ProductUrlsManager;

class ProductUrlsManagerTestAccess {
  public:
    static std::unique_ptr<ProductUrlsManager, void (*)(ProductUrlsManager*)> Make() {
        return {new ProductUrlsManager(), [](ProductUrlsManager* m) { delete m; }};
    }
    static std::string GetDomain(ProductUrlsManager& urls, const std::string& value) {
        return urls.GetDomain(value);
    }
    // The process's table read again from the current machine's files.
    static void Reload() {
        ProductUrlsManager& urls = ProductUrlsManager::Instance();
        urls.clear();
        urls.Initialize();
    }
};

namespace {

const std::wstring kInstallCopy = kProgramDir + L"\\config\\product_adapter\\urls_config.xml";
const std::wstring kCacheCopy = L"C:\\ProgramData\\Vaved\\Orvane\\cache\\urls_config.xml";
const char* kQota = "com.quarion.cloud.qota";

void WriteUrls(const ScopedMachine& m, const std::wstring& path, const std::string& body) {
    WriteBytes(m.Map(path), "<?xml version=\"1.0\"?>\n<urls>" + body + "</urls>");
}

std::string Entry(const ProductUrlsManager& urls, const std::string& group, const std::string& key) {
    auto g = urls.find(group);
    if (g == urls.end())
        return "<no group>";
    auto e = g->second.find(key);
    return e == g->second.end() ? "<no entry>" : e->second;
}

} // namespace

// The cases marked to run in a process of their own count on being the first of their process to
// ask: the machine type and the route table are read once per process.
TEST_IN_A_PROCESS_OF_ITS_OWN(ProductUrlsManager, GetDomainSplitsServiceKeyAndPath) {
    ScopedMachine m(ProductMachine());
    REQUIRE_DEVICE();
    WriteBytes(m.Map(kNrsConfig), RouteConfig({{kQota, "https://q.example"}}));
    auto urls = ProductUrlsManagerTestAccess::Make();
    struct Case {
        std::string value;
        std::string url;
    } cases[] = {
        {std::string(kQota) + "+ROOT+/legal/terms", "https://q.example/legal/terms"},
        // One "+": the key is empty, which the route table does not answer.
        {std::string(kQota) + "+/legal/terms", "/legal/terms"},
        {"https://plain.example/page", "https://plain.example/page"},
        {"com.quarion.unknown+ROOT+/p", "/p"},
        {std::string(kQota) + "+OTHER+/p", "/p"},
        {"", ""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ProductUrlsManagerTestAccess::GetDomain(*urls, c.value), c.url) << c.value << DebugLines();
}

TEST(ProductUrlsManager, TheFileBecomesGroupsOfEntries) {
    ScopedMachine m;
    WriteUrls(m, kInstallCopy,
              "<early serviceName=\"s\" domainName=\"k\" value=\"/e\"/>"
              "<url id=\"g1\"/>"
              "<terms serviceName=\"s\" domainName=\"ROOT\" value=\"/t\" extra=\"ignored\"/>"
              "<swapped value=\"/v\" serviceName=\"s\" domainName=\"ROOT\"/>"
              "<keyonly domainName=\"k\" value=\"/k\"/>"
              "<empty other=\"x\"/>"
              "<outer><inner value=\"/i\"/><url value=\"/nested-default\"/><after value=\"/a\"/></outer>"
              "<url serviceName=\"s\" domainName=\"ROOT\" value=\"/first\"/>"
              "<url value=\"/second\"/>"
              "<url id=\"g2\"/>"
              "<url value=\"/g2-default\" id=\"late\"/>");
    std::filesystem::remove(m.Map(kCacheCopy));
    platform::testing::ClearCaptured("debug");
    auto urls = ProductUrlsManagerTestAccess::Make();
    EXPECT_EQ(Entry(*urls, "", "early-"), "s+k+/e");
    EXPECT_EQ(Entry(*urls, "g1", "terms-"), "s+ROOT+/t");
    EXPECT_EQ(Entry(*urls, "g1", "swapped-"), "/v");
    EXPECT_EQ(Entry(*urls, "g1", "keyonly-"), "k+/k");
    EXPECT_EQ(Entry(*urls, "g1", "empty-"), "<no entry>");
    EXPECT_EQ(Entry(*urls, "g1", "outer-inner-"), "/i");
    // A url element inside another adds nothing to the path and takes nothing away.
    EXPECT_EQ(Entry(*urls, "g1", "outer-after-"), "/a");
    EXPECT_EQ(Entry(*urls, "g1", "default"), "/nested-default");
    EXPECT_EQ(Entry(*urls, "g2", "default"), "/g2-default");
    EXPECT_EQ(urls->count("late"), 0u);
    EXPECT_TRUE(HasDebugLine(L"cache\\urls_config.xml not exist or format is "
                             L"error(ProductAdapt::ProductUrlsManager::Initialize)\n"));
    EXPECT_FALSE(HasDebugLine(
        L"urls_config.xml not exist or format is error(ProductAdapt::ProductUrlsManager::Initialize)\n"));
}

TEST(ProductUrlsManager, TheFirstDefaultIsKept) {
    ScopedMachine m;
    WriteUrls(m, kInstallCopy, "<url id=\"g\"/><url value=\"/one\"/><url value=\"/two\"/>");
    WriteUrls(m, kCacheCopy, "<url id=\"g\"/><url value=\"/cache\"/><page value=\"/cache-page\"/>");
    auto urls = ProductUrlsManagerTestAccess::Make();
    EXPECT_EQ(Entry(*urls, "g", "default"), "/one");
    EXPECT_EQ(Entry(*urls, "g", "page-"), "/cache-page");
}

TEST(ProductUrlsManager, TheCacheCopyReplacesTheInstallCopy) {
    ScopedMachine m;
    WriteUrls(m, kInstallCopy, "<url id=\"g\"/><a value=\"/install-a\"/><b value=\"/install-b\"/>");
    WriteUrls(m, kCacheCopy, "<url id=\"g\"/><a value=\"/cache-a\"/><url id=\"h\"/><c value=\"/cache-c\"/>");
    platform::testing::ClearCaptured("debug");
    auto urls = ProductUrlsManagerTestAccess::Make();
    EXPECT_EQ(Entry(*urls, "g", "a-"), "/cache-a");
    EXPECT_EQ(Entry(*urls, "g", "b-"), "/install-b");
    EXPECT_EQ(Entry(*urls, "h", "c-"), "/cache-c");
    EXPECT_TRUE(platform::testing::CapturedTexts("debug").empty()) << DebugLines();
}

TEST(ProductUrlsManager, MissingBrokenAndUnreachableFiles) {
    {
        ScopedMachine m;
        std::filesystem::remove(m.Map(kInstallCopy));
        platform::testing::ClearCaptured("debug");
        auto urls = ProductUrlsManagerTestAccess::Make();
        EXPECT_TRUE(urls->empty());
        EXPECT_EQ(CountDebugLines(L"urls_config.xml not exist or format is error"), 2);
        EXPECT_EQ(CountDebugLines(L"cache\\urls_config.xml not exist or format is error"), 1);
    }
    {
        // A broken file is reported and counts as read.
        ScopedMachine m;
        WriteBytes(m.Map(kInstallCopy), "<urls><a value=\"/x\"></urls>");
        platform::testing::ClearCaptured("debug");
        auto urls = ProductUrlsManagerTestAccess::Make();
        EXPECT_TRUE(urls->empty());
        EXPECT_EQ(CountDebugLines(L"load xml file failed(ProductAdapt::ProductUrlsManager::ParseXml)\n"), 1);
        EXPECT_FALSE(HasDebugLine(
            L"urls_config.xml not exist or format is error(ProductAdapt::ProductUrlsManager::Initialize)\n"));
    }
    {
        // Without the common data folder only the install copy is read.
        ScopedMachine m;
        WriteUrls(m, kInstallCopy, "<a value=\"/install\"/>");
        WriteUrls(m, kCacheCopy, "<a value=\"/cache\"/>");
        platform::testing::ClearCaptured("debug");
        platform::testing::FailNext("SHGetFolderPathA", ERROR_PATH_NOT_FOUND);
        auto urls = ProductUrlsManagerTestAccess::Make();
        EXPECT_EQ(Entry(*urls, "", "a-"), "/install");
        EXPECT_EQ(CountDebugLines(L"cache\\urls_config.xml not exist or format is error"), 1);
    }
}

TEST(AgreementHelper, TheRowFollowsTheMachineClass) {
    struct Case {
        const char* name;
        bool wifi;
        bool bluetooth;
        int consumerType; // -1: unreadable
        int terms;
        int privacy;
        const char* file;
    } cases[] = {
        {"no Wi-Fi nor Bluetooth", false, false, 3, 515, 10267, "orvane_privacy_v1.1_wifibt_custom.dat"},
        {"Bluetooth only", false, true, 3, 10000030, 10512, "orvane_privacy_v1.1_lb.dat"},
        {"type 3", true, false, 3, 10000030, 10512, "orvane_privacy_v1.1_lb.dat"},
        {"type 4", true, false, 4, 10000029, 10511, "orvane_privacy_v1.1_smb.dat"},
        {"type 5", true, false, 5, 10000029, 10511, "orvane_privacy_v1.1_smb.dat"},
        {"type 6", true, false, 6, 133, 10021, "orvane_privacy_v1.1_new.dat"},
        {"type 0", true, false, 0, 133, 10021, "orvane_privacy_v1.1_new.dat"},
        {"unreadable", true, false, -1, 133, 10021, "orvane_privacy_v1.1_new.dat"},
    };
    for (const Case& c : cases) {
        MachineBuilder builder;
        if (!c.wifi)
            builder.WithoutWifiCard();
        if (c.bluetooth)
            builder.BluetoothDriver(L"1.0");
        if (c.consumerType >= 0)
            builder.Fact("/smbios/consumerType", c.consumerType);
        ScopedMachine m(builder);
        EXPECT_EQ(AgreementHelper::GetTermAgreementType(), c.terms) << c.name;
        EXPECT_EQ(AgreementHelper::GetPrivacyAgreementType(), c.privacy) << c.name;
        std::vector<std::string> types = {"stale", "stale", "stale"};
        std::string file;
        AgreementHelper::GetAgreementInitPara(types, file);
        std::vector<std::string> expected = {std::to_string(c.terms), std::to_string(c.privacy)};
        EXPECT_EQ(types, expected) << c.name;
        EXPECT_EQ(AgreementHelper::GetAgreementType(), expected) << c.name;
        EXPECT_EQ(file, std::string("config\\local_config\\") + c.file) << c.name;
        EXPECT_TRUE(AgreementHelper::IsNeedMatchClientVersion());
    }
}

TEST(AgreementHelper, LinksFromTheAgreementGroup) {
    struct Case {
        const char* name;
        int consumerType;
        const char* terms;
        const char* privacy;
    } cases[] = {
        {"type 3", 3, "/terms-lb", "/default"},
        {"default row", 0, "/default", "/default"},
    };
    for (const Case& c : cases) {
        ScopedMachine m(MachineBuilder().Fact("/smbios/consumerType", c.consumerType));
        WriteUrls(m, kInstallCopy,
                  "<url id=\"util\"/><terms value=\"/not-this-group\"/>"
                  "<url id=\"or_vane_agreement\"/><terms_lb value=\"/terms-lb\"/><url value=\"/default\"/>");
        std::filesystem::remove(m.Map(kCacheCopy));
        ProductUrlsManagerTestAccess::Reload();
        EXPECT_EQ(AgreementHelper::GetTermsLinkBase(), c.terms) << c.name;
        EXPECT_EQ(AgreementHelper::GetPrivacyStatementLinkBase(), c.privacy) << c.name;
    }
    // Without the group both links are empty; without a matching key as well.
    ScopedMachine m;
    WriteUrls(m, kInstallCopy, "<url id=\"other\"/><terms value=\"/t\"/><url value=\"/d\"/>");
    ProductUrlsManagerTestAccess::Reload();
    EXPECT_EQ(AgreementHelper::GetTermsLinkBase(), "");
    EXPECT_EQ(AgreementHelper::GetPrivacyStatementLinkBase(), "");
    WriteUrls(m, kInstallCopy, "<url id=\"or_vane_agreement\"/><other value=\"/o\"/>");
    ProductUrlsManagerTestAccess::Reload();
    EXPECT_EQ(AgreementHelper::GetTermsLinkBase(), "");
}

TEST_IN_A_PROCESS_OF_ITS_OWN(AgreementHelper, TheShippedLinksResolveThroughTheRoutes) {
    ScopedMachine m(ProductMachine().Fact("/smbios/consumerType", 3));
    REQUIRE_DEVICE();
    WriteBytes(m.Map(kNrsConfig), RouteConfig({{"com.quarion.cloud.alldomain", "https://www.example"}}));
    ProductUrlsManagerTestAccess::Reload();
    EXPECT_EQ(AgreementHelper::GetTermsLinkBase(), "https://www.example/legal/orvane/lb/terms/")
        << DebugLines();
    EXPECT_EQ(AgreementHelper::GetPrivacyStatementLinkBase(), "https://www.example/legal/orvane/lb/privacy/");
}
