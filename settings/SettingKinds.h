// The kinds of setting the library moves, in one table, in the order the service registers them. A
// kind's name is the element of the settings XML, the word the host selects it by, and the key of its
// database row, its files and its result; a new kind is a model and a row of the table.
#pragma once

#include <string>
#include <vector>

#include "Prefsync_export.h"

template <class Base> class SettingFactory;
namespace Model::Setting {
class SettingBase;
}

namespace SettingsService {

// The names of the kinds, in the table's order.
PREFSYNC_EXPORT const std::vector<std::wstring>& SettingKinds();
// Whether name is a kind's name, compared code unit by code unit.
PREFSYNC_EXPORT bool IsSettingKind(const std::wstring& name);

// Registers the model of each kind under its name.
void RegisterSettingKinds(SettingFactory<Model::Setting::SettingBase>& factory);

} // namespace SettingsService
