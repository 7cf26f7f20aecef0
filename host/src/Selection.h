// What the user chooses on the old PC, typed at the prompt or given with --select: a comma-separated
// list of
//   user-folders        every user folder of the tree (Desktop, Documents, Downloads, ...)
//   C:\Some\Folder      one folder (or file) of the tree by its path
//   settings            every kind of setting the settings library moves; setting:NAME one of them
//   apps                every application of the list; app:NAME one of them
//   all                 user-folders, settings and apps
// Names and paths are UTF-8; blanks around an item are ignored. An item in double quotes keeps its
// commas ("C:\Archiv\Smith, John"): no Windows name holds a double quote.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace relocra_host {

struct Selection {
    bool userFolders = false;
    std::vector<std::wstring> paths;
    std::vector<std::wstring> settings; // in the order given, each once
    bool allApps = false;
    std::vector<std::wstring> apps;
    bool Empty() const {
        return !userFolders && paths.empty() && settings.empty() && !allApps && apps.empty();
    }
};

struct SelectionResult {
    std::optional<Selection> selection;
    std::string error;
};

SelectionResult ParseSelection(const std::string& text);

} // namespace relocra_host
