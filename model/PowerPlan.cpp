#include "PowerPlan.h"

#include <string>

#include "ModelLog.h"
#include "SettingAttributes.h"
#include "powersetting.h"
#include "winbase_localmem.h"

namespace Model::Setting {

namespace {

GUID* CopyScheme(const GUID* scheme) {
    if (!scheme)
        return nullptr;
    auto* copy = static_cast<GUID*>(LocalAlloc(LPTR, sizeof(GUID)));
    if (copy)
        *copy = *scheme;
    return copy;
}

void Fail(const wchar_t* text, DWORD ret, const wchar_t* function) {
    model_log::Log(LOG_LEVEL_ERROR, text + std::to_wstring(ret), function);
}

// Reads AC then DC of one setting of the scheme.
std::pair<bool, PowerPlan::Pair> ReadPair(const GUID* scheme, const GUID& subgroup, const GUID& setting,
                                          const wchar_t* function) {
    DWORD ac = 0, dc = 0;
    DWORD ret = PowerReadACValueIndex(nullptr, scheme, &subgroup, &setting, &ac);
    if (ret != 0) {
        Fail(L"PowerReadACValueIndex failed, readRet=", ret, function);
        return {false, {0, 0}};
    }
    ret = PowerReadDCValueIndex(nullptr, scheme, &subgroup, &setting, &dc);
    if (ret != 0) {
        Fail(L"PowerReadDCValueIndex failed, readRet=", ret, function);
        return {false, {0, 0}};
    }
    return {true, {ac, dc}};
}

// A pair read from a freshly obtained active scheme.
std::pair<bool, PowerPlan::Pair> ReadFresh(const GUID& subgroup, const GUID& setting,
                                           const wchar_t* function) {
    GUID* scheme = nullptr;
    DWORD ret = PowerGetActiveScheme(nullptr, &scheme);
    if (ret != 0 || !scheme) {
        Fail(L"PowerGetActiveScheme failed, getRet=", ret, function);
        if (scheme)
            LocalFree(scheme);
        return {false, {0, 0}};
    }
    auto result = ReadPair(scheme, subgroup, setting, function);
    LocalFree(scheme);
    return result;
}

// Writes a pair into the active scheme and activates it so the values take effect.
bool WritePair(const GUID& subgroup, const GUID& setting, PowerPlan::Pair values, const wchar_t* function) {
    GUID* scheme = nullptr;
    DWORD ret = PowerGetActiveScheme(nullptr, &scheme);
    if (ret != 0 || !scheme) {
        Fail(L"PowerGetActiveScheme failed, getRet=", ret, function);
        if (scheme)
            LocalFree(scheme);
        return false;
    }
    ret = PowerWriteACValueIndex(nullptr, scheme, &subgroup, &setting, values.first);
    if (ret != 0) {
        Fail(L"PowerWriteACValueIndex failed, setRet=", ret, function);
        LocalFree(scheme);
        return false;
    }
    ret = PowerWriteDCValueIndex(nullptr, scheme, &subgroup, &setting, values.second);
    if (ret != 0) {
        Fail(L"PowerWriteDCValueIndex failed, setRet=", ret, function);
        LocalFree(scheme);
        return false;
    }
    ret = PowerSetActiveScheme(nullptr, scheme);
    LocalFree(scheme);
    if (ret != 0) {
        Fail(L"PowerSetActiveScheme failed, setRet=", ret, function);
        return false;
    }
    return true;
}

void AddPair(QrXmlElement& element, const char* ac, const char* dc, const PowerPlan::Pair& values) {
    element.AppendAttribute(ac, std::to_string(values.first));
    element.AppendAttribute(dc, std::to_string(values.second));
}

} // namespace

PowerPlan::PowerPlan() : activeScheme_(nullptr) {
    CreatePolicy();
}

PowerPlan::PowerPlan(const PowerPlan& other)
    : SettingBase(other), activeScheme_(CopyScheme(other.activeScheme_)) {}

PowerPlan& PowerPlan::operator=(const PowerPlan& other) {
    if (this != &other) {
        SettingBase::operator=(other);
        GUID* copy = CopyScheme(other.activeScheme_);
        if (activeScheme_)
            LocalFree(activeScheme_);
        activeScheme_ = copy;
    }
    return *this;
}

PowerPlan::~PowerPlan() {
    if (activeScheme_)
        LocalFree(activeScheme_);
}

bool PowerPlan::CreatePolicy() {
    GUID* scheme = nullptr;
    DWORD ret = PowerGetActiveScheme(nullptr, &scheme);
    if (ret != 0 || !scheme) {
        if (scheme)
            LocalFree(scheme);
        model_log::Log(LOG_LEVEL_ERROR, L"PowerGetActiveScheme failed, getRet=false",
                       L"Model::Setting::PowerPlan::CreatePolicy");
        return false;
    }
    if (activeScheme_)
        LocalFree(activeScheme_);
    activeScheme_ = scheme;
    return true;
}

std::pair<bool, PowerPlan::Pair> PowerPlan::GetPowerAttribute(uint32_t ac, uint32_t dc, const GUID& subgroup,
                                                              const GUID& setting) {
    (void)ac;
    (void)dc;
    const wchar_t* function = L"Model::Setting::PowerPlan::GetPowerAttribute";
    if (!activeScheme_ && !CreatePolicy()) {
        model_log::Log(LOG_LEVEL_ERROR, L"PowerGetActiveScheme failed, getRet=false", function);
        return {false, {0, 0}};
    }
    return ReadPair(activeScheme_, subgroup, setting, function);
}

std::pair<bool, PowerPlan::Pair> PowerPlan::GetSleepTimes() {
    return GetPowerAttribute(0, 0, GUID_SLEEP_SUBGROUP, GUID_STANDBY_TIMEOUT);
}
std::pair<bool, PowerPlan::Pair> PowerPlan::GetScreenOffTimes() {
    return ReadFresh(GUID_VIDEO_SUBGROUP, GUID_VIDEO_POWERDOWN_TIMEOUT,
                     L"Model::Setting::PowerPlan::GetScreenOffTimes");
}
std::pair<bool, PowerPlan::Pair> PowerPlan::GetPowerButtonSettings() {
    return ReadFresh(GUID_SYSTEM_BUTTON_SUBGROUP, GUID_POWERBUTTON_ACTION,
                     L"Model::Setting::PowerPlan::GetPowerButtonSettings");
}
std::pair<bool, PowerPlan::Pair> PowerPlan::GetCoverSettings() {
    return ReadFresh(GUID_SYSTEM_BUTTON_SUBGROUP, GUID_LIDCLOSE_ACTION,
                     L"Model::Setting::PowerPlan::GetCoverSettings");
}

bool PowerPlan::SetSleepTimes(Pair values) {
    return WritePair(GUID_SLEEP_SUBGROUP, GUID_STANDBY_TIMEOUT, values,
                     L"Model::Setting::PowerPlan::SetSleepTimes");
}
bool PowerPlan::SetScreenOffTimes(Pair values) {
    return WritePair(GUID_VIDEO_SUBGROUP, GUID_VIDEO_POWERDOWN_TIMEOUT, values,
                     L"Model::Setting::PowerPlan::SetScreenOffTimes");
}
bool PowerPlan::SetPowerButtonSettings(Pair values) {
    return WritePair(GUID_SYSTEM_BUTTON_SUBGROUP, GUID_POWERBUTTON_ACTION, values,
                     L"Model::Setting::PowerPlan::SetPowerButtonSettings");
}
bool PowerPlan::SetCoverSettings(Pair values) {
    return WritePair(GUID_SYSTEM_BUTTON_SUBGROUP, GUID_LIDCLOSE_ACTION, values,
                     L"Model::Setting::PowerPlan::SetCoverSettings");
}

void PowerPlan::GetSettings(QrXMLDocument& document, QrXmlElement parent) {
    QrXmlElement element = document.NewElement("power_plan");
    parent.AppendNode(&element);
    if (auto sleep = GetSleepTimes(); sleep.first)
        AddPair(element, "ac_sleep_timeout", "dc_sleep_timeout", sleep.second);
    else
        SetResultType(SETTING_RESULT_GET_FAILED);
    if (auto screen = GetScreenOffTimes(); screen.first)
        AddPair(element, "ac_screen_off_timeout", "dc_screen_off_timeout", screen.second);
    else
        SetResultType(SETTING_RESULT_GET_FAILED);
    if (auto button = GetPowerButtonSettings(); button.first)
        AddPair(element, "ac_power_button", "dc_power_button", button.second);
    else
        SetResultType(SETTING_RESULT_GET_FAILED);
    // Many PCs have no lid: a lid that cannot be read is not a failure of the setting.
    if (auto cover = GetCoverSettings(); cover.first)
        AddPair(element, "ac_cover", "dc_cover", cover.second);
}

bool PowerPlan::SetSettings(QrXmlElement parent) {
    QrXmlElement element = parent.FirstNode("power_plan");
    if (element.IsElementNull()) {
        model_log::Log(LOG_LEVEL_ERROR, L"powerPlanNode is empty", L"Model::Setting::PowerPlan::SetSettings");
        return false;
    }
    // A pair is written only when the old PC sent both of its values; otherwise the new PC keeps its
    // own (writing 0 would mean never sleep, or a power button and lid that do nothing).
    auto apply = [&](const char* ac, const char* dc, bool (PowerPlan::*set)(Pair)) {
        if (!detail::HasAttribute(element, ac) || !detail::HasAttribute(element, dc))
            return true;
        Pair values{static_cast<uint32_t>(detail::IntegerValue(element.Attribute(ac))),
                    static_cast<uint32_t>(detail::IntegerValue(element.Attribute(dc)))};
        return (this->*set)(values);
    };
    bool ok = apply("ac_sleep_timeout", "dc_sleep_timeout", &PowerPlan::SetSleepTimes);
    if (!ok)
        SetResultType(SETTING_RESULT_SET_FAILED);
    ok = apply("ac_screen_off_timeout", "dc_screen_off_timeout", &PowerPlan::SetScreenOffTimes) && ok;
    if (!ok)
        SetResultType(SETTING_RESULT_SET_FAILED);
    ok = apply("ac_power_button", "dc_power_button", &PowerPlan::SetPowerButtonSettings) && ok;
    if (!ok)
        SetResultType(SETTING_RESULT_SET_FAILED);
    bool lid = apply("ac_cover", "dc_cover", &PowerPlan::SetCoverSettings);
    if (!(ok && lid))
        SetResultType(SETTING_RESULT_SET_FAILED);
    SetResultType(SETTING_RESULT_SUCCESS);
    return ok && lid;
}

} // namespace Model::Setting
