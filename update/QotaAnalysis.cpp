#include "QotaAnalysis.h"

#include <cstdlib>
#include <vector>

#include "DEFile.h"
#include "DEStringHelpers.h"
#include "QrXMLDocument.h"
#include "QrXmlElement.h"
#include "SkywardLog.h"
#include "platform/text.h"
#include "shlobj.h"

using Skyward::detail::Log;

namespace {

constexpr size_t kMaxPaths = 20;
// Of a text that does not parse, the log keeps its beginning: enough to tell what came, not a whole
// page that a wrong answer could be.
constexpr size_t kLoggedTextBytes = 1024;

std::string LoggedText(const std::string& text) {
    if (text.size() <= kLoggedTextBytes)
        return text;
    size_t cut = kLoggedTextBytes;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut; // not inside a UTF-8 character
    return text.substr(0, cut) + "... (" + std::to_string(text.size()) + " bytes)";
}

// The C library's decimal reading: leading white space, a sign, the leading digits; 0 for none.
long long LeadingNumber(const std::string& text) {
    return std::strtoll(text.c_str(), nullptr, 10);
}

std::string ChildText(QrXmlElement parent, const char* name, bool& present) {
    QrXmlElement child = parent.FirstNode(name);
    present = !child.IsElementNull();
    return present ? child.Value() : std::string();
}

// The user's profile folder with a trailing backslash (UTF-8): the parent of the Desktop folder.
bool UserProfileFolder(std::string& folder) {
    wchar_t desktop[MAX_PATH] = {};
    if (SHGetFolderPathW(nullptr, CSIDL_DESKTOPDIRECTORY, nullptr, 0, desktop) != S_OK)
        return false;
    std::wstring path = desktop;
    size_t slash = path.find_last_of(L'\\');
    if (path.empty() || slash == std::wstring::npos)
        return false;
    folder = platform::WideToUtf8(path.substr(0, slash + 1));
    return true;
}

// A user entry names something inside the profile: not absolute, no drive or stream, no "..".
bool StaysInProfile(const std::string& entry) {
    if (entry.empty() || entry[0] == '\\' || entry[0] == '/' || entry.find(':') != std::string::npos)
        return false;
    size_t start = 0;
    while (start <= entry.size()) {
        size_t end = entry.find_first_of("\\/", start);
        std::string part = entry.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Windows drops trailing spaces of a component, so ".. " climbs as ".." does.
        while (!part.empty() && part.back() == ' ')
            part.pop_back();
        if (part == "..")
            return false;
        if (end == std::string::npos)
            break;
        start = end + 1;
    }
    return true;
}

// Appends the first files below folder (UTF-8), at most kMaxPaths.
void AppendFolderFiles(const std::string& folderUtf8, std::vector<std::string>& paths) {
    std::vector<std::wstring> files;
    DE::GetFolderAllFile(platform::Utf8ToWide(folderUtf8), files);
    for (size_t i = 0; i < files.size() && i < kMaxPaths; ++i)
        paths.push_back(platform::WideToUtf8(files[i]));
}

// The container's first entry of that name and each following sibling of any name.
template <class Each> void ForEachEntry(QrXmlElement container, const char* entryName, Each each) {
    if (container.IsElementNull())
        return;
    for (QrXmlElement e = container.FirstNode(entryName); !e.IsElementNull(); e = e.NextSiblingElement(""))
        if (!each(e))
            return;
}

void ReadPaths(QrXmlElement root, const std::string& prefix, bool relativeOnly, const char* pathsName,
               const char* pathName, const char* dirsName, const char* dirName,
               std::vector<std::string>& paths) {
    size_t taken = 0;
    ForEachEntry(root.FirstNode(pathsName), pathName, [&](QrXmlElement e) {
        if (taken == kMaxPaths)
            return false;
        ++taken;
        std::string text = e.Value();
        if (!relativeOnly || StaysInProfile(text))
            paths.push_back(prefix + text);
        return true;
    });
    ForEachEntry(root.FirstNode(dirsName), dirName, [&](QrXmlElement e) {
        std::string text = e.Value();
        if (!relativeOnly || StaysInProfile(text))
            AppendFolderFiles(prefix + text, paths);
        return true;
    });
}

} // namespace

QotaAnalysis::QotaAnalysis() = default;
QotaAnalysis::QotaAnalysis(int countryCode) : countryCode_(countryCode) {}
QotaAnalysis::QotaAnalysis(const QotaAnalysis&) = default;
QotaAnalysis& QotaAnalysis::operator=(const QotaAnalysis&) = default;
QotaAnalysis::~QotaAnalysis() = default;

void QotaAnalysis::SetCountryCode(int countryCode) {
    countryCode_ = countryCode;
}

bool QotaAnalysis::AnalysisMemory(const std::string& xmlText, const std::string& language, ChangeLog& out) {
    constexpr const wchar_t* where = L"QotaAnalysis::AnalysisMemory";
    QrXMLDocument document;
    if (document.Parse(xmlText) != 0) {
        Log(LOG_LEVEL_ERROR, "xml3 is invalid, text: " + LoggedText(xmlText), where);
        return false;
    }
    QrXmlElement root = document.FirstNode("root");
    if (root.IsElementNull()) {
        Log(LOG_LEVEL_ERROR, "There is no root node in the file.", where);
        return false;
    }
    QrXmlElement component = root.FirstNode("component");
    if (component.IsElementNull()) {
        Log(LOG_LEVEL_ERROR, "There is no component node in the file.", where);
        return false;
    }
    out.needReboot = out.needShutDwon = out.powerRequire = false;
    out.externalDevice = out.forceUpdate = out.canIdleUpdate = false;
    struct {
        const char* name;
        bool ChangeLog::*flag;
    } flags[] = {
        {"needReboot", &ChangeLog::needReboot},          {"needShutDwon", &ChangeLog::needShutDwon},
        {"powerRequire", &ChangeLog::powerRequire},      {"externalDevice", &ChangeLog::externalDevice},
        {"forceUpdate", &ChangeLog::forceUpdate},        {"canIdleUpdate", &ChangeLog::canIdleUpdate},
        {"recurringRemind", &ChangeLog::recurringRemind}};
    for (const auto& f : flags) {
        bool present = false;
        std::string text = ChildText(root, f.name, present);
        if (present)
            out.*f.flag = LeadingNumber(text) == 1;
    }
    if (!component.FirstAttribute("level").IsAttributeNull())
        out.level = static_cast<int32_t>(LeadingNumber(component.Attribute("level")));
    if (!component.FirstAttribute("version").IsAttributeNull())
        out.version = component.Attribute("version");

    std::string wanted = DE::ToLower(language);
    bool listed = false;
    for (QrXmlElement l = root.FirstNode("language"); !l.IsElementNull();
         l = l.NextSiblingElement("language"))
        if (DE::ToLower(l.Attribute("name")) == wanted)
            listed = true;
    if (!listed) {
        wanted = "en-us";
        QrXmlElement fallback = root.FirstNode("default-language");
        if (!fallback.IsElementNull() && !fallback.FirstAttribute("name").IsAttributeNull())
            wanted = fallback.Attribute("name");
        wanted = DE::ToLower(wanted);
    }
    for (QrXmlElement l = root.FirstNode("language"); !l.IsElementNull();
         l = l.NextSiblingElement("language")) {
        QrXmlElement container = l.FirstNode("");
        if (DE::ToLower(l.Attribute("name")) != wanted || container.IsElementNull())
            continue;
        out.features.clear();
        out.featureTypes.clear();
        for (QrXmlElement f = container.FirstNode(""); !f.IsElementNull(); f = f.NextSiblingElement("")) {
            out.features.push_back(f.Value());
            std::string type = f.Attribute("type");
            out.featureTypes.push_back(type.empty() ? "content" : type);
        }
    }

    ReadPaths(root, "", false, "fullpaths", "fullpath", "fulldirs", "fulldir", out.paths);
    std::string profile;
    if (UserProfileFolder(profile))
        ReadPaths(root, profile, true, "userpaths", "userpath", "userdirs", "userdir", out.paths);
    return true;
}

bool QotaAnalysis::AnalysisMemory(const std::string& xmlText, FileListInfo& out) {
    constexpr const wchar_t* where = L"QotaAnalysis::AnalysisMemory";
    QrXMLDocument document;
    if (document.Parse(xmlText) != 0) {
        Log(LOG_LEVEL_ERROR, "xml1 is invalid, text: " + LoggedText(xmlText), where);
        return false;
    }
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull()) {
        Log(LOG_LEVEL_ERROR, "There is no root node in the file.", where);
        return false;
    }
    QrXmlElement files = root.FirstNode("files");
    if (files.IsElementNull()) {
        Log(LOG_LEVEL_ERROR, "There is no files root in the file.", where);
        return false;
    }
    ReadFileEntries(files, "file", out);
    QrXmlElement remote = root.FirstNode("remotefiles");
    if (!remote.IsElementNull())
        ReadFileEntries(remote, "remotefile", out);
    return true;
}

void QotaAnalysis::ReadFileEntries(QrXmlElement container, const std::string& entryName, FileListInfo& out) {
    ForEachEntry(container, entryName.c_str(), [&](QrXmlElement entry) {
        bool present = false;
        std::string spath = ChildText(entry, "spath", present);
        if (!present || DE::ToLower(spath) != "update.zip")
            return true;
        out.fileName = spath;
        std::string text = ChildText(entry, "size", present);
        if (present)
            out.fileSize = LeadingNumber(text);
        text = ChildText(entry, "md5", present);
        if (present) {
            out.hashAlgorithm = "md5";
            out.hashValue = text;
        }
        text = ChildText(entry, "sha256", present);
        if (present) {
            out.hashAlgorithm = "sha256";
            out.hashValue = text;
        }
        text = ChildText(entry, countryCode_ == 0 ? "url" : "urlOversea", present);
        if (present)
            out.downloadUrl = text;
        return false;
    });
}

namespace {

using Fields = std::vector<std::pair<const char*, std::string*>>;

Fields FieldsOf(FileListInfo& info, std::string& size) {
    return {{"fileSize", &size},
            {"fileName", &info.fileName},
            {"componentID", &info.componentID},
            {"hashAlgorithm", &info.hashAlgorithm},
            {"hashValue", &info.hashValue},
            {"downloadUrl", &info.downloadUrl},
            {"versionType", &info.versionType},
            {"NeedSignature", &info.NeedSignature}};
}

Fields FieldsOf(PackageInfo& p) {
    return {{"name", &p.name},
            {"packageName", &p.packageName},
            {"packageVersionCode", &p.packageVersionCode},
            {"version", &p.version},
            {"versionID", &p.versionID},
            {"versionType", &p.versionType},
            {"createTime", &p.createTime},
            {"description", &p.description},
            {"url", &p.url},
            {"reserveUrl", &p.reserveUrl},
            {"filelistSubPath", &p.filelistSubPath},
            {"changelogSubPath", &p.changelogSubPath},
            {"downloadUrl", &p.downloadUrl},
            {"size", &p.size},
            {"componentID", &p.componentID}};
}

bool WriteFields(const Fields& fields, std::string& xmlText) {
    QrXMLDocument document;
    document.InsertDeclaration();
    QrXmlElement root = document.NewElement("root");
    if (root.IsElementNull()) {
        Log(LOG_LEVEL_ERROR, "create root node failed.", L"WriteFields");
        return false;
    }
    document.InsertEndChild(&root);
    for (const auto& [name, value] : fields)
        root.AppendNode(document, name, *value);
    document.Print(xmlText);
    return true;
}

// Fields without an element keep their value; present is told which ones were read.
bool ReadFields(const std::string& xmlText, const Fields& fields) {
    constexpr const wchar_t* where = L"ReadFields";
    QrXMLDocument document;
    if (document.Parse(xmlText) != 0) {
        Log(LOG_LEVEL_ERROR, "xml2 is invalid, text: " + LoggedText(xmlText), where);
        return false;
    }
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull()) {
        Log(LOG_LEVEL_ERROR, "There is no root node in the file.", where);
        return false;
    }
    for (const auto& [name, value] : fields) {
        QrXmlElement e = root.FirstNode(name);
        if (!e.IsElementNull())
            *value = e.Value();
    }
    return true;
}

} // namespace

bool QotaAnalysis::TransToStruct(const std::string& xmlText, FileListInfo& out) {
    const std::string unset = "\x01";
    std::string size = unset;
    if (!ReadFields(xmlText, FieldsOf(out, size)))
        return false;
    if (size != unset)
        out.fileSize = LeadingNumber(size);
    return true;
}

bool QotaAnalysis::TransToStruct(const std::string& xmlText, PackageInfo& out) {
    return ReadFields(xmlText, FieldsOf(out));
}

bool QotaAnalysis::TransToMemory(const FileListInfo& in, std::string& xmlText) {
    FileListInfo copy = in;
    std::string size = std::to_string(in.fileSize);
    return WriteFields(FieldsOf(copy, size), xmlText);
}

bool QotaAnalysis::TransToMemory(const PackageInfo& in, std::string& xmlText) {
    PackageInfo copy = in;
    return WriteFields(FieldsOf(copy), xmlText);
}
