#include "FileStreamFormat.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "fileapi.h"
#include "processenv.h"
#include "windows.h"

namespace cargoline {
namespace {

std::wstring Upper(std::wstring text) {
    for (auto& c : text)
        if (c >= L'a' && c <= L'z')
            c = static_cast<wchar_t>(c - L'a' + L'A');
    return text;
}

std::wstring Environment(const wchar_t* name) {
    wchar_t value[32768] = {};
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

bool IsReservedDeviceName(const std::wstring& component) {
    // Windows maps these names to devices whatever extension follows them.
    std::wstring base = Upper(component.substr(0, component.find(L'.')));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    static const wchar_t* const plain[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* name : plain)
        if (base == name)
            return true;
    if (base.size() == 4 && (base.compare(0, 3, L"COM") == 0 || base.compare(0, 3, L"LPT") == 0))
        return (base[3] >= L'0' && base[3] <= L'9') || base[3] == 0xB9 || base[3] == 0xB2 || base[3] == 0xB3;
    return false;
}

bool IsValidComponent(const std::wstring& component) {
    if (component.empty() || component == L"." || component == L"..")
        return false;
    if (component.back() == L'.' || component.back() == L' ')
        return false;
    for (wchar_t c : component)
        if (c < 0x20 || c == L'<' || c == L'>' || c == L':' || c == L'"' || c == L'/' || c == L'|' ||
            c == L'?' || c == L'*')
            return false;
    return !IsReservedDeviceName(component);
}

// Whether upperPath is folder or lies in it (both upper case, folder without a closing '\\').
bool IsUnder(std::wstring_view upperPath, std::wstring_view folder) {
    return upperPath.size() >= folder.size() && upperPath.compare(0, folder.size(), folder) == 0 &&
           (upperPath.size() == folder.size() || upperPath[folder.size()] == L'\\');
}

// The folders the tree builder leaves out on every PC; nothing is created there for a peer.
std::vector<std::wstring> ProtectedFolders() {
    std::vector<std::wstring> folders;
    for (const wchar_t* variable : {L"PROGRAMFILES", L"PROGRAMFILES(X86)", L"PROGRAMFILES(ARM)", L"WINDIR",
                                    L"PROGRAMDATA", L"SYSTEMROOT", L"PROGRAMW6432", L"ALLUSERSPROFILE"}) {
        std::wstring value = Environment(variable);
        if (!value.empty())
            folders.push_back(value);
    }
    std::wstring profile = Environment(L"USERPROFILE");
    if (!profile.empty())
        folders.push_back(profile + L"\\AppData");
    for (wchar_t drive = L'A'; drive <= L'Z'; ++drive) {
        std::wstring root = std::wstring(1, drive) + L":\\";
        for (const wchar_t* name :
             {L"RECYCLER", L"$Recycle.Bin", L"System Volume Information", L"pagefile.sys", L"swapfile.sys",
              L"hiberfil.sys", L"DumpStack.log.tmp", L"Config.Msi", L"Documents and Settings", L"Intel",
              L"PerfLogs", L"Recovery", L"Windows.old"})
            folders.push_back(root + name);
    }
    // Every profile's AppData, not only this user's.
    std::wstring users = Environment(L"PUBLIC");
    if (!users.empty()) {
        size_t slash = users.find_last_of(L'\\');
        if (slash != std::wstring::npos)
            folders.push_back(users.substr(0, slash) + L"\\*\\AppData");
    }
    return folders;
}

} // namespace

TargetPathPolicy::Protected TargetPathPolicy::Normalize(std::wstring folder) {
    // "<users>\*\AppData" stands for any profile folder in between.
    Protected p;
    size_t star = folder.find(L"\\*\\");
    if (star != std::wstring::npos) {
        p.tail = Upper(folder.substr(star + 3));
        folder.resize(star);
    }
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    p.head = Upper(std::move(folder));
    return p;
}

bool TargetPathPolicy::Matches(std::wstring_view upperPath, const Protected& folder) {
    if (folder.tail.empty())
        return IsUnder(upperPath, folder.head);
    if (upperPath.size() <= folder.head.size() + 1 ||
        upperPath.compare(0, folder.head.size(), folder.head) != 0 || upperPath[folder.head.size()] != L'\\')
        return false;
    size_t next = upperPath.find(L'\\', folder.head.size() + 1);
    return next != std::wstring_view::npos && IsUnder(upperPath.substr(next + 1), folder.tail);
}

void PutBigEndian(std::vector<char>& out, uint64_t value, int width) {
    for (int i = width - 1; i >= 0; --i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

uint64_t GetBigEndian(const char* data, int width) {
    uint64_t value = 0;
    for (int i = 0; i < width; ++i)
        value = (value << 8) | static_cast<unsigned char>(data[i]);
    return value;
}

std::vector<char> EncodeResumePosition(int32_t fileIndex, int32_t textIndex) {
    std::vector<char> out;
    for (int32_t v : {fileIndex, textIndex}) {
        uint32_t u = static_cast<uint32_t>(v);
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<char>((u >> (8 * i)) & 0xFF));
    }
    return out;
}

ResumePosition DecodeResumePosition(const char* data) {
    auto little = [&](int at) {
        uint32_t u = 0;
        for (int i = 3; i >= 0; --i)
            u = (u << 8) | static_cast<unsigned char>(data[at + i]);
        return static_cast<int32_t>(u);
    };
    return ResumePosition{little(0), little(4)};
}

std::vector<char> EncodeTotalFileInfo(uint32_t count, uint64_t total) {
    std::vector<char> out;
    PutBigEndian(out, count, 4);
    PutBigEndian(out, total, 8);
    return out;
}

std::vector<char> EncodeFileItemHeader(char type, uint32_t attributes, const std::string& source,
                                       const std::string& target, uint64_t size) {
    std::vector<char> out;
    out.push_back(type);
    PutBigEndian(out, attributes, 4);
    PutBigEndian(out, source.size() & 0xFFFF, 2);
    out.insert(out.end(), source.begin(), source.end());
    PutBigEndian(out, target.size() & 0xFFFF, 2);
    out.insert(out.end(), target.begin(), target.end());
    if (type != ITEM_TYPE_UNREADABLE)
        PutBigEndian(out, size, 8);
    return out;
}

bool IsAcceptableTargetPath(const std::wstring& path) {
    return TargetPathPolicy().IsAcceptable(path);
}

TargetPathPolicy::TargetPathPolicy() {
    // Each stream checks every item against the system's folders: they are compared in the form the
    // path takes, and only those of the path's drive.
    for (auto& folder : ProtectedFolders()) {
        Protected p = Normalize(std::move(folder));
        if (p.head.size() >= 3 && p.head[0] >= L'A' && p.head[0] <= L'Z')
            folders_[p.head[0] - L'A'].push_back(std::move(p));
    }
    for (auto& type : driveTypes_)
        type = -1;
}

bool TargetPathPolicy::IsAcceptable(const std::wstring& path) {
    if (path.size() < 4 || path[1] != L':' || path[2] != L'\\')
        return false;
    wchar_t drive = path[0];
    if (drive >= L'a' && drive <= L'z')
        drive = static_cast<wchar_t>(drive - L'a' + L'A');
    if (drive < L'A' || drive > L'Z')
        return false;
    size_t start = 3;
    for (;;) {
        size_t slash = path.find(L'\\', start);
        std::wstring component =
            path.substr(start, slash == std::wstring::npos ? std::wstring::npos : slash - start);
        if (!IsValidComponent(component))
            return false;
        if (slash == std::wstring::npos)
            break;
        start = slash + 1;
    }
    int& type = driveTypes_[drive - L'A'];
    if (type < 0)
        type = static_cast<int>(GetDriveTypeW((std::wstring(1, drive) + L":\\").c_str()));
    if (type != DRIVE_FIXED)
        return false;
    std::wstring upperPath = Upper(std::wstring(1, drive) + path.substr(1));
    for (const auto& folder : folders_[drive - L'A'])
        if (Matches(upperPath, folder))
            return false;
    return true;
}

uint32_t MaskReceivedAttributes(uint32_t attributes) {
    const uint32_t allowed = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    uint32_t kept = attributes & allowed;
    return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

} // namespace cargoline
