// The Wi-Fi profile model between two PCs: which profiles leave the old PC, their order, the new PC's
// own profiles, a failing write, a PC without a wireless interface, and keys kept out of the log.
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "SettingFixture.h"
#include "WlanSettings.h"
#include "wlanapi.h"

namespace {

using namespace Model::Setting;

std::wstring ProfileXml(const std::string& name, const std::string& key) {
    std::string xml = "<?xml version=\"1.0\"?><WLANProfile xmlns=\"http://www.microsoft.com/networking/WLAN/"
                      "profile/v1\"><name>" +
                      name + "</name><SSIDConfig><SSID><name>" + name +
                      "</name></SSID></SSIDConfig><connectionType>ESS</connectionType><MSM><security>"
                      "<authEncryption><authentication>WPA2PSK</authentication><encryption>AES</encryption>"
                      "</authEncryption><sharedKey><keyType>passPhrase</keyType><protected>false</protected>"
                      "<keyMaterial>" +
                      key + "</keyMaterial></sharedKey></security></MSM></WLANProfile>";
    return std::wstring(xml.begin(), xml.end());
}

struct Client {
    Client() {
        DWORD version = 0;
        EXPECT_EQ(WlanOpenHandle(2, nullptr, &version, &handle), 0u);
        PWLAN_INTERFACE_INFO_LIST list = nullptr;
        EXPECT_EQ(WlanEnumInterfaces(handle, nullptr, &list), 0u);
        if (list && list->dwNumberOfItems > 0)
            guid = list->InterfaceInfo[0].InterfaceGuid;
        WlanFreeMemory(list);
    }
    ~Client() { WlanCloseHandle(handle, nullptr); }
    void Add(const std::string& name, const std::string& key) {
        DWORD reason = 0;
        ASSERT_EQ(
            WlanSetProfile(handle, &guid, 0, ProfileXml(name, key).c_str(), nullptr, TRUE, nullptr, &reason),
            0u);
    }
    std::vector<std::wstring> Names() {
        std::vector<std::wstring> names;
        PWLAN_PROFILE_INFO_LIST list = nullptr;
        EXPECT_EQ(WlanGetProfileList(handle, &guid, nullptr, &list), 0u);
        for (DWORD i = 0; list && i < list->dwNumberOfItems; ++i)
            names.push_back(list->ProfileInfo[i].strProfileName);
        WlanFreeMemory(list);
        return names;
    }
    // The stored key of a profile, asked for in plain text.
    std::wstring Xml(const std::wstring& name) {
        LPWSTR xml = nullptr;
        DWORD flags = WLAN_PROFILE_GET_PLAINTEXT_KEY, access = 0;
        if (WlanGetProfile(handle, &guid, name.c_str(), nullptr, &xml, &flags, &access) != 0)
            return L"";
        std::wstring text = xml;
        WlanFreeMemory(xml);
        return text;
    }
    HANDLE handle = nullptr;
    GUID guid{};
};

class Wlan : public settings_test::TwoPcs {
  protected:
    // No captured log line may carry a key or a profile text.
    void ExpectNoSecretsLogged() {
        for (const auto& line : platform::testing::Captured("logger")) {
            EXPECT_EQ(line.text.find(L"secret"), std::wstring::npos)
                << std::string(line.text.begin(), line.text.end());
            EXPECT_EQ(line.text.find(L"WLANProfile"), std::wstring::npos);
        }
    }
};

TEST_F(Wlan, RoundTripSkipsTheTemporaryNetworksAndKeepsTheNewPcsOwn) {
    {
        Client old;
        old.Add("Alpha", "secret-alpha");
        old.Add("QuarionRelocra-1234", "secret-pair");
        old.Add("Home", "secret-home-old");
        old.Add("Tessary-ABCD-5678", "secret-transfer");
        old.Add("quarionrelocra-x", "secret-lower"); // the prefixes are case-sensitive
        old.Add("Tessary-", "secret-prefix-only");
        old.Add("Cafe", "secret-cafe");
    }
    WlanSettings wlan;
    std::string xml = Collect(wlan);
    EXPECT_EQ(wlan.GetResultType(), SETTING_RESULT_NONE);
    // The last profile first.
    QrXMLDocument document;
    ASSERT_EQ(document.Parse(xml), 0);
    std::vector<std::string> exported;
    for (QrXmlElement e = document.FirstNode("settings").FirstNode("wlan_settings").FirstNode("ssid");
         !e.IsElementNull(); e = e.NextSiblingElement("ssid"))
        exported.push_back(e.Attribute("name"));
    EXPECT_EQ(exported, (std::vector<std::string>{"Cafe", "quarionrelocra-x", "Home", "Alpha"}));
    // The key travels in plain text inside the profile.
    EXPECT_NE(xml.find("secret-cafe"), std::string::npos);

    UseNew();
    {
        Client own;
        own.Add("Home", "secret-home-new");
    }
    WlanSettings newWlan;
    EXPECT_TRUE(Apply(newWlan, xml));
    EXPECT_EQ(newWlan.GetResultType(), SETTING_RESULT_SUCCESS);
    Client client;
    // Written in the order received, after the new PC's own.
    EXPECT_EQ(client.Names(), (std::vector<std::wstring>{L"Home", L"Cafe", L"quarionrelocra-x", L"Alpha"}));
    EXPECT_NE(client.Xml(L"Home").find(L"secret-home-new"), std::wstring::npos);
    EXPECT_NE(client.Xml(L"Cafe").find(L"secret-cafe"), std::wstring::npos);
    ExpectNoSecretsLogged();
}

TEST_F(Wlan, StopsAtTheFirstFailingWrite) {
    UseNew();
    // The second profile's key is too short for WPA2: the new PC refuses it.
    QrXMLDocument document;
    QrXmlElement root = document.NewElement("settings");
    document.InsertEndChild(&root);
    QrXmlElement list = document.NewElement("wlan_settings");
    root.AppendNode(&list);
    for (const auto& [name, key] : {std::pair<std::string, std::string>{"One", "secret-one"},
                                    {"Two", "short"},
                                    {"Three", "secret-three"}}) {
        QrXmlElement ssid = document.NewElement("ssid");
        ssid.AppendAttribute("name", name);
        std::wstring profile = ProfileXml(name, key);
        ssid.AppendAttribute("profile", std::string(profile.begin(), profile.end()));
        list.AppendNode(&ssid);
    }
    std::string xml;
    document.Print(xml);
    platform::testing::ClearWlanProfilesSet();
    WlanSettings wlan;
    EXPECT_FALSE(Apply(wlan, xml));
    EXPECT_EQ(wlan.GetResultType(), SETTING_RESULT_SET_FAILED);
    EXPECT_EQ(platform::testing::WlanProfilesSet().size(), 2u); // the third was never tried
    EXPECT_TRUE(Logged(L"WlanSetProfile fail, GetLastError = 1206"));
    Client client;
    EXPECT_EQ(client.Names(), (std::vector<std::wstring>{L"One"}));
    ExpectNoSecretsLogged();
}

// A received entry is judged by the name its profile XML gives, the name it is stored under: an entry
// named otherwise, one of the new PC's own names, a temporary network of the product's, a repeated or
// a broken profile is skipped, and nothing is written over a profile of the new PC.
TEST_F(Wlan, ReceivedProfilesAreJudgedByTheNameInTheirXml) {
    UseNew();
    {
        Client own;
        own.Add("Home", "secret-home-new");
    }
    QrXMLDocument document;
    QrXmlElement root = document.NewElement("settings");
    document.InsertEndChild(&root);
    QrXmlElement list = document.NewElement("wlan_settings");
    root.AppendNode(&list);
    struct Entry {
        std::string element, profileName, key;
    } entries[] = {
        {"GuestNet", "Home", "secret-replaced"},                          // names another: the new PC's Home
        {"Cafe", "Spoof", "secret-spoof"},                                // names another, unknown here
        {"QuarionRelocra-9999", "QuarionRelocra-9999", "secret-pairing"}, // the product's own networks
        {"Tessary-AB12-3456", "Tessary-AB12-3456", "secret-transfer"},
        {"Library", "Library", "secret-library"},
        {"Library", "Library", "secret-library-again"}, // the first one stays
        {"Broken", "", "secret-broken"},                // no profile XML at all
    };
    for (const Entry& e : entries) {
        QrXmlElement ssid = document.NewElement("ssid");
        ssid.AppendAttribute("name", e.element);
        std::wstring profile = e.profileName.empty() ? L"<not a profile" : ProfileXml(e.profileName, e.key);
        ssid.AppendAttribute("profile", std::string(profile.begin(), profile.end()));
        list.AppendNode(&ssid);
    }
    std::string xml;
    document.Print(xml);
    WlanSettings wlan;
    EXPECT_TRUE(Apply(wlan, xml));
    EXPECT_EQ(wlan.GetResultType(), SETTING_RESULT_SUCCESS);
    Client client;
    EXPECT_EQ(client.Names(), (std::vector<std::wstring>{L"Home", L"Library"}));
    EXPECT_NE(client.Xml(L"Home").find(L"secret-home-new"), std::wstring::npos);
    EXPECT_NE(client.Xml(L"Library").find(L"secret-library<"), std::wstring::npos);
    ExpectNoSecretsLogged();
}

TEST_F(Wlan, MissingElementOrNoChildrenWritesNothingAndSucceeds) {
    UseNew();
    WlanSettings missing;
    EXPECT_TRUE(Apply(missing, "<settings><mouse/></settings>"));
    EXPECT_EQ(missing.GetResultType(), SETTING_RESULT_SUCCESS);
    WlanSettings empty;
    EXPECT_TRUE(Apply(empty, "<settings><wlan_settings/></settings>"));
    EXPECT_EQ(empty.GetResultType(), SETTING_RESULT_SUCCESS);
    Client client;
    EXPECT_TRUE(client.Names().empty());
}

class WlanWithoutCard : public settings_test::TwoPcs {
  protected:
    platform::testing::MachineBuilder OldPc() override {
        return platform::testing::MachineBuilder().WithoutWifiCard();
    }
    platform::testing::MachineBuilder NewPc() override {
        return platform::testing::MachineBuilder().WithoutWifiCard();
    }
};

TEST_F(WlanWithoutCard, ReadFailsOnTheOldPcAndAWriteFailsOnTheNewPc) {
    WlanSettings wlan;
    std::string xml = Collect(wlan);
    EXPECT_EQ(wlan.GetResultType(), SETTING_RESULT_GET_FAILED);
    EXPECT_TRUE(Logged(L"WlanGetProfileList fail"));
    // The element is there, without children.
    EXPECT_NE(xml.find("<wlan_settings/>"), std::string::npos);

    UseNew();
    QrXMLDocument document;
    QrXmlElement root = document.NewElement("settings");
    document.InsertEndChild(&root);
    QrXmlElement list = document.NewElement("wlan_settings");
    root.AppendNode(&list);
    QrXmlElement ssid = document.NewElement("ssid");
    ssid.AppendAttribute("name", "A");
    std::wstring profile = ProfileXml("A", "secret-aaaa");
    ssid.AppendAttribute("profile", std::string(profile.begin(), profile.end()));
    list.AppendNode(&ssid);
    std::string received;
    document.Print(received);
    WlanSettings newWlan;
    EXPECT_FALSE(Apply(newWlan, received));
    EXPECT_EQ(newWlan.GetResultType(), SETTING_RESULT_SET_FAILED);
}

} // namespace
