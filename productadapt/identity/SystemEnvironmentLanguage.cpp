// SystemEnvironment's language and country answers: the console user's locale and its product
// language (config\LanguageConfig.xml beside this library), the system's default locale, the home
// location and the account service's countries.
#include "DEFile.h"
#include "DERegistry.h"
#include "DEStringHelpers.h"
#include "MachineOSInfo.h"
#include "MachineType.h"
#include "QrProcessHelper.h"
#include "QrXMLDocument.h"
#include "QuilletDebug.h"
#include "QuilletModule.h"
#include "SystemEnvironment.h"
#include "securec.h"
#include "windows.h"
#include "winnls_locale.h"

using ProductAdapt::MachineOSInfo;
using ProductAdapt::detail::DebugLine;

namespace {

constexpr const wchar_t* kInternationalKey = L"\\Control Panel\\International";
constexpr const wchar_t* kGeoKey = L"\\Control Panel\\International\\Geo";
constexpr const wchar_t* kQridAccountKey = L"\\Software\\Quarion\\QRID";
constexpr const wchar_t* kLanguageConfig = L"\\config\\LanguageConfig.xml";
constexpr const char* kDefaultCulture = "zh-CN";

std::wstring UserKey(const wchar_t* suffix) {
    return QRPROCESS::HELPER::GetActiveSessionUserSid() + suffix;
}

} // namespace

std::string SystemEnvironment::GetCulture() {
    std::wstring locale;
    if (!DE::Registry::GetValue(HKEY_USERS, UserKey(kInternationalKey), L"LocaleName", locale,
                                KEY_ALL_ACCESS))
        return kDefaultCulture;
    std::string culture = DE::WideToUtf8(locale);
    return culture.empty() ? kDefaultCulture : culture;
}

std::wstring SystemEnvironment::GetUserLanguage() {
    return MachineOSInfo::GetUserLanguage();
}

std::wstring SystemEnvironment::GetCurrentUserLanguage() {
    const wchar_t* function = L"SystemEnvironment::GetCurrentUserLanguage";
    std::wstring language = MachineOSInfo::GetUserLanguage();
    wchar_t modulePath[MAX_PATH] = {};
    HMODULE module = ProductAdapt::GetQuilletModule();
    DWORD length = module ? GetModuleFileNameW(module, modulePath, MAX_PATH) : 0;
    std::wstring path(modulePath, length);
    size_t slash = path.find_last_of(L"\\/");
    if (length == 0 || length >= MAX_PATH || slash == std::wstring::npos) {
        DebugLine(L"failed to get module path, errcode: " + std::to_wstring(GetLastError()), function);
        return language;
    }
    path = path.substr(0, slash) + kLanguageConfig;
    if (!DE::FileExists(path)) {
        DebugLine(L"fail to get LanguageConfig full path." + path, function);
        return language;
    }
    QrXMLDocument document;
    if (document.LoadFile(DE::WideToAnsi(path)) != 0) {
        DebugLine(L"fail to get load LanguageConfig. path=" + path, function);
        return language;
    }
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull())
        return language;
    for (QrXmlElement entry = root.FirstNode("map"); !entry.IsElementNull();
         entry = entry.NextSiblingElement("")) {
        if (DE::AnsiToWide(entry.Attribute("LocalName")) == language)
            return DE::AnsiToWide(entry.Attribute("Language"));
    }
    return language;
}

std::string SystemEnvironment::GetAreaCode() {
    std::wstring key = UserKey(kGeoKey);
    std::wstring name;
    DE::Registry registry;
    if (registry.IsSubKeyExist(HKEY_USERS, key, "Name"))
        DE::Registry::GetValue(HKEY_USERS, key, L"Name", name, KEY_ALL_ACCESS);
    return DE::WideToAnsi(name);
}

std::string SystemEnvironment::GetCountryFromRegistry(const std::string& valueName) {
    std::wstring key = UserKey(kQridAccountKey);
    std::wstring value;
    DE::Registry registry;
    if (registry.IsSubKeyExist(HKEY_USERS, key, valueName))
        DE::Registry::GetValue(HKEY_USERS, key, DE::AnsiToWide(valueName), value, KEY_ALL_ACCESS);
    return value.empty() ? std::string() : DE::WideToAnsi(value);
}

std::string SystemEnvironment::GetSaleCountry() {
    if (ProductAdapt::MachineType::GetInstance().GetBIOSCountryCode() == L"CN")
        return "CN";
    std::string country = GetCountryFromRegistry("SaleCountry");
    if (!country.empty())
        return country;
    return MachineOSInfo::GetDeliveryAreaCode();
}

std::string SystemEnvironment::GetCurrentUserServiceCountry() {
    return MachineOSInfo::GetCurrentUserServiceCountry();
}

extern "C" bool GetSystemDefaultLanguage(char* language, size_t size) {
    const wchar_t* function = L"GetSystemDefaultLanguage";
    if (!language || size == 0) {
        DebugLine(L"language is null;", function);
        return false;
    }
    wchar_t name[LOCALE_NAME_MAX_LENGTH] = {};
    if (GetSystemDefaultLocaleName(name, LOCALE_NAME_MAX_LENGTH) <= 0) {
        DebugLine(L"System Language get is fail!", function);
        return false;
    }
    size_t converted = 0;
    if (wcstombs_s(&converted, language, size, name, _TRUNCATE) != 0) {
        DebugLine(L"wcstombs_s copy language is fail!", function);
        return false;
    }
    return true;
}
