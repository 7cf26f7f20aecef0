#include "ProductResolution.h"

#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "../../identity/tests/IdentityTestSupport.h"
#include "NetTestSupport.h"

using identity_test::kProgramDirW;
using identity_test::MachineOfProduct;
using identity_test::ReloadIdentity;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;
using ProductAdapt::ProductResolution;
using ProductAdapt::ResolutionInfo;
using ProductAdapt::UseTipsLanguage;

class ProductResolutionTestAccess {
  public:
    static std::unique_ptr<ProductResolution> Resolution() {
        return std::unique_ptr<ProductResolution>(new ProductResolution());
    }
    static std::unique_ptr<UseTipsLanguage, void (*)(UseTipsLanguage*)> Tips() {
        return {new UseTipsLanguage(), [](UseTipsLanguage* t) { delete t; }};
    }
};

namespace {

const std::wstring kAdapter = kProgramDirW + L"\\config\\product_adapter\\";

} // namespace

TEST(ProductResolution, TheModelsValuesAndTheCodes) {
    struct Case {
        const char* name;
        const char* file; // null: no file
        int status;
        ResolutionInfo info;
    } cases[] = {
        {"values",
         "<r><Alder>"
         "<scale>150</scale><width_pixels> 2160</width_pixels><height_pixels>1440px</height_pixels>"
         "</Alder></r>",
         0,
         {2160, 1440, 150}},
        {"not a number",
         "<r><Alder><scale>150</scale><width_pixels>wide</width_pixels><height_pixels>1440</height_pixels>"
         "</Alder></r>",
         -4,
         {1, 2, 3}},
        {"out of range",
         "<r><Alder><scale>150</scale><width_pixels>3000000000</width_pixels><height_pixels>1440</"
         "height_pixels>"
         "</Alder></r>",
         -4,
         {1, 2, 3}},
        {"no height",
         "<r><Alder><scale>150</scale><width_pixels>2160</width_pixels></Alder></r>",
         -7,
         {1, 2, 3}},
        {"no product",
         "<r><Cedar><scale>1</scale><width_pixels>1</width_pixels><height_pixels>1</height_pixels>"
         "</Cedar></r>",
         -7,
         {1, 2, 3}},
        {"not XML", "<r><Alder>", -4, {1, 2, 3}},
        {"missing file", nullptr, -3, {1, 2, 3}},
    };
    for (const Case& c : cases) {
        ScopedMachine m(MachineOfProduct(L"Alder"));
        ReloadIdentity();
        REQUIRE_MODEL("Alder");
        if (c.file)
            WriteBytes(m.Map(kAdapter + L"ProductResolution.xml"), c.file);
        else
            std::filesystem::remove(m.Map(kAdapter + L"ProductResolution.xml"));
        auto resolution = ProductResolutionTestAccess::Resolution();
        ResolutionInfo info{1, 2, 3};
        EXPECT_EQ(resolution->GetProductResolutionInfo(info), c.status) << c.name;
        EXPECT_EQ(info.width_pixels, c.info.width_pixels) << c.name;
        EXPECT_EQ(info.height_pixels, c.info.height_pixels) << c.name;
        EXPECT_EQ(info.scale, c.info.scale) << c.name;
    }
}

TEST(ProductResolution, AnUnknownProductAndAReset) {
    ScopedMachine m(MachineOfProduct(L""));
    ReloadIdentity();
    auto resolution = ProductResolutionTestAccess::Resolution();
    ResolutionInfo info;
    EXPECT_EQ(resolution->GetProductResolutionInfo(info), -6);

    ScopedMachine alder(MachineOfProduct(L"Alder"));
    ReloadIdentity();
    REQUIRE_MODEL("Alder");
    resolution->Reset();
    // The shipped sample.
    EXPECT_EQ(resolution->GetProductResolutionInfo(info), 0);
    EXPECT_EQ(info.width_pixels, 2160);
    EXPECT_EQ(info.height_pixels, 1440);
    EXPECT_EQ(info.scale, 150);
}

TEST(UseTipsLanguage, TheUsersLanguageNormalisedAndLookedUp) {
    const std::string list =
        "<SupportLanguageList>"
        "<a Language=\"AR_SA\" SupportUseTips=\"1\"/>"
        "<b Language=\"zh-cn\" SupportUseTips=\"1\"/>"
        "<c Language=\"de-de\" SupportUseTips=\"true\"/>"
        "<d Language=\"fr-fr\" SupportUseTips=\"01\"/>"
        "<e Language=\"it-it\" SupportUseTips=\"1\"/><e Language=\"it-it\" SupportUseTips=\"0\"/>"
        "<f SupportUseTips=\"1\"/>"
        "<g Language=\"en-us\" SupportUseTips=\"1\"/>"
        "</SupportLanguageList>";
    struct Case {
        const wchar_t* locale;
        const char* file; // null: no file
        const char* language;
        bool supported;
    } cases[] = {
        {L"ar-EG", "list", "ar-sa", true},
        {L"zh_CN", "list", "zh-cn", true},
        {L"de-DE", "list", "de-de", false}, // "true" is not "1"
        {L"fr-FR", "list", "fr-fr", false}, // nor is "01"
        {L"it-IT", "list", "it-it", false}, // the later entry
        {L"ja-JP", "list", "en-us", true},
        {L"ja-JP", "<SupportLanguageList><a Language=\"zh-cn\" SupportUseTips=\"1\"/></SupportLanguageList>",
         "en-us", false},
        {L"ja-JP", "<Other/>", "ja-jp", false},
        {L"zh_CN", nullptr, "zh-cn", false},
    };
    for (const Case& c : cases) {
        ScopedMachine m(MachineBuilder().Locale(c.locale, L"US"));
        if (c.file)
            WriteBytes(m.Map(kAdapter + L"UseTipsLanguage.xml"),
                       std::string(c.file) == "list" ? list : c.file);
        else
            std::filesystem::remove(m.Map(kAdapter + L"UseTipsLanguage.xml"));
        auto tips = ProductResolutionTestAccess::Tips();
        EXPECT_EQ(tips->GetLanguage(), c.language) << std::wstring(c.locale);
        EXPECT_EQ(tips->IsSupportLang(), c.supported) << std::wstring(c.locale);
    }
}
