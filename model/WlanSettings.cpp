#include "WlanSettings.h"

#include <cwchar>
#include <sstream>
#include <string>

#include "DEConversions.h"
#include "DEString.h"
#include "ModelLog.h"
#include "QrLogger.h"
#include "QrXMLDocument.h"
#include "QrXmlElement.h"
#include "errhandlingapi.h"
#include "wlanapi.h"

namespace Model::Setting {

namespace {

// The hosted networks that pairing and the transfer create: never exported.
const wchar_t* const kTemporaryPrefixes[] = {L"QuarionRelocra-", L"Tessary-"};

bool IsTemporary(const std::wstring& name) {
    for (const wchar_t* prefix : kTemporaryPrefixes)
        if (name.compare(0, std::wcslen(prefix), prefix) == 0)
            return true;
    return false;
}

void Progress(const std::wstring& text, const wchar_t* function) {
    model_log::Log(LOG_LEVEL_PROGRESS, text, function);
}

void WlanFailure(const std::wstring& text, const wchar_t* function) {
    model_log::Log(LOG_LEVEL_ERROR, text, function);
}

// The name a profile XML gives itself, under which WlanSetProfile stores it; empty when the text is no
// profile.
std::wstring ProfileName(const std::wstring& xml) {
    QrXMLDocument document;
    if (document.Parse(DE::WideToUtf8(xml)) != 0)
        return {};
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull() || root.Name() != "WLANProfile")
        return {};
    return DE::Utf8ToWide(root.FirstNode("name").GetText());
}

// Opens the WLAN service and lists its interfaces; false (logged) when either fails.
bool Open(HANDLE& handle, PWLAN_INTERFACE_INFO_LIST& interfaces, const wchar_t* function) {
    // The WLAN functions return their error rather than setting the last error.
    DWORD negotiated = 0;
    DWORD ret = WlanOpenHandle(2, nullptr, &negotiated, &handle);
    if (ret != ERROR_SUCCESS) {
        WlanFailure(L"WlanOpenHandle failed, GetLastError = " + std::to_wstring(ret), function);
        return false;
    }
    ret = WlanEnumInterfaces(handle, nullptr, &interfaces);
    if (ret != ERROR_SUCCESS) {
        WlanFailure(L"GetWlanInterfaceInfoList fail, GetLastError = " + std::to_wstring(ret), function);
        WlanCloseHandle(handle, nullptr);
        return false;
    }
    return true;
}

// The first interface's GUID; a PC without a wireless interface has none, and the WLAN calls on it
// fail as for an unknown interface.
GUID FirstInterface(PWLAN_INTERFACE_INFO_LIST interfaces) {
    GUID none{};
    return interfaces && interfaces->dwNumberOfItems > 0 ? interfaces->InterfaceInfo[0].InterfaceGuid : none;
}

} // namespace

WlanSettings::WlanSettings() = default;
WlanSettings::WlanSettings(const WlanSettings& other) = default;
WlanSettings& WlanSettings::operator=(const WlanSettings& other) = default;
WlanSettings::~WlanSettings() = default;

bool WlanSettings::GetProfileList(ProfileList& profiles) {
    const wchar_t* function = L"Model::Setting::WlanSettings::GetProfileList";
    HANDLE handle = nullptr;
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (!Open(handle, interfaces, function))
        return false;
    GUID guid = FirstInterface(interfaces);
    PWLAN_PROFILE_INFO_LIST list = nullptr;
    DWORD ret = WlanGetProfileList(handle, &guid, nullptr, &list);
    if (ret != ERROR_SUCCESS) {
        WlanFailure(L"WlanGetProfileList fail, GetLastError = " + std::to_wstring(ret), function);
        WlanFreeMemory(interfaces);
        WlanCloseHandle(handle, nullptr);
        return false;
    }
    Progress(L"Num Entries: " + std::to_wstring(list->dwNumberOfItems), function);
    for (DWORD i = list->dwNumberOfItems; i > 0; --i) {
        const WLAN_PROFILE_INFO& info = list->ProfileInfo[i - 1];
        LPWSTR xml = nullptr;
        DWORD flags = WLAN_PROFILE_GET_PLAINTEXT_KEY | WLAN_PROFILE_USER;
        DWORD access = 0;
        if (WlanGetProfile(handle, &guid, info.strProfileName, nullptr, &xml, &flags, &access) !=
            ERROR_SUCCESS) {
            std::wstringstream line;
            line << L"WlanGetProfile fail (" << function << L")";
            QrLogger::GetInstance()->Log(LOG_LEVEL_ERROR, line);
            continue;
        }
        profiles.emplace_back(info.strProfileName, xml);
        WlanFreeMemory(xml);
    }
    WlanFreeMemory(list);
    WlanFreeMemory(interfaces);
    WlanCloseHandle(handle, nullptr);
    return true;
}

bool WlanSettings::SetProfileList() {
    const wchar_t* function = L"Model::Setting::WlanSettings::SetProfileList";
    Progress(L"wlan SetProfileList start", function);
    HANDLE handle = nullptr;
    PWLAN_INTERFACE_INFO_LIST interfaces = nullptr;
    if (!Open(handle, interfaces, function))
        return false;
    GUID guid = FirstInterface(interfaces);
    Progress(L"profileVec size = " + std::to_wstring(profiles_.size()), function);
    bool ok = true;
    for (const auto& profile : profiles_) {
        DWORD reason = 0;
        // Never over a profile of the new PC: one made since its list was read stays as it is.
        DWORD ret =
            WlanSetProfile(handle, &guid, 0, profile.second.c_str(), nullptr, FALSE, nullptr, &reason);
        if (ret == ERROR_ALREADY_EXISTS) {
            Progress(L"profile already on this PC, kept", function);
            continue;
        }
        if (ret != ERROR_SUCCESS) {
            WlanFailure(L"WlanSetProfile fail, GetLastError = " + std::to_wstring(ret), function);
            ok = false;
            break;
        }
    }
    WlanFreeMemory(interfaces);
    WlanCloseHandle(handle, nullptr);
    if (ok)
        Progress(L"wlan SetProfileList end", function);
    return ok;
}

void WlanSettings::GetSettings(QrXMLDocument& document, QrXmlElement parent) {
    if (!GetProfileList(profiles_))
        SetResultType(SETTING_RESULT_GET_FAILED);
    QrXmlElement element = document.NewElement("wlan_settings");
    parent.AppendNode(&element);
    for (const auto& profile : profiles_) {
        if (IsTemporary(profile.first))
            continue;
        QrXmlElement ssid = document.NewElement("ssid");
        ssid.AppendAttribute("name", DE::WideToUtf8(profile.first));
        ssid.AppendAttribute("profile", DE::WideToUtf8(profile.second));
        element.AppendNode(&ssid);
    }
    profiles_.clear();
}

bool WlanSettings::SetSettings(QrXmlElement parent) {
    const wchar_t* function = L"Model::Setting::WlanSettings::SetSettings";
    Progress(L"wlan SetSystemSettings start", function);
    QrXmlElement element = parent.FirstNode("wlan_settings");
    QrXmlElement child = element.FirstNode("");
    ProfileList own;
    if (!GetProfileList(own))
        own.clear();
    auto known = [&](const std::wstring& name) {
        for (const auto* list : {&own, &profiles_})
            for (const auto& profile : *list)
                if (profile.first == name)
                    return true;
        return false;
    };
    while (!child.IsElementNull()) {
        std::wstring name = DE::Utf8ToWide(child.Attribute("name"));
        std::wstring xml = DE::Utf8ToWide(child.Attribute("profile"));
        // The profile is stored under the name its XML gives, whatever the element says: that name is
        // the one judged, so that no received entry takes the place of one of the new PC's own.
        std::wstring stored = ProfileName(xml);
        if (stored.empty() || stored != name)
            WlanFailure(L"received profile does not carry its element's name, skipped", function);
        else if (IsTemporary(stored))
            Progress(L"received temporary network profile, skipped", function);
        else if (!known(stored))
            profiles_.emplace_back(stored, xml);
        child = child.NextSiblingElement("");
    }
    bool result = SetProfileList();
    if (!result)
        SetResultType(SETTING_RESULT_SET_FAILED);
    SetResultType(SETTING_RESULT_SUCCESS);
    Progress(L"wlan SetSystemSettings end", function);
    return result;
}

} // namespace Model::Setting
