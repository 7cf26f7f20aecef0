#include "ProductUrl.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../identity/tests/IdentityTestSupport.h"
#include "NetTestSupport.h"

using identity_test::kProgramDirW;
using identity_test::MachineOfProduct;
using identity_test::ReloadIdentity;
using net_test::CountDebugLines;
using net_test::HasDebugLine;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;
using ProductAdapt::ProductUrl;
using ProductAdapt::UrlInfo;

class ProductUrlTestAccess {
  public:
    static std::unique_ptr<ProductUrl> Make() { return std::unique_ptr<ProductUrl>(new ProductUrl()); }
};

namespace {

const std::wstring kAdapter = kProgramDirW + L"\\config\\product_adapter\\";

// A machine of product Alder (brand flag from the firmware) in the given locale; the quick-guide
// feature on or off for it.
std::unique_ptr<ScopedMachine> AlderMachine(bool guide, const std::wstring& locale = L"en-US",
                                            bool auric = false) {
    MachineBuilder builder = MachineOfProduct(L"Alder");
    builder.Locale(locale, L"US");
    if (auric)
        builder.Fact("/smbios/auric", true);
    auto m = std::make_unique<ScopedMachine>(builder);
    WriteBytes(m->Map(kAdapter + L"ProductFeature.xml"),
               std::string("<?xml version=\"1.0\"?>\n<ProductFeature><sqgdata>") +
                   (guide ? "<support>alder;</support>" : "<unsupport>alder;</unsupport>") +
                   "</sqgdata></ProductFeature>\n");
    ReloadIdentity();
    return m;
}

void WriteAdapterFile(const ScopedMachine& m, const wchar_t* name, const std::string& body) {
    WriteBytes(m.Map(kAdapter + name), "<?xml version=\"1.0\"?>\n" + body);
}

const std::string kPages =
    "<ProductUrl><Alder><quarion>"
    "<en-us url=\"https://p.example/en\"/>"
    "<fr-fr url=\"\"/>"
    "<de-de url=\"https://p.example/de-old\"/>"
    "<de-de url=\"https://p.example/de\"/>"
    "<default url=\"https://p.example/default\"/>"
    "</quarion><auric><en-us url=\"https://a.example/en\"/></auric></Alder></ProductUrl>";

} // namespace

TEST(ProductUrl, PageLookup) {
    auto m = AlderMachine(false);
    REQUIRE_MODEL("Alder");
    WriteAdapterFile(*m, L"ProductUrl.xml", kPages);
    platform::testing::ClearCaptured("debug");
    auto urls = ProductUrlTestAccess::Make();
    struct Case {
        const char* key;
        int result;
        const char* url;
    } cases[] = {
        {"en-us", 0, "https://p.example/en"},      {"de-de", 0, "https://p.example/de"}, // the later of two
        {"EN-US", 0, "https://p.example/default"},                                       // exact keys only
        {"fr-fr", 0, "https://p.example/default"}, // its empty url was skipped
        {"ja-jp", 0, "https://p.example/default"},
    };
    for (const Case& c : cases) {
        UrlInfo info{"before"};
        EXPECT_EQ(urls->GetProductUrlInfo(c.key, info), c.result) << c.key;
        EXPECT_EQ(info.url, c.url) << c.key;
    }
    EXPECT_TRUE(HasDebugLine(
        L"invalid url attribute. language:fr-fr(ProductAdapt::ProductUrl::InitProductUrlInfo)\n"));

    // Without a "default" entry an unknown key leaves the record as it was.
    WriteAdapterFile(
        *m, L"ProductUrl.xml",
        "<ProductUrl><Alder><quarion><en-us url=\"https://p.example/en\"/></quarion></Alder></ProductUrl>");
    auto noDefault = ProductUrlTestAccess::Make();
    UrlInfo info{"mine"};
    EXPECT_EQ(noDefault->GetProductUrlInfo("ja-jp", info), -9);
    EXPECT_EQ(info.url, "mine");
}

TEST(ProductUrl, TheBrandElementFollowsTheMachineType) {
    auto m = AlderMachine(false);
    REQUIRE_MODEL("Alder");
    WriteAdapterFile(*m, L"ProductUrl.xml", kPages);
    bool auric = true;
    ProductAdapt::MachineType::GetInstance().GetProductType(auric);
    auto urls = ProductUrlTestAccess::Make();
    UrlInfo info;
    EXPECT_EQ(urls->GetProductUrlInfo("en-us", info), 0);
    EXPECT_EQ(info.url, auric ? "https://a.example/en" : "https://p.example/en");
}

TEST(ProductUrl, EachModeRefusesTheOthersGetter) {
    {
        auto m = AlderMachine(false);
        REQUIRE_MODEL("Alder");
        WriteAdapterFile(*m, L"ProductUrl.xml", kPages);
        platform::testing::ClearCaptured("debug");
        auto urls = ProductUrlTestAccess::Make();
        std::string url = "before";
        EXPECT_EQ(urls->GetProductSQGUrl(url), -11);
        EXPECT_EQ(url, "");
        url = "before";
        EXPECT_EQ(urls->GetDefaultProductSQGUrl(url), -11);
        EXPECT_EQ(url, "");
        EXPECT_EQ(CountDebugLines(L"sqg data is not supported."), 2);
    }
    {
        auto m = AlderMachine(true);
        REQUIRE_MODEL("Alder");
        platform::testing::ClearCaptured("debug");
        auto urls = ProductUrlTestAccess::Make();
        UrlInfo info{"before"};
        EXPECT_EQ(urls->GetProductUrlInfo("en-us", info), -10);
        EXPECT_EQ(info.url, "");
        EXPECT_TRUE(
            HasDebugLine(L"url info is not supported.(ProductAdapt::ProductUrl::GetProductUrlInfo)\n"));
        std::string url;
        EXPECT_EQ(urls->GetProductSQGUrl(url), 0) << net_test::DebugLines();
    }
}

TEST(ProductUrl, TheQuickGuideUrl) {
    const std::string languages = "<CountryLanguageMap>"
                                  "<a Language=\"EN-US\" ShortHand=\"en-us\" ServerID=\"1\"/>"
                                  "<b Language=\"de-de\" ShortHand=\"de-half\"/>"
                                  "<c Language=\"de-de\" ShortHand=\"de-de\" ServerID=\"9\"/>"
                                  "<d Language=\"zh-cn\" ShortHand=\"zh-cn\" ServerID=\"2\"/>"
                                  "</CountryLanguageMap>";
    const std::string servers =
        "<SeverMap><s ServerID=\"1\" Server=\"https://g1.example\"/>"
        "<s ServerID=\"2\"/><s ServerID=\"2\" Server=\"https://g2.example\"/></SeverMap>";
    struct Case {
        const wchar_t* locale;
        bool auric;
        const char* url;
        const char* defaultUrl;
    } cases[] = {
        {L"en-US", false, "https://g1.example/handbook/PC/quarion_alder/win/C001B001/en-us",
         "https://g1.example/handbook/PC/quarion_alder/win/C001B001/en-us"},
        {L"zh-CN", true, "https://g2.example/handbook/PC/auric_alder/win/C001B001/zh-cn",
         "https://g2.example/handbook/PC/auric_alder/win/C001B001/zh-cn"},
        // Server 9 is unknown: the URL starts with the separator.
        {L"de-DE", false, "/handbook/PC/quarion_alder/win/C001B001/de-de",
         "https://g1.example/handbook/PC/quarion_alder/win/C001B001/en-us"},
        // No row: the "en-us" row.
        {L"fr-FR", false, "https://g1.example/handbook/PC/quarion_alder/win/C001B001/en-us",
         "https://g1.example/handbook/PC/quarion_alder/win/C001B001/en-us"},
    };
    for (const Case& c : cases) {
        auto m = AlderMachine(true, c.locale, c.auric);
        REQUIRE_MODEL("Alder");
        WriteAdapterFile(*m, L"SqgCountryLanguage.xml", languages);
        WriteAdapterFile(*m, L"SqgDataServer.xml", servers);
        auto urls = ProductUrlTestAccess::Make();
        std::string url;
        EXPECT_EQ(urls->GetProductSQGUrl(url), 0) << net_test::DebugLines();
        EXPECT_EQ(url, c.url) << std::wstring(c.locale);
        EXPECT_EQ(urls->GetDefaultProductSQGUrl(url), 0);
        EXPECT_EQ(url, c.defaultUrl) << std::wstring(c.locale);
    }
}

TEST(ProductUrl, LanguageAndDefaultRows) {
    struct Case {
        const char* name;
        const char* rows;
        int result;
        const char* url;
        const char* defaultUrl;
    } cases[] = {
        // Neither "zh-cn" nor "en-us" complete for the default: it stays empty and still answers.
        {"no default row", "<r Language=\"fr-fr\" ShortHand=\"fr\" ServerID=\"1\"/>", 0,
         "https://g1.example/handbook/PC/quarion_alder/win/C001B001/fr",
         "/handbook/PC/quarion_alder/win/C001B001/"},
        // The user's row and the "en-us" row lack a server id.
        {"no row", "<r Language=\"fr-fr\" ShortHand=\"fr\"/><r Language=\"en-us\" ShortHand=\"en\"/>", -2, "",
         ""},
    };
    for (const Case& c : cases) {
        auto m = AlderMachine(true, L"fr-FR");
        REQUIRE_MODEL("Alder");
        WriteAdapterFile(*m, L"SqgCountryLanguage.xml",
                         std::string("<CountryLanguageMap>") + c.rows + "</CountryLanguageMap>");
        WriteAdapterFile(*m, L"SqgDataServer.xml",
                         "<SeverMap><s ServerID=\"1\" Server=\"https://g1.example\"/></SeverMap>");
        platform::testing::ClearCaptured("debug");
        auto urls = ProductUrlTestAccess::Make();
        std::string url = "before";
        EXPECT_EQ(urls->GetProductSQGUrl(url), c.result) << c.name;
        EXPECT_EQ(url, c.url) << c.name;
        url = "before";
        EXPECT_EQ(urls->GetDefaultProductSQGUrl(url), c.result) << c.name;
        EXPECT_EQ(url, c.defaultUrl) << c.name;
        if (c.result != 0) {
            EXPECT_TRUE(HasDebugLine(
                L"Failed to load sqg language url, rc: -12(ProductAdapt::ProductUrl::LoadConfig)\n"));
        }
    }
}

TEST(ProductUrl, MissingFilesAndBrokenOnes) {
    struct Case {
        const char* name;
        bool guide;
        const wchar_t* file;
        const char* body; // null: the file removed
        const wchar_t* loadLine;
        int code;
    } cases[] = {
        {"missing page file", false, L"ProductUrl.xml", nullptr, L"Failed to load product url config, rc: ",
         -4},
        {"not XML", false, L"ProductUrl.xml", "<a><b></a>", L"Failed to load product url config, rc: ", -5},
        {"no product", false, L"ProductUrl.xml", "<ProductUrl><Cedar/></ProductUrl>",
         L"Failed to load product url config, rc: ", -8},
        {"no brand", false, L"ProductUrl.xml", "<ProductUrl><Alder><other/></Alder></ProductUrl>",
         L"Failed to load product url config, rc: ", -8},
        {"missing language file", true, L"SqgCountryLanguage.xml", nullptr,
         L"Failed to load sqg language url, rc: ", -4},
        {"no language map", true, L"SqgCountryLanguage.xml", "<Other/>",
         L"Failed to load sqg language url, rc: ", -6},
        {"missing server file", true, L"SqgDataServer.xml", nullptr,
         L"Failed to load sqg data server config, rc: ", -4},
        {"no server map", true, L"SqgDataServer.xml", "<Map/>",
         L"Failed to load sqg data server config, rc: ", -6},
    };
    for (const Case& c : cases) {
        auto m = AlderMachine(c.guide);
        REQUIRE_MODEL("Alder");
        if (c.body)
            WriteAdapterFile(*m, c.file, c.body);
        else
            std::filesystem::remove(m->Map(kAdapter + c.file));
        platform::testing::ClearCaptured("debug");
        auto urls = ProductUrlTestAccess::Make();
        std::wstring code = std::to_wstring(c.code);
        EXPECT_TRUE(HasDebugLine(c.loadLine + code + L"(ProductAdapt::ProductUrl::LoadConfig)\n"))
            << c.name << net_test::DebugLines();
        EXPECT_TRUE(
            HasDebugLine(L"Failed to load url config, rc: " + code + L"(ProductAdapt::ProductUrl::Reset)\n"))
            << c.name;
        UrlInfo info{"before"};
        std::string url = "before";
        if (c.guide) {
            EXPECT_EQ(urls->GetProductSQGUrl(url), -2) << c.name;
            EXPECT_EQ(url, "");
        } else {
            EXPECT_EQ(urls->GetProductUrlInfo("en-us", info), -2) << c.name;
            EXPECT_EQ(info.url, "");
        }
    }
}

TEST(ProductUrl, AnUnknownProductAndARefusedPackage) {
    {
        ScopedMachine m(MachineOfProduct(L""));
        ReloadIdentity();
        ASSERT_EQ(ProductCheckSupport::GetDeviceTypeEx(), "");
        platform::testing::ClearCaptured("debug");
        auto urls = ProductUrlTestAccess::Make();
        EXPECT_TRUE(HasDebugLine(L"Failed to load url config, rc: -7(ProductAdapt::ProductUrl::Reset)\n"))
            << net_test::DebugLines();
    }
    auto m = AlderMachine(false);
    WriteBytes(m->Map(kProgramDirW + L"\\config\\AppUpdateStatus.xml"), "<config>changed</config>");
    ReloadIdentity();
    auto urls = ProductUrlTestAccess::Make();
    EXPECT_TRUE(HasDebugLine(L"Failed to load url config, rc: -1(ProductAdapt::ProductUrl::Reset)\n"));
    UrlInfo info;
    EXPECT_EQ(urls->GetProductUrlInfo("en-us", info), -2);
}

TEST(ProductUrl, TheShippedSamplesLoad) {
    auto m = AlderMachine(false);
    REQUIRE_MODEL("Alder");
    UrlInfo info;
    EXPECT_EQ(ProductUrlTestAccess::Make()->GetProductUrlInfo("en-us", info), 0) << net_test::DebugLines();
    EXPECT_EQ(info.url.rfind("https://", 0), 0u);
    auto guide = AlderMachine(true);
    std::string url;
    EXPECT_EQ(ProductUrlTestAccess::Make()->GetProductSQGUrl(url), 0) << net_test::DebugLines();
    EXPECT_EQ(url.rfind("https://", 0), 0u);
}
