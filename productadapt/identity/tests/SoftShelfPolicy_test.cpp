#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "DDProtocol.h"
#include "IdentityTestSupport.h"
#include "KVASoftShelf.h"
#include "PolicyDataLoader.h"
#include "child_process.h"

using identity_test::HasDebugLine;
using identity_test::kProgramDirW;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const std::wstring kLocalPolicy = kProgramDirW + L"\\config\\local_config\\softshelf_version.dat";
const std::wstring kServerPolicy = kProgramDirW + L"\\config\\server_config\\softshelf_version.dat";

// A policy file: its version, the policies' inner XML and the versions' inner XML.
std::string PolicyXml(const std::string& fileVersion, const std::string& policies,
                      const std::string& versions) {
    std::string xml = "<softshelf>";
    if (!fileVersion.empty())
        xml += "<fileversion>" + fileVersion + "</fileversion>";
    return xml + "<policies>" + policies + "</policies><versions>" + versions + "</versions></softshelf>";
}

// One policy for every machine, offering the named plug-in with the given properties.
std::string OfferingFile(const std::string& version, const std::string& plugin,
                         const std::string& props = "") {
    return PolicyXml(version, "<p><versionid>1</versionid></p>",
                     "<v id=\"1\"><i name=\"" + plugin + "\" prop=\"" + props + "\"/></v>");
}

void WritePolicy(const std::wstring& path, const std::string& xml) {
    ASSERT_EQ(DDProtocol::EncryXmlFile(path, xml), 1);
}

void RemovePolicy(const ScopedMachine& m, const std::wstring& path) {
    std::filesystem::remove(m.Map(path));
}

} // namespace

TEST(SoftShelfPolicy, TheNewerCopyIsChosenAndTheLocalOneOnATie) {
    struct Case {
        const char* name;
        const char* local;  // null: no local copy
        const char* server; // null: no server copy
        const char* offered;
    } cases[] = {
        {"equal versions", "1.0.0.1", "1.0.0.1", "Local"},
        {"server newer in its last part", "1.0.0.1", "1.0.0.2", "Server"},
        {"server newer in its first part", "1.9.9.9", "2.0.0.0", "Server"},
        {"server older", "1.0.0.2", "1.0.0.1", "Local"},
        {"server of three parts", "1.0.0.1", "9.9.9", "Local"},
        {"no server copy", "1.0.0.1", nullptr, "Local"},
        {"no local copy", nullptr, "0.0.0.1", "Server"},
        {"server without a version", "0.0.0.0", "", "Local"},
    };
    for (const Case& c : cases) {
        ScopedMachine m;
        if (c.local)
            WritePolicy(kLocalPolicy, OfferingFile(c.local, "Local"));
        else
            RemovePolicy(m, kLocalPolicy);
        if (c.server)
            WritePolicy(kServerPolicy, OfferingFile(c.server, "Server"));
        else
            RemovePolicy(m, kServerPolicy);
        auto shelf = KVASoftShelfTestAccess::Make();
        EXPECT_EQ(shelf->IsSupportPlugin("Local"), std::string(c.offered) == "Local") << c.name;
        EXPECT_EQ(shelf->IsSupportPlugin("Server"), std::string(c.offered) == "Server") << c.name;
    }
}

TEST(SoftShelfPolicy, ANewerServerCopyThatMatchesNothingLeavesNothingOffered) {
    ScopedMachine m;
    WritePolicy(kLocalPolicy, OfferingFile("1.0.0.0", "Local"));
    WritePolicy(kServerPolicy, PolicyXml("1.0.0.1", "<p><versionid>1</versionid><groupid>3</groupid></p>",
                                         "<v id=\"1\"><i name=\"Server\"/></v>"));
    platform::testing::ClearCaptured("debug");
    auto shelf = KVASoftShelfTestAccess::Make();
    EXPECT_FALSE(shelf->IsSupportPlugin("Local"));
    EXPECT_FALSE(shelf->IsSupportPlugin("Server"));
    EXPECT_TRUE(
        HasDebugLine(L"KVASoftShelf, Failed to match any policy(CPolicyDataLoader::LoadVersionConfig)\n"));
}

TEST(SoftShelfPolicy, MissingAndBrokenCopiesOfferNothing) {
    ScopedMachine m;
    RemovePolicy(m, kLocalPolicy);
    RemovePolicy(m, kServerPolicy);
    platform::testing::ClearCaptured("debug");
    auto shelf = KVASoftShelfTestAccess::Make();
    EXPECT_FALSE(shelf->IsSupportPlugin("BigData"));
    std::string path = identity_test::kProgramDir + "\\config\\local_config\\softshelf_version.dat";
    EXPECT_TRUE(HasDebugLine(L"KVASoftShelf, file[" + identity_test::Wide(path) +
                             L"] not exist(CPolicyDataLoader::LoadFile)\n"));
    EXPECT_TRUE(
        HasDebugLine(L"KVASoftShelf, soft shelf configuration is not loaded(CPolicyDataLoader::GetData)\n"));

    // A file that is no container, and one that deciphers to no XML: nothing loads, no line.
    platform::testing::WriteBytes(m.Map(kLocalPolicy), std::string(300, 'x'));
    CPolicyDataLoader notContainer;
    EXPECT_FALSE(notContainer.LoadFile(identity_test::kProgramDir + "\\config\\local_config\\"));
    WritePolicy(kLocalPolicy, "<softshelf><fileversion>");
    CPolicyDataLoader notXml;
    EXPECT_FALSE(notXml.LoadFile(identity_test::kProgramDir + "\\config\\local_config\\"));
}

TEST(SoftShelfPolicy, TheFileVersionAndItsLines) {
    struct Case {
        const char* name;
        std::string xml;
        const char* version;
        std::vector<std::wstring> lines;
    } cases[] = {
        {"plain", OfferingFile("1.2.3.4", "A"), "1.2.3.4", {}},
        {"untrimmed", OfferingFile(" 1.2.3.4 ", "A"), " 1.2.3.4 ", {}},
        {"missing",
         OfferingFile("", "A"),
         "0.0.0.0",
         {L"Failed to read FileVersion node(CPolicyDataLoader::GetVersion)\n",
          L"KVASoftShelf, Invalid file version:(CPolicyDataLoader::GetVersion)\n"}},
        {"empty",
         "<s><fileversion></fileversion></s>",
         "0.0.0.0",
         {L"KVASoftShelf, Invalid file version:(CPolicyDataLoader::GetVersion)\n"}},
    };
    ScopedMachine m;
    for (const Case& c : cases) {
        WritePolicy(kLocalPolicy, c.xml);
        CPolicyDataLoader loader;
        ASSERT_TRUE(loader.LoadFile(identity_test::kProgramDir + "\\config\\local_config\\")) << c.name;
        platform::testing::ClearCaptured("debug");
        EXPECT_EQ(loader.GetVersion(), c.version) << c.name;
        for (const auto& line : c.lines)
            EXPECT_TRUE(HasDebugLine(line)) << c.name;
    }
}

TEST(SoftShelfPolicy, VersionTextsAsNumbers) {
    struct Case {
        const char* text;
        uint64_t number;
    } cases[] = {
        {"0.0.0.0", 0},
        {"1.2.3.4", 0x0001000200030004ULL},
        {"1.2.3", 0},
        {"1.2.3.", 0},
        {".2.3.4", 0x0000000200030004ULL},
        {"1.2.3.4.5", 0},
        {"0.0.1.65537", 0x0000000000010001ULL},
        {"0.0.0.-1", 0xFFFFFFFFFFFFFFFFULL},
        {"x.y.z.w", 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SoftShelfVersionToNumber(c.text), c.number) << c.text;
}

// The cases marked to run in a process of their own count on being the first of their process to
// ask: the soft shelf and its IT answer are made once per process, on the machine that asks first.

// On these machines the model is not one the product knows: the device type is empty and the
// C-version is "C233"; the firmware's OEM string gives the country code.
TEST_IN_A_PROCESS_OF_ITS_OWN(SoftShelfPolicy, PoliciesMatchByCountryCodeOrByCVersion) {
    const std::string versions = "<v id=\"1\"><i name=\"One\"/></v><v id=\"2\"><i name=\"Two\"/></v>";
    struct Case {
        const char* name;
        const wchar_t* oemString; // null: none (country code "CN")
        std::string policies;
        const char* offered; // null: nothing
    } cases[] = {
        {"cc matches", nullptr, "<p><versionid>1</versionid><cc>US\n  CN</cc></p>", "One"},
        {"sku fails on a country-code machine", nullptr,
         "<p><versionid>1</versionid><sku>C233</sku></p><p><versionid>2</versionid></p>", "Two"},
        {"cc and sku never match", nullptr,
         "<p><versionid>1</versionid><cc>CN</cc><sku>C233</sku></p><p><versionid>2</versionid></p>", "Two"},
        {"another country", L"$QUA000DE",
         "<p><versionid>1</versionid><cc>CN</cc></p><p><versionid>2</versionid><cc>DE</cc></p>", "Two"},
        {"lower-case code matches by C-version", L"$QUA000de",
         "<p><versionid>1</versionid><cc>de</cc></p><p><versionid>2</versionid><sku>C100\tC233</sku></p>",
         "Two"},
        {"group 0 is no restriction", nullptr, "<p><versionid>2</versionid><groupid>0</groupid></p>", "Two"},
        {"any other group fails", nullptr,
         "<p><versionid>2</versionid><groupid>1</groupid></p><p><versionid>1</versionid></p>", "One"},
        {"product never holds the empty device type", nullptr,
         "<p><versionid>2</versionid><product>Alder Birch</product></p><p><versionid>1</versionid></p>",
         "One"},
        {"every occurrence must hold", nullptr,
         "<p><versionid>2</versionid><cc>CN</cc><cc>DE</cc></p><p><versionid>1</versionid></p>", "One"},
        {"the first match decides even without its version", nullptr,
         "<p><versionid>7</versionid></p><p><versionid>1</versionid></p>", nullptr},
        {"a policy without versionid is passed over", nullptr,
         "<p><cc>CN</cc></p><p><versionid>2</versionid></p>", "Two"},
    };
    for (const Case& c : cases) {
        MachineBuilder builder;
        if (c.oemString)
            builder.OemStrings({c.oemString});
        ScopedMachine m(builder);
        RemovePolicy(m, kServerPolicy);
        WritePolicy(kLocalPolicy, PolicyXml("1.0.0.0", c.policies, versions));
        auto shelf = KVASoftShelfTestAccess::Make();
        EXPECT_EQ(shelf->IsSupportPlugin("One"), c.offered && std::string(c.offered) == "One") << c.name;
        EXPECT_EQ(shelf->IsSupportPlugin("Two"), c.offered && std::string(c.offered) == "Two") << c.name;
    }
}

TEST_IN_A_PROCESS_OF_ITS_OWN(SoftShelfPolicy, TheCountryCodeAndItsFlag) {
    struct Case {
        const wchar_t* oemString;
        const char* cc;
        bool flag;
    } cases[] = {
        {nullptr, "CN", true},
        {L"$QUA000DE", "DE", true},
        {L"$QUA000de", "de", false},
    };
    for (const Case& c : cases) {
        MachineBuilder builder;
        if (c.oemString)
            builder.OemStrings({c.oemString});
        ScopedMachine m(builder);
        WritePolicy(kLocalPolicy, OfferingFile("9.0.0.0", "A"));
        auto shelf = KVASoftShelfTestAccess::Make();
        EXPECT_EQ(shelf->GetCC(), c.cc);
        EXPECT_EQ(shelf->IsCCSupport(), c.flag);
    }
}

TEST_IN_A_PROCESS_OF_ITS_OWN(SoftShelfPolicy, TheHidingRules) {
    // The IT answer is computed once per process; its hiding has a test of its own.
    struct Case {
        const char* name;
        const char* props;
        bool auric;
        bool offered;
    } cases[] = {
        {"plain", "china", false, true},
        {"ITNo on an ordinary machine", "ITNo china", false, true},
        // The device type is empty here, so the bare tokens apply.
        {"bare No", "No china", false, false},
        {"bare AuricNo on the own brand", "AuricNo china", false, true},
        {"bare AuricNo on an Auric machine", "AuricNo china", true, false},
        {"product name", "RLC-T14No china", false, false},
        {"secondary SKU", "SKU9No china", false, false},
        {"another product", "RLC-T15No china", false, true},
    };
    for (const Case& c : cases) {
        MachineBuilder builder;
        builder.SmBios("productName", L"RLC-T14")
            .SmBios("secondarySku", L"SKU9")
            .Fact("/smbios/auric", c.auric);
        ScopedMachine m(builder);
        WritePolicy(kLocalPolicy, OfferingFile("9.0.0.0", "P", c.props));
        auto shelf = KVASoftShelfTestAccess::Make();
        EXPECT_EQ(shelf->IsSupportPlugin("P"), c.offered) << c.name;
        EXPECT_EQ(shelf->IsSupportProperty("P", "china"), c.offered) << c.name;
        std::string props;
        EXPECT_TRUE(shelf->GetSupportProperty("P", props)) << c.name;
        EXPECT_NE(props.find("china"), std::string::npos) << c.name;
    }
}

TEST_IN_A_PROCESS_OF_ITS_OWN(SoftShelfPolicy, HiddenOnAnITMachineWhileItsPropertiesStillList) {
    ScopedMachine m(MachineBuilder().RegString(
        L"HKLM\\SOFTWARE\\WOW6432Node\\QUARION\\Vireo5.0\\Composites\\vireo", L"InstallPath", L"C:\\Vireo"));
    WritePolicy(kLocalPolicy, OfferingFile("9.0.0.0", "BigData", "ITNo upload"));
    EXPECT_FALSE(GetSupportPlugin("BigData"));
    EXPECT_FALSE(IsSupportProperty("BigData", "upload"));
    std::string props;
    EXPECT_TRUE(KVASoftShelf::GetInstance()->GetSupportProperty("BigData", props));
    EXPECT_EQ(props, "ITNo upload");
}

TEST(SoftShelfPolicy, PropertiesComeSortedOnceAndTheLaterEntryWins) {
    ScopedMachine m;
    WritePolicy(
        kLocalPolicy,
        PolicyXml("9.0.0.0", "<p><versionid>1</versionid></p>",
                  "<v id=\"1\"><i name=\"A\" prop=\"old\"/><i name=\"A\" prop=\"zeta  alpha\nbeta alpha\"/>"
                  "<i name=\"Empty\" prop=\"\"/><i name=\"None\"/></v>"));
    auto shelf = KVASoftShelfTestAccess::Make();
    std::string props = "untouched";
    EXPECT_TRUE(shelf->GetSupportProperty("A", props));
    EXPECT_EQ(props, "alpha beta zeta");
    EXPECT_FALSE(shelf->IsSupportProperty("A", "old"));
    EXPECT_TRUE(shelf->GetSupportProperty("Empty", props));
    EXPECT_EQ(props, "");
    EXPECT_TRUE(shelf->IsSupportPlugin("None"));
    props = "untouched";
    EXPECT_FALSE(shelf->GetSupportProperty("Missing", props));
    EXPECT_EQ(props, "untouched");
}

TEST_IN_A_PROCESS_OF_ITS_OWN(SoftShelfPolicy, FlatExportsRefuseNullsAndAnswerForTheSingleton) {
    ScopedMachine m;
    WritePolicy(kLocalPolicy, OfferingFile("9.0.0.0", "AfterSalePlugin", "china"));
    EXPECT_FALSE(GetSupportPlugin(nullptr));
    EXPECT_FALSE(IsSupportProperty(nullptr, "china"));
    EXPECT_FALSE(IsSupportProperty("AfterSalePlugin", nullptr));
    EXPECT_TRUE(GetSupportPlugin("AfterSalePlugin"));
    EXPECT_TRUE(IsSupportProperty("AfterSalePlugin", "china"));
    EXPECT_FALSE(IsSupportProperty("afterSalePlugin", "china"));
    EXPECT_TRUE(KVASoftShelf::GetInstance()->CheckCountryCodeIsCN());
}

TEST_IN_A_PROCESS_OF_ITS_OWN(SoftShelfPolicy, ChinaByPropertyOnAMachineMatchedByCVersion) {
    ScopedMachine m(MachineBuilder().OemStrings({L"$QUA000de"}));
    WritePolicy(kLocalPolicy, OfferingFile("9.0.0.0", "AfterSalePlugin", "china"));
    EXPECT_FALSE(KVASoftShelf::GetInstance()->IsCCSupport());
    EXPECT_TRUE(KVASoftShelf::GetInstance()->CheckCountryCodeIsCN());
}

TEST_IN_A_PROCESS_OF_ITS_OWN(SoftShelfPolicy, NotChinaWithoutThePropertyOnAMachineMatchedByCVersion) {
    ScopedMachine m(MachineBuilder().OemStrings({L"$QUA000de"}));
    WritePolicy(kLocalPolicy, OfferingFile("9.0.0.0", "AfterSalePlugin", "global"));
    EXPECT_FALSE(KVASoftShelf::GetInstance()->CheckCountryCodeIsCN());
}
