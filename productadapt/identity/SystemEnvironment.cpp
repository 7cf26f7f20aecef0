#include "SystemEnvironment.h"

#include "CryptBase.h"
#include "DEFile.h"
#include "DEStringHelpers.h"
#include "QrXMLDocument.h"
#include "QuilletDebug.h"
#include "libloaderapi.h"
#include "windows.h"

using ProductAdapt::detail::DebugLineA;

namespace {

constexpr const char* kListName = "CheckFileIntergrity.xml";
constexpr const char* kListBesideFile = "config\\frame\\CheckFileIntergrity.xml";
constexpr const char* kListInProgramFolder = "\\config\\CheckFileIntergrity.xml";

bool IsSeparator(char c) {
    return c == '\\' || c == '/';
}

// The folder of the running program's executable, not of this library, without a trailing separator.
std::string ProgramDirectory() {
    char path[MAX_PATH] = {};
    DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    std::string text(path, length);
    size_t slash = text.find_last_of("\\/");
    return slash == std::string::npos ? std::string() : text.substr(0, slash);
}

bool IsAbsoluteWindowsPath(const std::string& path) {
    bool drive = path.size() >= 3 &&
                 ((path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z')) &&
                 path[1] == ':' && IsSeparator(path[2]);
    bool unc = path.size() >= 2 && IsSeparator(path[0]) && IsSeparator(path[1]);
    return drive || unc;
}

// An entry names the file when its text occurs in the path, letter case ignored, as whole path
// components: "cacert.pem" names config\cacert.pem, but not config\mycacert.pem or cacert.pem.bak.
// An empty entry names nothing.
bool EntryNamesPath(const std::string& path, const std::string& entry) {
    if (entry.empty())
        return false;
    std::string p = DE::ToLower(path);
    std::string e = DE::ToLower(entry);
    for (size_t at = p.find(e); at != std::string::npos; at = p.find(e, at + 1)) {
        size_t end = at + e.size();
        bool startsComponent = at == 0 || IsSeparator(p[at - 1]) || IsSeparator(e.front());
        bool endsComponent = end == p.size() || IsSeparator(p[end]) || IsSeparator(e.back());
        if (startsComponent && endsComponent)
            return true;
    }
    return false;
}

} // namespace

bool CheckFileAndXmlExist(const std::string& path, std::string& filePath, std::string& listPath,
                          bool isAbsolutePath, bool listBesideFile) {
    const wchar_t* function = L"CheckFileAndXmlExist";
    // A relative path always lies under the program's folder, never under the current directory.
    if (isAbsolutePath && IsAbsoluteWindowsPath(path))
        filePath = path;
    else
        filePath += "\\" + path;
    if (!DE::FileExists(filePath)) {
        DebugLineA("filePath is not exist: " + path, function);
        return false;
    }
    size_t separator = path.find_last_of("\\/");
    std::string fileName = separator == std::string::npos ? path : path.substr(separator + 1);
    if (listBesideFile && fileName.size() < path.size())
        listPath = filePath.substr(0, filePath.find_last_of("\\/") + 1) + kListBesideFile;
    else
        listPath += kListInProgramFolder;
    if (!DE::FileExists(listPath)) {
        DebugLineA(std::string(kListName) + " is not exist ", function);
        return false;
    }
    return true;
}

bool LoadXmlFile(const std::string& listPath, QrXMLDocument& document) {
    if (document.LoadFile(listPath) != 0) {
        DebugLineA("load xml file failed", L"LoadXmlFile");
        return false;
    }
    return true;
}

bool SystemEnvironment::CompareFileIntergrity(const std::string& path) {
    return CompareFileIntergrityCp(path, false, false);
}

bool SystemEnvironment::CompareFileIntergrityCp(const std::string& path, bool isAbsolutePath,
                                                bool listBesideFile) {
    const wchar_t* function = L"SystemEnvironment::CompareFileIntergrityCp";
    std::string programDirectory = ProgramDirectory();
    if (programDirectory.empty())
        return false;
    std::string filePath = programDirectory;
    std::string listPath = programDirectory;
    if (!CheckFileAndXmlExist(path, filePath, listPath, isAbsolutePath, listBesideFile))
        return false;
    QrXMLDocument document;
    if (!LoadXmlFile(listPath, document))
        return false;
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull()) {
        DebugLineA("node1 is nullptr ", function);
        return false;
    }
    std::string digest;
    for (QrXmlElement entry = root.FirstNode("FileAttributes"); !entry.IsElementNull();
         entry = entry.NextSiblingElement("")) {
        QrXmlAttribute entryPath = entry.FirstAttribute("Path");
        if (entryPath.IsAttributeNull() || !EntryNamesPath(path, entryPath.Value()))
            continue;
        if (digest.empty())
            digest = DE::GetFileSha256Hex(filePath);
        QrXmlAttribute recorded = entry.FirstAttribute("Sha256");
        // A file that cannot be read has no digest, and no entry vouches for it.
        if (!recorded.IsAttributeNull() && !digest.empty() && recorded.Value() == digest)
            return true;
        if (recorded.IsAttributeNull())
            DebugLineA("Sha256 Check sha node null", function);
        DebugLineA("Sha256 Check faild " + path + " pluginsha256:" + digest +
                       " fileNodeSha256:" + (recorded.IsAttributeNull() ? std::string() : recorded.Value()),
                   function);
    }
    return false;
}

bool SystemEnvironment::RefreshFileIntergrity(const std::string& filePath) {
    if (!DE::FileExists(filePath))
        return false;
    std::string programDirectory = ProgramDirectory();
    if (!IsSameDir(filePath, programDirectory))
        return false;
    std::string relative = filePath.substr(programDirectory.size());
    relative.erase(0, relative.find_first_not_of("\\/"));
    for (char& c : relative)
        if (c == '/')
            c = '\\';
    std::string digest = DE::GetFileSha256Hex(filePath);
    if (digest.empty())
        return false;
    std::string listPath = programDirectory + kListInProgramFolder;
    QrXMLDocument document;
    if (!LoadXmlFile(listPath, document))
        return false;
    QrXmlElement root = document.RootElement();
    if (root.IsElementNull())
        return false;
    std::string wanted = DE::ToLower(relative);
    for (QrXmlElement entry = root.FirstNode("FileAttributes"); !entry.IsElementNull();
         entry = entry.NextSiblingElement("")) {
        QrXmlAttribute entryPath = entry.FirstAttribute("Path");
        if (entryPath.IsAttributeNull() || DE::ToLower(entryPath.Value()) != wanted)
            continue;
        QrXmlAttribute recorded = entry.FirstAttribute("Sha256");
        if (!recorded.IsAttributeNull())
            recorded.SetAttribute(digest);
        break;
    }
    // Written beside the list and then put in its place, so that a save cut short (a full disk, a
    // killed process) leaves the old list whole; the name is the process's and thread's own, so that
    // two refreshes at once do not write into one file.
    std::string temporary = listPath + "." + std::to_string(GetCurrentProcessId()) + "." +
                            std::to_string(GetCurrentThreadId()) + ".tmp";
    std::wstring temporaryWide = DE::AnsiToWide(temporary);
    if (document.SaveFile(temporary) != XML_SUCCESS ||
        !MoveFileExW(temporaryWide.c_str(), DE::AnsiToWide(listPath).c_str(),
                     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        DeleteFileW(temporaryWide.c_str());
        return false;
    }
    return true;
}

bool SystemEnvironment::IsSameDir(const std::string& path, const std::string& dir) {
    if (dir.empty() || dir.size() >= path.size())
        return false;
    std::string p = DE::ToLower(path);
    std::string d = DE::ToLower(dir);
    if (p.compare(0, d.size(), d) != 0)
        return false;
    // C:\app does not contain C:\appx\file.
    return IsSeparator(d.back()) || IsSeparator(p[d.size()]);
}
