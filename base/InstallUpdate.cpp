#include "InstallUpdate.h"

#include <algorithm>
#include <cstdio>
#include <set>

#include <tinyxml2.h>

#include "CodecSupport.h"
#include "DEFile.h"
#include "DEConversions.h"
#include "DEHelpers.h"
#include "DEStringHelpers.h"
#include "FileInfo.h"
#include "crt_wide.h"
#include "platform/text.h"
#include "windows.h"

using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

namespace {

const char kListName[] = "updatelist.xml";

std::string Attr(const XMLElement* e, const char* name) {
    const char* value = e->Attribute(name);
    return value ? value : "";
}

const char* NameOrAny(const std::string& name) {
    return name.empty() ? nullptr : name.c_str();
}

std::vector<std::string> Split(const std::string& text, const char* separators) {
    std::vector<std::string> items;
    // A run of separators counts once and a trailing one adds no empty item.
    DE::SplitString(text, separators, items);
    return items;
}

// tinyxml2 reads and writes through the C runtime, which opens the machine's paths.
bool LoadXml(XMLDocument& doc, const std::string& ansiPath) {
    FILE* f = _wfopen(DE::AnsiToWString(ansiPath).c_str(), L"rb");
    if (f == nullptr)
        return false;
    bool ok = doc.LoadFile(f) == tinyxml2::XML_SUCCESS;
    std::fclose(f);
    return ok;
}

void SaveXml(XMLDocument& doc, const std::string& ansiPath) {
    if (FILE* f = _wfopen(DE::AnsiToWString(ansiPath).c_str(), L"wb")) {
        doc.SaveFile(f, false);
        std::fclose(f);
    }
}

bool IsFile(const std::string& ansiPath) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    return GetFileAttributesExA(ansiPath.c_str(), GetFileExInfoStandard, &data) &&
           !(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The canonical folder\name, or empty when name is rooted, carries a drive or UNC form, or climbs
// out of folder. Forward slashes separate like backslashes in the file calls, so they count here too.
std::string Within(const std::string& folder, const std::string& name) {
    if (name.empty() || name[0] == '\\' || name[0] == '/' || name.find(':') != std::string::npos)
        return {};
    std::string joined = folder + "\\" + name;
    std::replace(joined.begin() + static_cast<std::ptrdiff_t>(folder.size()), joined.end(), '/', '\\');
    std::string root, full;
    if (!FileInfo::CanonicalizeFilePath(folder, root) || !FileInfo::CanonicalizeFilePath(joined, full))
        return {};
    if (root.back() != '\\')
        root += '\\';
    if (full.size() <= root.size() ||
        !platform::EqualsNoCase(DE::AnsiToWString(full.substr(0, root.size())), DE::AnsiToWString(root)))
        return {};
    return full;
}

// The four filter fields, in their order, against the caller's values of the same position.
template <class Entry> bool PassesFilter(const Entry& entry, const std::string* values) {
    const std::string* fields[4] = {&entry.Version, &entry.MachineType, &entry.CVersion, &entry.OS};
    for (int i = 0; i < 4; ++i) {
        if (fields[i]->empty())
            continue;
        bool found = false;
        for (const auto& item : Split(*fields[i], ","))
            found = found || item == values[i];
        if (!found)
            return false;
    }
    return true;
}

void InstallOne(const std::string& sourceFolder, const std::string& targetFolder,
                const UpdateFileEntry& entry) {
    std::string source = Within(sourceFolder, entry.RemoteFileName);
    std::string target = Within(targetFolder, entry.DestFileName);
    if (source.empty() || target.empty()) {
        codec_support::DebugLineA("refused update entry outside its folder: " + entry.RemoteFileName +
                                      " -> " + entry.DestFileName,
                                  L"InstallOne");
        return;
    }
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!GetFileAttributesExA(target.c_str(), GetFileExInfoStandard, &data)) {
        DE::CreateDeepDirectory(DE::ExtractFilePath(target).c_str(), nullptr);
    } else if (entry.IsRename == "1") {
        // The old file is kept beside the new one; when it cannot be moved aside it is left as it is
        // rather than overwritten.
        std::string guid = DE::GetGuidString();
        if (guid.empty() || !MoveFileA(target.c_str(), (target + "." + guid).c_str()))
            return;
    }
    DE::CopyFileWithSecurityAttr(source.c_str(), target.c_str(), nullptr);
}

// Steps of "Search" from the root; type 1 steps may carry a Name[attribute=value] condition.
XMLElement* Walk(XMLElement* root, const std::vector<std::string>& steps, bool conditions) {
    XMLElement* current = root;
    for (const auto& step : steps) {
        if (current == nullptr)
            return nullptr;
        size_t open = step.find('[');
        if (!conditions || open == std::string::npos) {
            current = current->FirstChildElement(NameOrAny(step));
            continue;
        }
        std::string name = step.substr(0, open);
        std::string inner = step.size() > open + 1 ? step.substr(open + 1, step.size() - open - 2) : "";
        auto condition = Split(inner, "=");
        XMLElement* e = current->FirstChildElement(NameOrAny(name));
        if (condition.size() == 2) {
            while (e != nullptr && Attr(e, condition[0].c_str()) != condition[1])
                e = e->NextSiblingElement(NameOrAny(name));
        }
        current = e;
    }
    return current;
}

void ApplyText(const std::string& targetFolder, const UpdateTextEntry& entry) {
    std::string file = Within(targetFolder, entry.DestFileName);
    if (file.empty()) {
        codec_support::DebugLineA("refused update entry outside its folder: " + entry.DestFileName,
                                  L"ApplyText");
        return;
    }
    if (!DE::FileExists(file))
        return;
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!LoadXml(doc, file))
        return;
    auto steps = Split(entry.Search, ",");
    XMLElement* root = doc.RootElement();
    if (entry.Type == "1") {
        XMLElement* e = Walk(root, steps, true);
        if (e != nullptr) {
            auto modify = Split(entry.Modify, "=");
            if (modify.size() != 2)
                return;
            const tinyxml2::XMLAttribute* attribute =
                modify[0].empty() ? e->FirstAttribute() : e->FindAttribute(modify[0].c_str());
            if (attribute != nullptr)
                e->SetAttribute(attribute->Name(), modify[1].c_str());
        }
    } else if (entry.Type == "2") {
        XMLElement* e = Walk(root, steps, false);
        if (e != nullptr && !entry.Modify.empty())
            e->SetText(entry.Modify.c_str());
    } else if (entry.Type == "3") {
        auto judge = Split(entry.Judge, "=");
        if (judge.size() != 2)
            return;
        const std::string& last = steps.back();
        for (XMLElement* e = Walk(root, steps, false); e != nullptr;
             e = e->NextSiblingElement(NameOrAny(last))) {
            XMLElement* probe = e->FirstChildElement(NameOrAny(judge[0]));
            if (probe == nullptr || std::string(probe->GetText() ? probe->GetText() : "") != judge[1])
                continue;
            auto modify = Split(entry.Modify, "=");
            if (modify.size() != 2)
                return;
            XMLElement* child = e->FirstChildElement(NameOrAny(modify[0]));
            if (child != nullptr) {
                if (!modify[1].empty())
                    child->SetText(modify[1].c_str());
                break;
            }
        }
    } else {
        return;
    }
    SaveXml(doc, file);
}

} // namespace

InstallUpdate::InstallUpdate(const std::string& sourceFolder, const std::string& targetFolder)
    : sourceFolder_(sourceFolder), targetFolder_(targetFolder) {}

std::string InstallUpdate::GetModulesFromUpdateListXml(const std::string& path) {
    if (path.empty())
        return {};
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!LoadXml(doc, path))
        return {};
    XMLElement* root = doc.RootElement();
    if (root == nullptr)
        return {};
    std::set<std::string> modules;
    for (const char* kind : {"File", "Text"})
        for (XMLElement* e = root->FirstChildElement(kind); e != nullptr; e = e->NextSiblingElement(kind)) {
            std::string module = Attr(e, "ModuleID");
            // Joined with commas, such a name would read as other modules, or as an empty one: the
            // list is malformed.
            if (module.find(',') != std::string::npos)
                return {};
            modules.insert(std::move(module));
        }
    std::string joined;
    for (const auto& module : modules) {
        if (module.empty())
            continue;
        if (!joined.empty())
            joined += ",";
        joined += module;
    }
    return joined;
}

void InstallUpdate::GetFileList(const std::string& module, std::vector<UpdateFileEntry>& entries) {
    std::string list = sourceFolder_ + "\\" + kListName;
    if (!IsFile(list))
        return;
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!LoadXml(doc, list)) {
        codec_support::DebugLine(L"GetFileConfigInfo LoadFile failed", L"InstallUpdate::GetFileList");
        return;
    }
    XMLElement* root = doc.RootElement();
    if (root == nullptr)
        return;
    for (XMLElement* e = root->FirstChildElement("File"); e != nullptr; e = e->NextSiblingElement("File")) {
        if (!module.empty() && Attr(e, "ModuleID") != module)
            continue;
        entries.push_back({Attr(e, "Version"), Attr(e, "MachineType"), Attr(e, "CVersion"), Attr(e, "OS"),
                           Attr(e, "RemoteFileName"), Attr(e, "DestFileName"), Attr(e, "IsRename")});
    }
}

void InstallUpdate::GetTextList(const std::string& module, std::vector<UpdateTextEntry>& entries) {
    std::string list = sourceFolder_ + "\\" + kListName;
    if (!IsFile(list))
        return;
    XMLDocument doc(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!LoadXml(doc, list)) {
        codec_support::DebugLine(L"GetFileConfigInfo LoadFile failed", L"InstallUpdate::GetTextList");
        return;
    }
    XMLElement* root = doc.RootElement();
    if (root == nullptr)
        return;
    for (XMLElement* e = root->FirstChildElement("Text"); e != nullptr; e = e->NextSiblingElement("Text")) {
        if (!module.empty() && Attr(e, "ModuleID") != module)
            continue;
        entries.push_back({Attr(e, "Version"), Attr(e, "MachineType"), Attr(e, "CVersion"), Attr(e, "OS"),
                           Attr(e, "DestFileName"), Attr(e, "Type"), Attr(e, "Search"), Attr(e, "Judge"),
                           Attr(e, "Modify")});
    }
}

void InstallUpdate::InstallFile(const std::string& version, const std::string& machineType,
                                const std::string& cVersion, const std::string& os,
                                const std::string& module) {
    const std::string values[4] = {version, machineType, cVersion, os};
    std::vector<UpdateFileEntry> files;
    GetFileList(module, files);
    for (const auto& entry : files)
        if (PassesFilter(entry, values))
            InstallOne(sourceFolder_, targetFolder_, entry);
    std::vector<UpdateTextEntry> texts;
    GetTextList(module, texts);
    for (const auto& entry : texts)
        if (PassesFilter(entry, values) && (entry.Type == "1" || entry.Type == "2" || entry.Type == "3"))
            ApplyText(targetFolder_, entry);
}
