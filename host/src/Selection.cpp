#include "Selection.h"

#include <algorithm>
#include <cctype>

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

} // namespace

const std::vector<std::wstring>& KnownSettings() {
    static const std::vector<std::wstring> names = {L"wallpaper", L"mouse", L"keyboard", L"power_plan",
                                                    L"wlan_settings"};
    return names;
}

SelectionResult ParseSelection(const std::string& text) {
    Selection s;
    std::wstring wide;
    if (!platform::Utf8ToWideStrict(text, wide))
        return {std::nullopt, "the selection is not UTF-8 text"};
    size_t start = 0;
    while (start <= text.size()) {
        size_t comma = text.find(',', start);
        if (comma == std::string::npos)
            comma = text.size();
        std::string item = Trim(text.substr(start, comma - start));
        start = comma + 1;
        if (item.empty())
            continue;
        if (item == "all") {
            s.userFolders = true;
            for (const auto& name : KnownSettings())
                AddOnce(s.settings, name);
            s.allApps = true;
        } else if (item == "user-folders") {
            s.userFolders = true;
        } else if (item == "settings") {
            for (const auto& name : KnownSettings())
                AddOnce(s.settings, name);
        } else if (item.rfind("setting:", 0) == 0) {
            std::wstring name = platform::Utf8ToWide(Trim(item.substr(8)));
            const auto& known = KnownSettings();
            if (std::find(known.begin(), known.end(), name) == known.end())
                return {std::nullopt, "unknown setting " + item.substr(8) +
                                          " (wallpaper, mouse, keyboard, power_plan, wlan_settings)"};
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
        if (comma == text.size())
            break;
    }
    if (s.Empty())
        return {std::nullopt, "nothing was selected"};
    return {s, ""};
}

} // namespace relocra_host
