#include "DriverList.h"

#include <string>

#include <gtest/gtest.h>

#include "DDProtocol.h"
#include "IdentityTestSupport.h"
#include "child_process.h"

using namespace ProductAdapt;
using identity_test::HasDebugLine;
using identity_test::kProgramDirW;
using platform::testing::MachineBuilder;
using platform::testing::ScopedMachine;
using platform::testing::WriteBytes;

namespace {

const std::wstring kInstalled = kProgramDirW + L"\\config\\product_adapter\\";
const std::wstring kDownloaded =
    L"C:\\ProgramData\\Vaved\\Orvane\\cache\\driverMgmt\\config\\product_adapter\\";
const std::wstring kServerCopy = L"C:\\ProgramData\\Vaved\\Keelhouse\\DriverUpgrade\\DriverListServer.xml";

// An item element; empty texts leave the child out.
std::string Item(const std::string& type, const std::string& id, const std::string& appname,
                 const std::string& hwid = "", const std::string& extra = "") {
    std::string xml = "<driver>";
    if (!type.empty())
        xml += "<type>" + type + "</type>";
    xml += "<id>" + id + "</id>";
    if (!appname.empty())
        xml += "<appname>" + appname + "</appname>";
    xml += "<packagename>pkg" + id + "</packagename>";
    if (!hwid.empty())
        xml += "<hwid>" + hwid + "</hwid>";
    return xml + extra + "</driver>";
}

std::string Catalogue(const std::string& product, const std::string& items, const std::string& more = "") {
    return "<DriverList><" + product + ">" + items + "</" + product + ">" + more + "</DriverList>";
}

void WriteFile(const ScopedMachine& m, const std::wstring& path, const std::string& text) {
    std::filesystem::path p = m.Map(path);
    std::filesystem::create_directories(p.parent_path());
    WriteBytes(p, text);
}

// The catalogue reloaded for the current machine.
DriverList& Reloaded() {
    identity_test::ReloadIdentity();
    DriverList::GetInstance().Reset();
    return DriverList::GetInstance();
}

int Status() {
    int status = 1;
    DriverList::GetInstance().GetAllDriverItems(status);
    return status;
}

std::vector<std::string> Ids() {
    int status = 0;
    std::vector<std::string> ids;
    for (const DriverItem& item : DriverList::GetInstance().GetAllDriverItems(status))
        ids.push_back(item.id);
    return ids;
}

// The catalogue is chosen by the product name, which the machine type tells only for models it knows.
#define REQUIRE_PRODUCT_NAME()                                                                               \
    do {                                                                                                     \
        if (ProductCheckSupport::GetDeviceTypeEx().empty())                                                  \
            GTEST_SKIP() << "the machine type does not name this machine's product here";                    \
    } while (0)

MachineBuilder Alder() {
    return identity_test::MachineOfProduct(L"Alder");
}

} // namespace

TEST(DriverCatalogue, WithoutAProductNameNothingLoads) {
    ScopedMachine m(MachineBuilder().WithoutSmBios());
    DriverList& list = Reloaded();
    if (!ProductCheckSupport::GetDeviceTypeEx().empty())
        GTEST_SKIP() << "the machine type names the product here";
    EXPECT_EQ(Status(), DRIVER_LIST_NO_PRODUCT_NAME);
    EXPECT_TRUE(Ids().empty());
    EXPECT_EQ(list.GetDriverListVersion(), "1.0.0.0");

    // Lookups on a failed catalogue: empty answers and their lines.
    EXPECT_EQ(list.GetAppNameById("15"), L"");
    EXPECT_TRUE(HasDebugLine(
        L"fail to get all driver item. status:-8, driverID:15(ProductAdapt::DriverList::GetAppNameById)\n"));
    EXPECT_EQ(list.GetProductModelByName("Relocra"), "");
    EXPECT_TRUE(HasDebugLine(L"fail to get all driver item. status:-8, driverName:Relocra"
                             L"(ProductAdapt::DriverList::GetProductModelByName)\n"));
    EXPECT_EQ(list.GetDriverTypeById("15"), 0);
    std::vector<std::string> depends{"stale"};
    list.GetDriverDependIdById("15", depends);
    EXPECT_TRUE(depends.empty());
    EXPECT_TRUE(list.GetHardIdListById("15").empty());
    EXPECT_FALSE(list.IsErrorCodeExists("15", "1001"));
    EXPECT_EQ(list.GetFullHardWareId("PCI\\VEN_8086"), "");

    // Only the first eight fields of the caller's record are cleared.
    DriverItem item;
    item.type = 5;
    item.id = item.appname = item.packagename = item.hardwareIds = item.regpath = item.defaultValue = "x";
    item.depends = {"x"};
    item.category = item.pkgTypeNeedReport = item.errorCode = item.dllName = item.productModel = "kept";
    EXPECT_EQ(list.GetDriverItemByName("Relocra", item), DRIVER_LIST_NO_PRODUCT_NAME);
    EXPECT_EQ(item.type, 0);
    EXPECT_TRUE(item.id.empty() && item.appname.empty() && item.packagename.empty() &&
                item.hardwareIds.empty() && item.regpath.empty() && item.defaultValue.empty() &&
                item.depends.empty());
    EXPECT_EQ(item.category + item.pkgTypeNeedReport + item.errorCode + item.dllName + item.productModel,
              "keptkeptkeptkeptkept");

    std::vector<DriverInfo> infos(2);
    DriverInfoListMgr::GetInstance()->GetDriverList(infos);
    EXPECT_TRUE(infos.empty());
    EXPECT_TRUE(HasDebugLine(
        L"fail to get all driver item. status:-8(ProductAdapt::DriverInfoListMgr::GetDriverList)\n"));
    EXPECT_EQ(DriverInfoListMgr::GetInstance()->GetDrvType("15"), 0);
    EXPECT_TRUE(HasDebugLine(L"fail to get all driver item. status:-8, "
                             L"driverID:15(ProductAdapt::DriverInfoListMgr::GetDrvType)\n"));
}

// The cases marked to run in a process of their own count on being the first of their process to
// ask: the Wi-Fi vendor and the channel facts are kept from the first time the process asks.
TEST_IN_A_PROCESS_OF_ITS_OWN(DriverCatalogue, TheHardwareLibrarysVendorHolds) {
    ScopedMachine m(MachineBuilder().WifiCard("Realtek"));
    DriverList& list = Reloaded();
    EXPECT_EQ(list.GetWifiManuType(), WifiCardManuType::Realtek);
    EXPECT_EQ(list.GetWifiManuType(), WifiCardManuType::Realtek);
}

TEST_IN_A_PROCESS_OF_ITS_OWN(DriverCatalogue, AnUnknownVendorWithoutACatalogueEntryStaysUnknown) {
    ScopedMachine m(MachineBuilder().WifiCard("Broadcom"));
    DriverList& list = Reloaded();
    EXPECT_EQ(list.GetWifiManuType(), WifiCardManuType::Unknown);
    EXPECT_EQ(list.GetWifiManuType(), WifiCardManuType::Unknown);
}

TEST(DriverCatalogue, StoringTheServerCopy) {
    ScopedMachine m(Alder());
    DriverList& list = Reloaded();
    EXPECT_EQ(list.SyncDriverListServer(""), DRIVER_LIST_LOAD_FAILED);
    EXPECT_EQ(list.SyncDriverListServer("<not xml"), DRIVER_LIST_LOAD_FAILED);
    EXPECT_FALSE(std::filesystem::exists(m.Map(kServerCopy)));

    std::string copy = "<list><device>Alder</device><version>2.0.0.1</version><Alder>" +
                       Item("0", "30", "Relocra") + "</Alder></list>";
    int result = list.SyncDriverListServer(copy);
    // Stored where the reload reads it, its folder made on the way.
    EXPECT_TRUE(std::filesystem::exists(m.Map(kServerCopy)));
    if (ProductCheckSupport::GetDeviceTypeEx().empty()) {
        // The reload's failure is the call's answer.
        EXPECT_EQ(result, DRIVER_LIST_NO_PRODUCT_NAME);
        return;
    }
    EXPECT_EQ(result, DRIVER_LIST_SUCCESS);
    EXPECT_EQ(list.GetDriverListVersion(), "2.0.0.1");
    EXPECT_EQ(Ids(), std::vector<std::string>{"30"});
}

TEST(DriverCatalogue, TheFileFollowsTheBuildBranchAndADownloadedCopyWins) {
    struct Case {
        const wchar_t* branch;
        const char* file;
    } cases[] = {
        {L"rs1_release", "rs1"},    {L"RS1_RELEASE", "plain"}, {L"rs2_release", "rs2"},
        {L"rs10_release", "plain"}, {L"rs5_release", "plain"}, {L"rs_prerelease", "plain"},
        {L"ni_release", "plain"},
    };
    for (const Case& c : cases) {
        ScopedMachine m(Alder().OsBuild(14393, 0, c.branch));
        for (const char* variant : {"plain", "rs1", "rs2"}) {
            std::wstring file = std::string(variant) == "plain"
                                    ? L"DriverList.xml"
                                    : identity_test::Wide(variant) + L"_DriverList.xml";
            WriteFile(m, kInstalled + file, Catalogue("default", Item("0", variant, "App")));
        }
        Reloaded();
        REQUIRE_PRODUCT_NAME();
        EXPECT_EQ(Ids(), std::vector<std::string>{c.file});
    }
    ScopedMachine m(Alder());
    WriteFile(m, kInstalled + L"DriverList.xml", Catalogue("default", Item("0", "installed", "App")));
    WriteFile(m, kDownloaded + L"DriverList.xml", Catalogue("default", Item("0", "downloaded", "App")));
    Reloaded();
    EXPECT_EQ(Ids(), std::vector<std::string>{"downloaded"});
}

TEST(DriverCatalogue, TheProductsElementThenDefault) {
    struct Case {
        const char* name;
        std::string xml;
        int status;
        std::vector<std::string> ids;
    } cases[] = {
        {"own element",
         Catalogue("Alder", Item("0", "own", "A"), "<default>" + Item("0", "def", "A") + "</default>"),
         0,
         {"own"}},
        {"default",
         Catalogue("Birch", Item("0", "birch", "A"), "<default>" + Item("0", "def", "A") + "</default>"),
         0,
         {"def"}},
        {"neither", Catalogue("Birch", Item("0", "birch", "A")), DRIVER_LIST_NO_PRODUCT_NODE, {}},
        {"first driver onward",
         Catalogue("Alder",
                   "<x>" + Item("0", "before", "A") + "</x>" + Item("0", "1", "A") +
                       "<anything><type>0</type><id>2</id><appname>B</appname><packagename>p</packagename>"
                       "</anything>"),
         0,
         {"1", "2"}},
        {"no driver", Catalogue("Alder", "<x/>"), 0, {}},
        {"not XML", "<DriverList>", DRIVER_LIST_LOAD_FAILED, {}},
    };
    for (const Case& c : cases) {
        ScopedMachine m(Alder());
        WriteFile(m, kInstalled + L"DriverList.xml", c.xml);
        Reloaded();
        REQUIRE_PRODUCT_NAME();
        EXPECT_EQ(Status(), c.status) << c.name;
        EXPECT_EQ(Ids(), c.ids) << c.name;
    }
    ScopedMachine m(Alder());
    std::filesystem::remove(m.Map(kInstalled + L"DriverList.xml"));
    Reloaded();
    EXPECT_EQ(Status(), DRIVER_LIST_NOT_FOUND);
    EXPECT_TRUE(HasDebugLine(L"Load DrverList failed: -3(ProductAdapt::DriverList::LoadConfig)\n"));
}

TEST_IN_A_PROCESS_OF_ITS_OWN(DriverCatalogue, ItemsAndTheirRequiredParts) {
    MachineBuilder builder = Alder();
    builder.Fact("/devices",
                 nlohmann::json::array({{{"hardwareIds", {"ACPI\\VEN_QUA&DEV_0001", "ACPI\\QUA0001"}}}}));
    ScopedMachine m(builder);
    WriteFile(m, kInstalled + L"DriverList.xml",
              Catalogue("Alder", Item("0", "plain", "A") + Item("", "notype", "A") + Item("0", "noapp", "") +
                                     Item("12abc", "twelve", "A") + Item("x12", "letters", "A") +
                                     Item("4294967296", "big", "A") + Item("-1", "minus", "A") +
                                     Item("1", "present", "A", "NOPE;DEV_0001") +
                                     Item("1", "absent", "A", "NOPE") + Item("1", "nohwid", "A") +
                                     Item("0", "45", "Guide")));
    Reloaded();
    REQUIRE_PRODUCT_NAME();
    EXPECT_EQ(Ids(),
              (std::vector<std::string>{"plain", "twelve", "letters", "big", "minus", "present", "nohwid"}));
    DriverList& list = DriverList::GetInstance();
    EXPECT_EQ(list.GetDriverTypeById("twelve"), 12);
    EXPECT_EQ(list.GetDriverTypeById("letters"), 0);
    EXPECT_EQ(list.GetDriverTypeById("big"), 0);
    EXPECT_EQ(list.GetDriverTypeById("minus"), -1);
    EXPECT_TRUE(HasDebugLine(L"find invalid driver node.(ProductAdapt::DriverList::PraseDriverItem)\n"));
    std::string property("ACPI\\VEN_QUA&DEV_0001\0ACPI\\QUA0001\0\0", 36);
    EXPECT_EQ(list.GetFullHardWareId("ACPI\\QUA0001"), property);
    EXPECT_EQ(list.GetFullHardWareId("ACPI\\QUA"), "");
}

TEST(DriverCatalogue, LookupsByIdAndName) {
    ScopedMachine m(Alder());
    WriteFile(
        m, kInstalled + L"DriverList.xml",
        Catalogue("Alder", Item("0", "15", "Wireless", "PCI\\VEN_10EC;PCI\\VEN_8086",
                                "<errorCode>1001;1002</errorCode><depends>3;;4</depends>"
                                "<productModel>M1</productModel>") +
                               Item("2", "15", "Other", "PCI\\VEN_17CB", "<errorCode>2002</errorCode>")));
    Reloaded();
    REQUIRE_PRODUCT_NAME();
    DriverList& list = DriverList::GetInstance();
    EXPECT_TRUE(list.IsErrorCodeExists("15", "1002"));
    EXPECT_FALSE(list.IsErrorCodeExists("15", "2002"));
    EXPECT_FALSE(list.IsErrorCodeExists("15", "100"));
    EXPECT_EQ(list.GetHardIdListById("15"),
              (std::vector<std::wstring>{L"PCI\\VEN_10EC;PCI\\VEN_8086", L"PCI\\VEN_17CB"}));
    DriverItem item;
    EXPECT_EQ(list.GetDriverItemByName("WIRELESS", item), 0);
    EXPECT_EQ(item.productModel, "M1");
    EXPECT_EQ(list.GetProductModelByName("WIRELESS"), "");
    EXPECT_TRUE(
        HasDebugLine(L"not find driver. name:WIRELESS(ProductAdapt::DriverList::GetProductModelByName)\n"));
    EXPECT_EQ(list.GetProductModelByName("Wireless"), "M1");
    std::vector<std::string> depends;
    list.GetDriverDependIdById("15", depends);
    EXPECT_EQ(depends, (std::vector<std::string>{"3", "4"}));
    EXPECT_EQ(list.GetAppNameById("16"), L"");
    EXPECT_TRUE(HasDebugLine(L"not find driver. id:16(ProductAdapt::DriverList::GetAppNameById)\n"));
    std::vector<DriverInfo> infos(1);
    DriverInfoListMgr::GetInstance()->GetDriverList(infos);
    ASSERT_EQ(infos.size(), 3u);
    EXPECT_EQ(infos[1].appname, "Wireless");
    EXPECT_EQ(infos[2].type, 2);
}

TEST(DriverCatalogue, TheVendorFallsBackToTheWifiItemsHardwareIds) {
    struct Case {
        const char* hwid; // of item 15; null: no item 15
        WifiCardManuType vendor;
    } cases[] = {
        {"PCI\\VEN_10EC;PCI\\VEN_8086", WifiCardManuType::Unknown},
        {"PCI\\VEN_14E4", WifiCardManuType::Unknown},
        {nullptr, WifiCardManuType::Unknown},
        // Last: the first vendor found stays for the process.
        {"pci\\ven_10ec", WifiCardManuType::Realtek},
    };
    for (const Case& c : cases) {
        ScopedMachine m(Alder()
                            .WifiCard("Broadcom")
                            .PciHardwareIds({L"PCI\\VEN_10EC&DEV_C822&SUBSYS_C82310EC&REV_00",
                                             L"PCI\\VEN_14E4&DEV_43A0"}));
        WriteFile(m, kInstalled + L"DriverList.xml",
                  Catalogue("Alder", c.hwid ? Item("0", "15", "Wifi", c.hwid) : Item("0", "16", "Other")));
        Reloaded();
        REQUIRE_PRODUCT_NAME();
        if (c.vendor != WifiCardManuType::Unknown) {
            EXPECT_EQ(DriverList::GetInstance().GetWifiManuType(), c.vendor) << c.hwid;
            EXPECT_EQ(DriverList::GetInstance().GetWifiManuType(), c.vendor) << c.hwid;
            return;
        }
        EXPECT_EQ(DriverList::GetInstance().GetWifiManuType(), c.vendor) << (c.hwid ? c.hwid : "none");
    }
}

TEST(DriverCatalogue, AServerCopyForThisProductWins) {
    struct Case {
        const char* name;
        std::string copy;
        const char* version;
        std::vector<std::string> ids;
    } cases[] = {
        {"valid",
         "<l><device>Alder</device><version>3.0</version><Alder>" + Item("0", "server", "A") + "</Alder></l>",
         "3.0",
         {"server"}},
        {"another product",
         "<l><device>Birch</device><version>3.0</version><Birch>" + Item("0", "s", "A") + "</Birch></l>",
         "1.0.0.0",
         {"local"}},
        {"no element", "<l><device>Alder</device><version>3.0</version></l>", "3.0", {"local"}},
        {"no version", "<l><device>Alder</device><Alder/></l>", "1.0.0.0", {"local"}},
    };
    for (const Case& c : cases) {
        ScopedMachine m(Alder());
        WriteFile(m, kInstalled + L"DriverList.xml", Catalogue("Alder", Item("0", "local", "A")));
        WriteFile(m, kServerCopy, c.copy);
        Reloaded();
        REQUIRE_PRODUCT_NAME();
        EXPECT_EQ(DriverList::GetInstance().GetDriverListVersion(), c.version) << c.name;
        EXPECT_EQ(Ids(), c.ids) << c.name;
    }
}
