#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "DDProtocol.h"
#include "IdentityTestSupport.h"
#include "MachineType.h"
#include "platform/text.h"
#include "child_process.h"

using identity_test::kProgramDirW;
using identity_test::ReloadIdentity;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;
using ProductAdapt::MachineType;
using ProductAdapt::PromoteParamInfo;

namespace {

const MachineType& Type() {
    return MachineType::GetInstance();
}

// The model list enciphered under the machine's key, as the product ships it.
void InstallModelList(const ScopedMachine& m, const std::string& entries) {
    std::string xml = "<?xml version=\"1.0\"?>\n<list>\n" + entries + "</list>\n";
    unsigned char* container = nullptr;
    unsigned int length = 0;
    ASSERT_EQ(DDProtocol::Encode(xml.data(), static_cast<unsigned int>(xml.size()), container, length), 1);
    WriteBytes(m.Map(kProgramDirW + L"\\config\\product_adapter\\MachineTypeList.dat"),
               std::string(reinterpret_cast<char*>(container), length));
    delete[] container;
}

const std::string kXyzEntry = "<machineType><signList>abc-w09;;XYZ-W19</signList><type>Xyz</type>"
                              "<param><quarion>"
                              "<default><type>7</type><subtype>1A</subtype><typename>Xyz</typename></default>"
                              "<share><type>x9</type><nfc>1</nfc><nearby_pair_rssi>-40</nearby_pair_rssi>"
                              "<subtype>C5A3E7B92</subtype><subtypename>Xyz Share</subtypename></share>"
                              "<zz><subtype>zz</subtype><type>99999999999</type></zz>"
                              "<big><subtype>F0000000</subtype><nearby_pair_rssi>abc</nearby_pair_rssi></big>"
                              "</quarion><auric><default><typename>Auric Xyz</typename></default></auric>"
                              "</param></machineType>\n";

} // namespace

TEST(MachineTypeModel, TheSignListMatchesWholeItemsWithoutRegardToCase) {
    struct Case {
        std::wstring product, oemProduct;
        int status;
        std::string name, model;
    } cases[] = {
        {L"xyz-w19", L"", 0, "Xyz", "XYZ-W19"},
        {L"ABC-W09", L"", 0, "Xyz", "ABC-W09"},
        {L"XYZ-W1", L"", -8, "", ""},
        {L"XYZ-W19 ", L"", -8, "", ""},
        {L"RLC-UNLISTED-W00", L"Quince", 0, "Quince", "RLC-UNLISTED-W00"},
    };
    for (const auto& c : cases) {
        MachineBuilder builder;
        builder.SmBios("productName", c.product).SmBios("oemProductName", c.oemProduct);
        ScopedMachine m(builder);
        // A later entry without signs is the last one examined for an unlisted model.
        InstallModelList(m, kXyzEntry + "<other><signList>NOP-W00</signList><type>Nop</type></other>\n");
        ReloadIdentity();
        std::string name = "stale", model = "stale";
        EXPECT_EQ(Type().GetProductName(name), c.status) << platform::WideToUtf8(c.product);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(Type().GetModelName(model), c.status);
        EXPECT_EQ(model, c.model);
        EXPECT_EQ(Type().IsNotSupportProduct(), c.status != 0);
    }
}

TEST(MachineTypeModel, TheLastEntryExaminedGivesTheFailure) {
    struct Case {
        std::string entries;
        int status;
    } cases[] = {
        {"", -2},
        {kXyzEntry + "<later><type>NoSigns</type></later>\n", -6},
        {"<later><signList>Q-1</signList></later>\n", -2}, // the first entry must be named machineType
    };
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().SmBios("productName", L"UNLISTED"));
        InstallModelList(m, c.entries);
        ReloadIdentity();
        std::string name;
        EXPECT_EQ(Type().GetProductName(name), c.status) << c.entries;
    }
    ScopedMachine m(MachineBuilder().SmBios("productName", L"XYZ-W19"));
    WriteBytes(m.Map(kProgramDirW + L"\\config\\product_adapter\\MachineTypeList.dat"), "not a container");
    ReloadIdentity();
    std::string name;
    EXPECT_EQ(Type().GetProductName(name), -5);
}

// The cases marked to run in a process of their own count on being the first of their process to
// ask: the retail answer and the model's series are computed once per process.
TEST_IN_A_PROCESS_OF_ITS_OWN(MachineTypeModel, TheOemImageVersionNamesTheSeriesWhenNothingElseDoes) {
    struct Case {
        std::string version;
        int status;
        std::string name;
    } cases[] = {
        {"11.0.0.123(tq-w19)", 0, "TQ"}, {" AB-1 vb-w09 ", 0, "Alder"}, {"GN-W19 1.0", 0, "Cedar"},
        {"KRM-W09 2.0", 0, "Birch"},     {"vx-1", 0, "Birch"},          {"TQ-VB-", 0, "TQ"},
        {"11.0.0.123(QX-W19)", -8, ""},
    };
    for (const auto& c : cases) {
        ScopedMachine m(
            MachineBuilder().SmBios("productName", L"UNLISTED").OemVersionFile(c.version + "\r\n"));
        // An entry without a type leaves the product name to the fallback.
        InstallModelList(m, "<machineType><signList>UNLISTED</signList></machineType>\n");
        ReloadIdentity();
        std::string name = "stale";
        EXPECT_EQ(Type().GetProductName(name), c.status) << c.version;
        EXPECT_EQ(name, c.name) << c.version;
        EXPECT_EQ(Type().GetProductIndex(), c.name == "Alder"   ? ProductAdapt::PRODUCT_ALDER
                                            : c.name == "Cedar" ? ProductAdapt::PRODUCT_CEDAR
                                            : c.name == "Birch" ? ProductAdapt::PRODUCT_BIRCH
                                                                : ProductAdapt::PRODUCT_OTHER);
    }
}

TEST(MachineTypeModel, ARefusedGateStillAnswersTheSerialAndTheCountry) {
    ScopedMachine m(MachineBuilder()
                        .SmBios("productName", L"XYZ-W19")
                        .SmBios("serialNumber", L"abc")
                        .OemStrings({L"$QUA000DE1"})
                        .RegString(L"HKLM\\HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                   L"VendorIdentifier", L"Qualcomm Technologies Inc"));
    InstallModelList(m, kXyzEntry);
    WriteBytes(m.Map(kProgramDirW + L"\\config\\AppUpdateStatus.xml"), "<config>changed</config>");
    ReloadIdentity();
    std::string name = "stale";
    EXPECT_EQ(Type().GetProductName(name), -1);
    EXPECT_EQ(name, "");
    EXPECT_TRUE(Type().IsNotSupportProduct());
    EXPECT_TRUE(Type().IsNotSupportOsdProduct());
    EXPECT_EQ(Type().GetProductIndex(), ProductAdapt::PRODUCT_OTHER);
    PromoteParamInfo info{1, 2, "t", "s", 3, 4};
    EXPECT_EQ(Type().GetPromoteParamInfo("default", info), -1);
    EXPECT_EQ(info.type + info.subtype + info.nfc + info.nearbyPairRssi, 0);
    EXPECT_EQ(info.typeName + info.subtypeName, "");
    EXPECT_EQ(Type().GetEncryptSN(), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Type().GetBIOSCountryCode(), L"DE");
    EXPECT_TRUE(Type().IsArm64());
}

TEST(MachineTypePromote, ParametersAreReadPerBrandWithTheDefaultAsFallback) {
    struct Case {
        bool auric;
        std::string key;
        int result;
        PromoteParamInfo expected;
    } cases[] = {
        {false, "share", 0, {5, 0x5A3E7B92, "", "Xyz Share", 1, -40}}, // "x9" is no number: 5
        {false, "zz", 0, {5, -17, "", "", 0, 0}},                      // out of range: 5
        {false, "big", 0, {0, 0, "", "", 0, -50}},                     // F at the eighth place stops
        {false, "missing", 0, {7, 26, "Xyz", "", 0, 0}},
        {true, "missing", 0, {0, 0, "Auric Xyz", "", 0, 0}},
        {true, "share", 0, {0, 0, "Auric Xyz", "", 0, 0}},
    };
    for (const auto& c : cases) {
        MachineBuilder builder;
        builder.SmBios("productName", L"XYZ-W19");
        builder.Fact("/smbios/auric", c.auric);
        ScopedMachine m(builder);
        InstallModelList(m, kXyzEntry);
        ReloadIdentity();
        bool auric = !c.auric;
        ASSERT_EQ(Type().GetProductType(auric), 0);
        EXPECT_EQ(auric, c.auric);
        PromoteParamInfo info;
        EXPECT_EQ(Type().GetPromoteParamInfo(c.key, info), c.result) << c.key;
        EXPECT_EQ(info.type, c.expected.type) << c.key;
        EXPECT_EQ(info.subtype, c.expected.subtype) << c.key;
        EXPECT_EQ(info.typeName, c.expected.typeName) << c.key;
        EXPECT_EQ(info.subtypeName, c.expected.subtypeName) << c.key;
        EXPECT_EQ(info.nfc, c.expected.nfc) << c.key;
        EXPECT_EQ(info.nearbyPairRssi, c.expected.nearbyPairRssi) << c.key;
    }
}

TEST(MachineTypePromote, NoDefaultLeavesTheRecordUntouched) {
    ScopedMachine m(MachineBuilder().SmBios("productName", L"P-1"));
    InstallModelList(m, "<machineType><signList>P-1</signList><type>P</type><param><quarion>"
                        "<one><type>1</type></one></quarion></param></machineType>\n");
    ReloadIdentity();
    PromoteParamInfo info{9, 9, "keep", "keep", 9, 9};
    EXPECT_EQ(Type().GetPromoteParamInfo("two", info), -9);
    EXPECT_EQ(info.typeName, "keep");
    EXPECT_EQ(Type().GetPromoteParamInfo("one", info), 0);
    EXPECT_EQ(info.type, 1);
}

TEST(MachineTypeFirmware, TheBiosCountryCodeAndLogoValueComeFromOemString1) {
    struct Case {
        std::vector<std::wstring> oem;
        std::wstring country;
        bool logo;
    } cases[] = {
        {{L"$QUA000UK2"}, L"GB", true},
        {{L"$QUA000KP3"}, L"KR", true},
        {{L"$QUA000DE1"}, L"DE", false},
        {{L"#QUA000DE2"}, L"CN", true},
        {{L"$QUA000DE"}, L"DE", false},
        {{L"$QUA000D"}, L"CN", false},
        {{}, L"CN", false},
    };
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().OemStrings(c.oem));
        EXPECT_EQ(Type().GetBIOSCountryCode(), c.country) << (c.oem.empty() ? L"" : c.oem[0]);
        EXPECT_EQ(Type().IsSupportBiosLogo(), c.logo);
    }
    ScopedMachine none(MachineBuilder().WithoutSmBios());
    EXPECT_EQ(Type().GetBIOSCountryCode(), L"CN");
    EXPECT_EQ(Type().GetSupportBiosLogoValue(), 0);
}

TEST(MachineTypeSerial, OnlyASerialThatWasReadIsHashed) {
    struct Case {
        std::wstring serial;
        std::string hash;
    } cases[] = {
        {L"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {L"", ""},                    // no serial available
        {std::wstring(80, L'9'), ""}, // longer than the hardware library's buffer
    };
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().SmBios("serialNumber", c.serial));
        EXPECT_EQ(Type().GetEncryptSN(), c.hash);
    }
    char buffer[8] = "abc";
    EXPECT_EQ(Type().GetEncryptSN(buffer, sizeof(buffer)),
              "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(std::string(buffer, sizeof(buffer)), std::string(sizeof(buffer), '\0'));
    char empty[4] = "";
    EXPECT_EQ(Type().GetEncryptSN(empty, sizeof(empty)),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Type().GetEncryptSN(nullptr, 4), "");
}

TEST_IN_A_PROCESS_OF_ITS_OWN(MachineTypeRetail, TheAnswerIsComputedOnceForTheProcess) {
    ScopedMachine retail(MachineBuilder().RegString(L"HKLM\\SOFTWARE\\OEM", L"REGSHOW", L""));
    bool first = Type().IsRetailComputer();
    EXPECT_TRUE(first);
    ScopedMachine plain;
    EXPECT_EQ(Type().IsRetailComputer(), first);
}

TEST(MachineTypeWiseline, ThePartnerRetailListNamesManufacturers) {
    struct Case {
        std::wstring manufacturer;
        bool listed;
    } cases[] = {{L"Wiseline", true}, {L"wiseline", false}, {L"Wiseline Computers Ltd.", true}, {L"", false}};
    for (const auto& c : cases) {
        ScopedMachine m(MachineBuilder().SmBios("manufacturer", c.manufacturer));
        WriteBytes(m.Map(kProgramDirW + L"\\config\\product_adapter\\WiselineTypeList.xml"),
                   "<list><Params><Param KeyName=\" Manufactor \" Value=\"Wiseline\"/>"
                   "<Other KeyName=\"Manufactor\" Value=\"Wiseline Computers Ltd.\"/>"
                   "<Param KeyName=\"Maker\" Value=\"wiseline\"/></Params></list>");
        ReloadIdentity();
        EXPECT_EQ(Type().IsWiselineManufactor(), c.listed) << platform::WideToUtf8(c.manufacturer);
    }
}

TEST(MachineTypeModel, OsdSupportLeavesOutTwoSeries) {
    struct Case {
        const wchar_t* product;
        bool notSupported;
        ProductAdapt::ProductIndex index;
    } cases[] = {{L"Alder", true, ProductAdapt::PRODUCT_ALDER},
                 {L"cedar", true, ProductAdapt::PRODUCT_CEDAR},
                 {L"Dogwood", false, ProductAdapt::PRODUCT_DOGWOOD},
                 {L"DogwoodR", false, ProductAdapt::PRODUCT_DOGWOODR},
                 {L"Quince", false, ProductAdapt::PRODUCT_OTHER}};
    for (const auto& c : cases) {
        ScopedMachine m(identity_test::MachineOfProduct(c.product));
        ReloadIdentity();
        EXPECT_FALSE(Type().IsNotSupportProduct()) << c.product;
        EXPECT_EQ(Type().IsNotSupportOsdProduct(), c.notSupported) << c.product;
        EXPECT_EQ(Type().GetProductIndex(), c.index) << c.product;
    }
}

TEST(MachineTypeWiseline, APartnerRetailMachineIsTheFirmwaresBrandTwo) {
    for (int brand : {0, 1, 2}) {
        ScopedMachine m(MachineBuilder().Fact("/smbios/brandType", brand));
        EXPECT_EQ(Type().IsWiselineComputer(), brand == 2);
    }
    ScopedMachine none(MachineBuilder().WithoutSmBios());
    platform::testing::ClearCaptured("debug");
    EXPECT_FALSE(Type().IsWiselineComputer());
    EXPECT_TRUE(identity_test::HasDebugLine(
        L"Wiseline Get SmBios failed(ProductAdapt::MachineType::IsWiselineComputer)\n"));
}
