// WLAN profiles of the machine: the checks WlanSetProfile makes, the stored profiles (their keys
// protected with the machine's data protection, as the WLAN service keeps them) and the name of the
// profile the current connection uses. State: <machine>/wlan/profiles.json and connection.json.
#include "net/wlan_profiles.h"

#include <algorithm>
#include <fstream>

#include <nlohmann/json.hpp>
#include <tinyxml2.h>

#include "dpapi.h"
#include "net/air_internal.h"
#include "platform/machine.h"
#include "platform/text.h"
#include "winbase_localmem.h"
#include "wlanapi.h"

namespace platform::wlan {

namespace {

namespace fs = std::filesystem;
using nlohmann::json;

const char* PROFILE_NAMESPACE = "http://www.microsoft.com/networking/WLAN/profile/v1";

fs::path Dir() {
    fs::path dir = Machine::Current().Root() / "wlan";
    std::error_code ec;
    fs::create_directories(dir, ec);
    return dir;
}

json ReadJson(const fs::path& path, json fallback) {
    std::ifstream in(path);
    if (!in)
        return fallback;
    json j = json::parse(in, nullptr, false);
    return j.is_discarded() ? fallback : j;
}

void WriteJson(const fs::path& path, const json& j) {
    fs::path tmp = path;
    tmp += ".tmp";
    {
        std::ofstream out(tmp, std::ios::trunc);
        out << j.dump(2);
    }
    std::error_code ec;
    fs::rename(tmp, path, ec);
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) {
        out.push_back(digits[c >> 4]);
        out.push_back(digits[c & 15]);
    }
    return out;
}

bool IsHex(const std::string& text) {
    return !text.empty() && text.size() % 2 == 0 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

std::string Unhex(const std::string& text) {
    std::string out;
    for (size_t i = 0; i + 1 < text.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(text.substr(i, 2), nullptr, 16)));
    return out;
}

std::string Protect(const std::string& key) {
    DATA_BLOB in{static_cast<DWORD>(key.size()), reinterpret_cast<BYTE*>(const_cast<char*>(key.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, L"WLAN key", nullptr, nullptr, nullptr, 0, &out))
        return "";
    std::string blob(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    std::string hex = Hex(blob);
    std::transform(hex.begin(), hex.end(), hex.begin(), [](unsigned char c) { return std::toupper(c); });
    return hex;
}

std::optional<std::string> Unprotect(const std::string& hex) {
    if (!IsHex(hex))
        return std::nullopt;
    std::string blob = Unhex(hex);
    DATA_BLOB in{static_cast<DWORD>(blob.size()), reinterpret_cast<BYTE*>(blob.data())};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out))
        return std::nullopt;
    std::string key(reinterpret_cast<char*>(out.pbData), out.cbData);
    LocalFree(out.pbData);
    return key;
}

const char* Text(tinyxml2::XMLElement* e) {
    return e && e->GetText() ? e->GetText() : "";
}

tinyxml2::XMLElement* Path(tinyxml2::XMLElement* e, std::initializer_list<const char*> names) {
    for (const char* name : names) {
        if (!e)
            return nullptr;
        e = e->FirstChildElement(name);
    }
    return e;
}

bool IsPsk(const std::string& auth) {
    return auth == "WPAPSK" || auth == "WPA2PSK" || auth == "WPA3SAE";
}

// Which encryptions go with an authentication.
bool Fits(const std::string& auth, const std::string& cipher) {
    if (auth == "open" || auth == "shared")
        return cipher == "none" || cipher == "WEP";
    if (auth == "WPA3SAE")
        return cipher == "AES" || cipher == "GCMP" || cipher == "GCMP256";
    return cipher == "TKIP" || cipher == "AES" || cipher == "GCMP" || cipher == "GCMP256";
}

std::wstring Print(tinyxml2::XMLDocument& doc) {
    tinyxml2::XMLPrinter printer;
    doc.Print(&printer);
    return Utf8ToWide(printer.CStr());
}

json ProfileJson(const Profile& p) {
    return {{"name", WideToUtf8(p.name)},
            {"ssid", Hex(p.ssid)},
            {"type", p.connectionType},
            {"authentication", p.authentication},
            {"encryption", p.encryption},
            {"xml", p.xml},
            {"user", p.user}};
}

std::optional<Profile> FromJson(const json& j) {
    Profile p;
    p.name = Utf8ToWide(j.value("name", ""));
    p.ssid = Unhex(j.value("ssid", ""));
    p.connectionType = j.value("type", "ESS");
    p.authentication = j.value("authentication", "");
    p.encryption = j.value("encryption", "");
    p.xml = j.value("xml", "");
    p.user = j.value("user", false);
    tinyxml2::XMLDocument doc;
    if (doc.Parse(p.xml.c_str()) != tinyxml2::XML_SUCCESS)
        return std::nullopt;
    auto* material = Path(doc.RootElement(), {"MSM", "security", "sharedKey", "keyMaterial"});
    if (material) {
        auto key = Unprotect(Text(material));
        if (!key)
            return std::nullopt;
        p.key = *key;
    }
    return p;
}

} // namespace

DWORD ParseProfile(const std::wstring& xml, Profile& out) {
    tinyxml2::XMLDocument doc;
    std::string utf8 = WideToUtf8(xml);
    if (doc.Parse(utf8.c_str(), utf8.size()) != tinyxml2::XML_SUCCESS)
        return WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA;
    auto* root = doc.RootElement();
    if (!root || std::string(root->Name()) != "WLANProfile" || !root->Attribute("xmlns", PROFILE_NAMESPACE))
        return WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA;
    Profile p;
    p.name = Utf8ToWide(Text(root->FirstChildElement("name")));
    if (p.name.empty() || p.name.size() >= WLAN_MAX_NAME_LENGTH)
        return WLAN_REASON_CODE_INVALID_PROFILE_NAME;
    auto* ssid = Path(root, {"SSIDConfig", "SSID"});
    if (!ssid)
        return WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA;
    if (auto* hex = ssid->FirstChildElement("hex"); hex && IsHex(Text(hex)))
        p.ssid = Unhex(Text(hex));
    else
        p.ssid = Text(ssid->FirstChildElement("name"));
    if (p.ssid.empty() || p.ssid.size() > DOT11_SSID_MAX_LENGTH)
        return WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA;
    p.connectionType = Text(root->FirstChildElement("connectionType"));
    if (p.connectionType != "ESS" && p.connectionType != "IBSS")
        return WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA;
    auto* security = Path(root, {"MSM", "security"});
    auto* authEncryption = security ? security->FirstChildElement("authEncryption") : nullptr;
    if (!authEncryption)
        return WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA;
    p.authentication = Text(authEncryption->FirstChildElement("authentication"));
    p.encryption = Text(authEncryption->FirstChildElement("encryption"));
    static const char* auths[] = {"open", "shared", "WPA", "WPAPSK", "WPA2", "WPA2PSK", "WPA3SAE", "OWE"};
    static const char* ciphers[] = {"none", "WEP", "TKIP", "AES", "GCMP", "GCMP256"};
    if (std::none_of(std::begin(auths), std::end(auths),
                     [&](const char* a) { return p.authentication == a; }) ||
        std::none_of(std::begin(ciphers), std::end(ciphers),
                     [&](const char* c) { return p.encryption == c; }))
        return WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA;
    if (!Fits(p.authentication, p.encryption))
        return WLAN_REASON_CODE_MSMSEC_PROFILE_INVALID_AUTH_CIPHER;
    auto* sharedKey = security->FirstChildElement("sharedKey");
    if (IsPsk(p.authentication) && !sharedKey)
        return WLAN_REASON_CODE_MSMSEC_PROFILE_PSK_LENGTH;
    if (sharedKey) {
        std::string keyType = Text(sharedKey->FirstChildElement("keyType"));
        std::string isProtected = Text(sharedKey->FirstChildElement("protected"));
        auto* material = sharedKey->FirstChildElement("keyMaterial");
        if (!material || (keyType != "passPhrase" && keyType != "networkKey"))
            return WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA;
        if (isProtected == "true") {
            auto key = Unprotect(Text(material));
            if (!key)
                return WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA;
            p.key = *key;
        } else if (isProtected.empty() || isProtected == "false") {
            p.key = Text(material);
        } else {
            return WLAN_REASON_CODE_INVALID_PROFILE_SCHEMA;
        }
        if (IsPsk(p.authentication)) {
            if (keyType == "networkKey" ? !(p.key.size() == 64 && IsHex(p.key))
                                        : (p.key.size() < 8 || p.key.size() > 63))
                return WLAN_REASON_CODE_MSMSEC_PROFILE_PSK_LENGTH;
            if (std::any_of(p.key.begin(), p.key.end(), [](unsigned char c) { return c < 32 || c > 126; }))
                return WLAN_REASON_CODE_MSMSEC_PROFILE_PASSPHRASE_CHAR;
        }
        // The service keeps the key protected for the machine.
        std::string protectedKey = Protect(p.key);
        if (protectedKey.empty())
            return WLAN_REASON_CODE_UNKNOWN;
        material->SetText(protectedKey.c_str());
        if (auto* flag = sharedKey->FirstChildElement("protected"))
            flag->SetText("true");
        else
            sharedKey->InsertAfterChild(sharedKey->FirstChildElement("keyType"), doc.NewElement("protected"))
                ->ToElement()
                ->SetText("true");
    }
    p.xml = WideToUtf8(Print(doc));
    out = p;
    return WLAN_REASON_CODE_SUCCESS;
}

std::vector<Profile> Profiles() {
    air::detail::FileLock lock(Dir() / "profiles.lock");
    std::vector<Profile> out;
    json list = ReadJson(Dir() / "profiles.json", json::array());
    if (list.is_array())
        for (const auto& j : list)
            if (auto p = FromJson(j))
                out.push_back(*p);
    return out;
}

std::optional<Profile> FindProfile(const std::wstring& name) {
    for (auto& p : Profiles())
        if (p.name == name)
            return p;
    return std::nullopt;
}

bool StoreProfile(const Profile& profile, bool overwrite) {
    air::detail::FileLock lock(Dir() / "profiles.lock");
    json list = ReadJson(Dir() / "profiles.json", json::array());
    if (!list.is_array())
        list = json::array();
    std::string name = WideToUtf8(profile.name);
    for (auto& j : list)
        if (j.value("name", "") == name) {
            if (!overwrite)
                return false;
            j = ProfileJson(profile); // a replaced profile keeps its place in the order
            WriteJson(Dir() / "profiles.json", list);
            return true;
        }
    list.push_back(ProfileJson(profile));
    WriteJson(Dir() / "profiles.json", list);
    return true;
}

bool DeleteProfile(const std::wstring& name) {
    air::detail::FileLock lock(Dir() / "profiles.lock");
    json list = ReadJson(Dir() / "profiles.json", json::array());
    if (!list.is_array())
        return false;
    std::string utf8 = WideToUtf8(name);
    for (auto it = list.begin(); it != list.end(); ++it)
        if (it->value("name", "") == utf8) {
            list.erase(it);
            WriteJson(Dir() / "profiles.json", list);
            return true;
        }
    return false;
}

std::wstring ProfileXml(const Profile& profile, bool plaintextKey) {
    tinyxml2::XMLDocument doc;
    if (doc.Parse(profile.xml.c_str()) != tinyxml2::XML_SUCCESS)
        return L"";
    if (plaintextKey) {
        auto* sharedKey = Path(doc.RootElement(), {"MSM", "security", "sharedKey"});
        if (sharedKey && sharedKey->FirstChildElement("keyMaterial")) {
            sharedKey->FirstChildElement("keyMaterial")->SetText(profile.key.c_str());
            if (auto* flag = sharedKey->FirstChildElement("protected"))
                flag->SetText("false");
        }
    }
    return Print(doc);
}

void SetConnectedProfile(const std::wstring& name, const std::string& ssid) {
    air::detail::FileLock lock(Dir() / "profiles.lock");
    WriteJson(Dir() / "connection.json", {{"profile", WideToUtf8(name)}, {"ssid", Hex(ssid)}});
}

std::optional<std::wstring> ConnectedProfile(const std::string& ssid) {
    air::detail::FileLock lock(Dir() / "profiles.lock");
    json j = ReadJson(Dir() / "connection.json", json::object());
    if (!j.is_object() || j.value("ssid", "") != Hex(ssid))
        return std::nullopt;
    return Utf8ToWide(j.value("profile", ""));
}

} // namespace platform::wlan
