#include "FeatureSwitch.h"

#include <string>

#include <gtest/gtest.h>

#include "DDProtocol.h"
#include "FeatureRule.h"
#include "IdentityTestSupport.h"
#include "child_process.h"

using namespace ProductAdapt;
using identity_test::kProgramDirW;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;

namespace {

const std::wstring kPolicy = kProgramDirW + L"\\config\\local_config\\softshelf_version.dat";

// The soft shelf offers plug-in "P" with property "p1" on every machine.
void OfferPlugin() {
    ASSERT_EQ(DDProtocol::EncryXmlFile(kPolicy,
                                       "<s><fileversion>9.0.0.0</fileversion><policies><p><versionid>1"
                                       "</versionid></p></policies><versions><v id=\"1\"><i name=\"P\" "
                                       "prop=\"p1\"/></v></versions></s>"),
              1);
}

struct RuleRun {
    int init;
    int match;
    bool result;
};

RuleRun RunRule(const std::string& ruleClass, const std::string& dataType, const std::string& oper,
                const std::string& data) {
    RuleRun run{-1, -1, false};
    std::shared_ptr<RuleInterface> rule = CreateRule(ruleClass);
    if (!rule)
        return run;
    run.init = rule->Init(dataType, oper, data);
    if (run.init == 0)
        run.match = rule->Match(run.result);
    return run;
}

// A feature-switch file of the given XML at a path of its own; the instance for it.
FeatureSwitch* Load(const ScopedMachine& m, const std::string& name, const std::string& xml,
                    int* status = nullptr) {
    std::string path = "C:\\ProgramData\\switches\\" + name + ".dat";
    std::filesystem::path linux = m.Map(identity_test::Wide(path));
    std::filesystem::create_directories(linux.parent_path());
    EXPECT_EQ(DDProtocol::EncryXmlFile(identity_test::Wide(path), xml), 1);
    FeatureSwitch* instance = nullptr;
    int result = FeaureSwitchInit(path.c_str(), &instance);
    if (status)
        *status = result;
    return instance;
}

int Query(FeatureSwitch* instance, const char* name) {
    int status = -1;
    int result = GetFeatureSwitch(instance, name, &status);
    return result == 0 ? status : -100 - result;
}

} // namespace

TEST(FeatureRules, FactoriesByNormalisedNames) {
    EXPECT_TRUE(std::dynamic_pointer_cast<RuleProductName>(CreateRule("  ProductName ")));
    EXPECT_TRUE(std::dynamic_pointer_cast<RuleProductSecSku>(CreateRule("PRODUCTSECSKU")));
    EXPECT_TRUE(std::dynamic_pointer_cast<RuleToBusiness>(CreateRule("tobusiness")));
    EXPECT_TRUE(std::dynamic_pointer_cast<RuleKvaSoftShelf>(CreateRule("KvaSoftShelf")));
    EXPECT_TRUE(std::dynamic_pointer_cast<RuleDistributeChannel>(CreateRule("distributeChannel")));
    EXPECT_FALSE(CreateRule("product_name"));
    EXPECT_FALSE(CreateRule(""));
    EXPECT_FALSE(CreateRule("\tproductname"));
    EXPECT_TRUE(CreateData(" String:List"));
    EXPECT_TRUE(CreateData("string"));
    EXPECT_FALSE(CreateData("list"));
    EXPECT_FALSE(CreateData(""));
}

TEST(FeatureRules, TextComparison) {
    struct Case {
        const char* value;
        const char* data;
        const char* oper;
        int rc;
        bool result;
    } cases[] = {
        {"ABC;", "ABC;DEF;", "in", 0, true}, {"ABC;", "XABC;", "in", 0, true},
        {"ABC;", "AB;", "in", 0, false},     {"ABC;", "AB;", "notin", 0, true},
        {"abc;", " ABC; ", " IN ", 0, true}, {"", "anything", "in", 0, true},
        {"ABC;", "ABC;", "equal", 1, false}, {"Unconcerned", "unconcerned", "in", 0, true},
    };
    for (const Case& c : cases) {
        DataString data;
        EXPECT_EQ(data.Init(c.value, c.data, c.oper), 0);
        bool result = false;
        EXPECT_EQ(data.Match(result), c.rc) << c.value << " " << c.data << " " << c.oper;
        EXPECT_EQ(result, c.result) << c.value << " " << c.data << " " << c.oper;
    }
}

TEST(FeatureRules, BusinessConsumerTypes) {
    struct Case {
        int type; // -1: not reported
        const char* dataType;
        const char* data;
        RuleRun expected;
    } cases[] = {
        {3, "string:list", "LB;SMB_ONLINE;", {0, 0, true}},
        {4, "String:List", "LB;SMB_ONLINE;", {0, 0, true}},
        {5, "string", "LB;SMB_ONLINE;", {0, 0, false}},
        {6, "string", "Unconcerned", {0, 0, true}},
        {3, "list", "LB;", {0, 2, false}},
        {-1, "string", "LB;", {0, 1, false}},
    };
    for (const auto& c : cases) {
        MachineBuilder builder;
        if (c.type >= 0)
            builder.Fact("/smbios/consumerType", c.type);
        ScopedMachine m(builder);
        RuleRun run = RunRule("tobusiness", c.dataType, "in", c.data);
        EXPECT_EQ(run.init, c.expected.init) << c.type;
        EXPECT_EQ(run.match, c.expected.match) << c.type;
        EXPECT_EQ(run.result, c.expected.result) << c.type;
    }
}

TEST(FeatureRules, SecondarySkuAndProductName) {
    {
        ScopedMachine m(MachineBuilder().SmBios("secondarySku", L"SKU9"));
        RuleRun run = RunRule("productsecsku", "string:list", "in", "SKU1;SKU9;");
        EXPECT_EQ(run.init, 0);
        EXPECT_EQ(run.match, 0);
        EXPECT_TRUE(run.result);
        EXPECT_EQ(RunRule("productsecsku", "list", "in", "SKU9;").match, 2);
    }
    {
        ScopedMachine m(MachineBuilder().SmBios("secondarySku", L""));
        EXPECT_EQ(RunRule("productsecsku", "string", "in", "SKU9;").init, 1);
    }
    ScopedMachine m;
    std::string name;
    name = ProductCheckSupport::GetDeviceTypeEx();
    RuleRun run = RunRule("productname", "string", "in", name + ";");
    if (name.empty()) {
        EXPECT_EQ(run.init, 1);
    } else {
        EXPECT_EQ(run.init, 0);
        EXPECT_TRUE(run.result);
    }
}

// The cases marked to run in a process of their own count on being the first of their process to
// ask: the sales-channel facts and the shipped switch file are read once per process.
TEST_IN_A_PROCESS_OF_ITS_OWN(FeatureRules, SoftShelfRules) {
    ScopedMachine m;
    OfferPlugin();
    struct Case {
        const char* dataType;
        const char* oper;
        const char* data;
        RuleRun expected;
    } cases[] = {
        {"IsSupportPlugin", "in", "P;", {0, 0, true}},
        {"IsSupportPlugin", " IN ", "Q;;P", {0, 0, false}},
        {"IsSupportPlugin", "notin", "P", {0, 0, false}},
        {"IsSupportPlugin", "other", "Q", {0, 0, true}},
        {"IsSupportProperty", "in", "P;p1;", {0, 0, true}},
        {"IsSupportProperty", "in", "P;;p2", {0, 0, false}},
        {"issupportplugin", "in", "P;", {0, 1, false}},
        {"IsSupportProperty", "in", "Plugin;", {0, 2, false}},
    };
    for (const auto& c : cases) {
        RuleRun run = RunRule("kvasoftshelf", c.dataType, c.oper, c.data);
        EXPECT_EQ(run.init, c.expected.init) << c.dataType << " " << c.data;
        EXPECT_EQ(run.match, c.expected.match) << c.dataType << " " << c.data;
        EXPECT_EQ(run.result, c.expected.result) << c.dataType << " " << c.data;
    }
}

TEST_IN_A_PROCESS_OF_ITS_OWN(FeatureRules, SalesChannelOnAPlainMachine) {
    ScopedMachine m(MachineBuilder().SmBios("manufacturer", L"QUARION"));
    EXPECT_FALSE(RunRule("distributechannel", "string", "in", "IT;shope;").result);
    EXPECT_TRUE(RunRule("distributechannel", "string", "notin", "IT;shope;").result);
    EXPECT_TRUE(RunRule("distributechannel", "string", "  NotIn ", "IT;shope;").result);
    RuleRun bad = RunRule("distributechannel", "string", "is", "IT;");
    EXPECT_EQ(bad.init, 0);
    EXPECT_EQ(bad.match, 2);
}

TEST_IN_A_PROCESS_OF_ITS_OWN(FeatureSwitches, TheDefaultFileIsMissing) {
    ScopedMachine m;
    std::filesystem::remove(m.Map(kProgramDirW + L"\\config\\product_adapter\\FeatureSwitch.dat"));
    EXPECT_EQ(DefaultFeaureSwitchInit(), 1);
    int status = -1;
    EXPECT_EQ(GetDefaultFeatureSwitch("WifiDirectTransfer", &status), 1);
    EXPECT_EQ(status, -1);
}

TEST_IN_A_PROCESS_OF_ITS_OWN(FeatureSwitches, TheShippedDefaultFileLoads) {
    ScopedMachine m;
    EXPECT_EQ(DefaultFeaureSwitchInit(), 0);
    int status = -1;
    EXPECT_EQ(GetDefaultFeatureSwitch("WifiDirectTransfer", &status), 0);
    EXPECT_EQ(status, 3);
    EXPECT_EQ(GetDefaultFeatureSwitch("NoSuchFeature", &status), 7);
    EXPECT_EQ(GetDefaultFeatureSwitch(nullptr, &status), 10);
    EXPECT_EQ(GetDefaultFeatureSwitch("WifiDirectTransfer", nullptr), 10);
}

TEST(FeatureSwitches, LoadingFailures) {
    ScopedMachine m;
    FeatureSwitch* instance = nullptr;
    EXPECT_EQ(FeaureSwitchInit("C:\\ProgramData\\switches\\missing.dat", &instance), 1);
    ASSERT_NE(instance, nullptr);
    int status = -1;
    EXPECT_EQ(GetFeatureSwitch(instance, "A", &status), 1);

    std::filesystem::create_directories(m.Map(L"C:\\ProgramData\\switches"));
    platform::testing::WriteBytes(m.Map(L"C:\\ProgramData\\switches\\plain.dat"),
                                  "<r><Feature name=\"A\"/></r>");
    EXPECT_EQ(FeaureSwitchInit("C:\\ProgramData\\switches\\plain.dat", &instance), 2);

    int loaded = -1;
    FeatureSwitch* notXml = Load(m, "notxml", "this is <not xml", &loaded);
    EXPECT_EQ(loaded, 0);
    EXPECT_EQ(Query(notXml, "A"), -107);

    EXPECT_EQ(FeaureSwitchInit(nullptr, &instance), 10);
    EXPECT_EQ(FeaureSwitchInit("C:\\x.dat", nullptr), 10);
    EXPECT_EQ(GetFeatureSwitch(nullptr, "A", &status), 10);
    status = -1;
    EXPECT_EQ(GetFeatureSwitch(notXml, nullptr, &status), 10);
    EXPECT_EQ(status, -1);
    EXPECT_EQ(GetFeatureSwitch(notXml, "A", nullptr), 10);
}

TEST_IN_A_PROCESS_OF_ITS_OWN(FeatureSwitches, FeaturesRulesAndSubFeatures) {
    ScopedMachine m(MachineBuilder().Fact("/smbios/consumerType", 3));
    OfferPlugin();
    platform::testing::ClearCaptured("logger");
    FeatureSwitch* fs = Load(m, "features", R"(<root>
        <Ignored name="BeforeTheFirstFeature"/>
        <Feature name="NoRules"/>
        <Feature name="Business"><ruleClass name="tobusiness" ruleDataType="string" ruleOper="in">LB;</ruleClass></Feature>
        <Feature name="NotBusiness"><ruleClass name="tobusiness" ruleDataType="string" ruleOper="notin">LB;</ruleClass></Feature>
        <AnyName name="Unknown"><ruleClass name="nosuchclass" ruleDataType="string" ruleOper="in">x</ruleClass></AnyName>
        <Feature name="LineFeeds"><ruleClass name="&#10;kvasoftshelf&#10;" ruleDataType="IsSupportPlugin" ruleOper="in&#10;">
P;
</ruleClass></Feature>
        <Feature name="SecondRuleFails">
            <ruleClass name="kvasoftshelf" ruleDataType="IsSupportPlugin" ruleOper="in">P;</ruleClass>
            <other name="kvasoftshelf" ruleDataType="IsSupportPlugin" ruleOper="in">Q;</other>
        </Feature>
        <Feature name="InitFails"><ruleClass name="productsecsku" ruleDataType="string" ruleOper="in">x</ruleClass></Feature>
        <Feature name="Parent">
            <SubFeature name="ChildOn"/>
            <SubFeature name="ChildOff"><ruleClass name="tobusiness" ruleDataType="string" ruleOper="notin">LB;</ruleClass></SubFeature>
            <SubFeature name=""/>
            <SubFeature name="NoRules"/>
        </Feature>
        <Feature name="OffParent">
            <ruleClass name="tobusiness" ruleDataType="string" ruleOper="in">SMB_ONLINE;</ruleClass>
            <SubFeature name="UnderOff"><ruleClass name="nosuchclass"/></SubFeature>
        </Feature>
        <Feature name="Business"/>
        <Feature>no name</Feature>
    </root>)");
    ASSERT_NE(fs, nullptr);
    EXPECT_EQ(fs->QueryStatus(), 0);
    struct Case {
        const char* name;
        int expected; // status, or -100 - result code
    } cases[] = {
        {"BeforeTheFirstFeature", -107},
        {"NoRules", 3},
        {"Business", 3},
        {"NotBusiness", 2},
        {"Unknown", -107},
        {"LineFeeds", 3},
        {"SecondRuleFails", 2},
        {"InitFails", -107},
        {"Parent", 3},
        {"ChildOn", 3},
        {"ChildOff", 2},
        {"OffParent", 2},
        {"UnderOff", 2},
        {"", -107},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Query(fs, c.name), c.expected) << c.name;
    auto logged = [](const std::wstring& line) {
        for (const auto& l : platform::testing::CapturedTexts("logger"))
            if (l.find(line) != std::wstring::npos)
                return true;
        return false;
    };
    EXPECT_TRUE(logged(L"feature config repeate, name:Business(ProductAdapt::FeatureSwitch::ParseFeatue)"));
    EXPECT_TRUE(logged(L"feature config repeate, name:NoRules(ProductAdapt::FeatureSwitch::AddSubFeature)"));
    EXPECT_TRUE(logged(L"feature empty(ProductAdapt::FeatureSwitch::PraseSubFeature)"));
    EXPECT_TRUE(logged(
        L"Init rule failed, ruleDataType:string ,ruleOper:in , data:x(ProductAdapt::Feature::PraseRules)"));
}

TEST(FeatureSwitches, OnePathOneInstance) {
    ScopedMachine m;
    FeatureSwitch* first = Load(m, "same", "<r><Feature name=\"A\"/></r>");
    FeatureSwitch* second = nullptr;
    EXPECT_EQ(FeaureSwitchInit("C:\\ProgramData\\switches\\.\\other\\..\\same.dat", &second), 0);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Query(second, "A"), 3);
}
