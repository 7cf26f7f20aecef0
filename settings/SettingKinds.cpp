#include "SettingKinds.h"

#include <algorithm>

#include "KeyBoard.h"
#include "Mouse.h"
#include "PowerPlan.h"
#include "SettingFactory.h"
#include "WallPaper.h"
#include "WlanSettings.h"

namespace SettingsService {

namespace {

struct Kind {
    const wchar_t* name;
    void (*registerModel)(SettingFactory<Model::Setting::SettingBase>& factory, const std::wstring& name);
};

template <class Setting>
void Register(SettingFactory<Model::Setting::SettingBase>& factory, const std::wstring& name) {
    factory.RegisterCreator<Setting>(name);
}

const Kind kKinds[] = {
    {L"wallpaper", Register<Model::Setting::WallPaper>},
    {L"mouse", Register<Model::Setting::Mouse>},
    {L"keyboard", Register<Model::Setting::KeyBoard>},
    {L"power_plan", Register<Model::Setting::PowerPlan>},
    {L"wlan_settings", Register<Model::Setting::WlanSettings>},
};

} // namespace

const std::vector<std::wstring>& SettingKinds() {
    static const std::vector<std::wstring> names = [] {
        std::vector<std::wstring> out;
        for (const Kind& kind : kKinds)
            out.emplace_back(kind.name);
        return out;
    }();
    return names;
}

bool IsSettingKind(const std::wstring& name) {
    const auto& names = SettingKinds();
    return std::find(names.begin(), names.end(), name) != names.end();
}

void RegisterSettingKinds(SettingFactory<Model::Setting::SettingBase>& factory) {
    for (const Kind& kind : kKinds)
        kind.registerModel(factory, kind.name);
}

} // namespace SettingsService
