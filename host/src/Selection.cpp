#include "Selection.h"

#include <algorithm>
#include <cctype>

#include "SettingKinds.h"
#include "platform/text.h"

namespace relocra_host {

namespace {

std::string Trim(const std::string& text) {
    size_t start = text.find_first_not_of(" \t\r\n");
    if (start == std::string::npos)
        return "";
    size_t end = text.find_last_not_of(" \t\r\n");
    return text.substr(start, end - start + 1);
}

void AddOnce(std::vector<std::wstring>& list, const std::wstring& item) {
    if (std::find(list.begin(), list.end(), item) == list.end())
        list.push_back(item);
}

// "C:\..." or "C:/...": a drive letter, a colon and a separator.
bool IsPath(const std::string& item) {
    return item.size() >= 3 && std::isalpha(static_cast<unsigned char>(item[0])) && item[1] == ':' &&
           (item[2] == '\\' || item[2] == '/');
}

// The items between the commas that stand outside double quotes, quotes kept; false when a quote is
// left open.
bool SplitItems(const std::string& text, std::vector<std::string>& items) {
    std::string item;
    bool quoted = false;
    for (char c : text) {
        if (c == '"')
            quoted = !quoted;
        if (c == ',' && !quoted) {
            items.push_back(item);
            item.clear();
            continue;
        }
        item.push_back(c);
    }
    items.push_back(item);
    return !quoted;
}

} // namespace

SelectionResult ParseSelection(const std::string& text) {
    Selection s;
    std::wstring wide;
    if (!platform::Utf8ToWideStrict(text, wide))
        return {std::nullopt, "the selection is not UTF-8 text"};
    std::vector<std::string> items;
    if (!SplitItems(text, items))
        return {std::nullopt, "a quote is not closed: put a path that holds a comma in double quotes"};
    for (std::string item : items) {
        item = Trim(item);
        // No Windows name holds a double quote: one around the whole item only groups it.
        if (item.size() >= 2 && item.front() == '"' && item.back() == '"' &&
            item.find('"', 1) == item.size() - 1)
            item = Trim(item.substr(1, item.size() - 2));
        if (item.empty())
            continue;
        if (item == "all") {
            s.userFolders = true;
            for (const auto& name : SettingsService::SettingKinds())
                AddOnce(s.settings, name);
            s.allApps = true;
        } else if (item == "user-folders") {
            s.userFolders = true;
        } else if (item == "settings") {
            for (const auto& name : SettingsService::SettingKinds())
                AddOnce(s.settings, name);
        } else if (item.rfind("setting:", 0) == 0) {
            std::wstring name = platform::Utf8ToWide(Trim(item.substr(8)));
            if (!SettingsService::IsSettingKind(name)) {
                std::string names;
                for (const auto& kind : SettingsService::SettingKinds())
                    names += (names.empty() ? "" : ", ") + platform::WideToUtf8(kind);
                return {std::nullopt, "unknown setting " + item.substr(8) + " (" + names + ")"};
            }
            AddOnce(s.settings, name);
        } else if (item == "apps") {
            s.allApps = true;
        } else if (item.rfind("app:", 0) == 0) {
            std::string name = Trim(item.substr(4));
            if (name.empty())
                return {std::nullopt, "app: needs the application's name"};
            AddOnce(s.apps, platform::Utf8ToWide(name));
        } else if (IsPath(item)) {
            std::wstring path = platform::Utf8ToWide(item);
            std::replace(path.begin(), path.end(), L'/', L'\\');
            while (path.size() > 3 && path.back() == L'\\')
                path.pop_back();
            AddOnce(s.paths, path);
        } else {
            return {std::nullopt, "cannot select " + item +
                                      ": give user-folders, a path such as C:\\Data, settings, setting:NAME, "
                                      "apps, app:NAME or all"};
        }
    }
    if (s.Empty())
        return {std::nullopt, "nothing was selected"};
    return {s, ""};
}

} // namespace relocra_host
