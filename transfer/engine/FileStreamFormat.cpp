#include "FileStreamFormat.h"

#include <algorithm>
#include <cstring>
#include <cwctype>

#include "fileapi.h"
#include "processenv.h"
#include "stringapiset.h"
#include "windows.h"

namespace cargoline {
namespace {

// Names compare as the file system finds them: every letter folded, not only a-z.
bool SameName(std::wstring_view a, std::wstring_view b) {
    return CompareStringOrdinal(a.data(), static_cast<int>(a.size()), b.data(), static_cast<int>(b.size()),
                                TRUE) == CSTR_EQUAL;
}

std::wstring Environment(const wchar_t* name) {
    wchar_t value[32768] = {};
    DWORD length = GetEnvironmentVariableW(name, value, 32768);
    return length > 0 && length < 32768 ? std::wstring(value, length) : std::wstring();
}

bool IsReservedDeviceName(const std::wstring& component) {
    // Windows maps these names to devices whatever extension follows them.
    std::wstring base = component.substr(0, component.find(L'.'));
    while (!base.empty() && base.back() == L' ')
        base.pop_back();
    static const wchar_t* const plain[] = {L"CON", L"PRN", L"AUX", L"NUL", L"CONIN$", L"CONOUT$"};
    for (const wchar_t* name : plain)
        if (SameName(base, name))
            return true;
    std::wstring_view stem = std::wstring_view(base).substr(0, 3);
    if (base.size() == 4 && (SameName(stem, L"COM") || SameName(stem, L"LPT")))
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

// Whether path is folder or lies in it (folder without a closing '\\').
bool IsUnder(std::wstring_view path, std::wstring_view folder) {
    return path.size() >= folder.size() && SameName(path.substr(0, folder.size()), folder) &&
           (path.size() == folder.size() || path[folder.size()] == L'\\');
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
        p.tail = folder.substr(star + 3);
        folder.resize(star);
    }
    while (!folder.empty() && folder.back() == L'\\')
        folder.pop_back();
    p.head = std::move(folder);
    return p;
}

bool TargetPathPolicy::Matches(std::wstring_view path, const Protected& folder) {
    if (folder.tail.empty())
        return IsUnder(path, folder.head);
    if (path.size() <= folder.head.size() + 1 || !SameName(path.substr(0, folder.head.size()), folder.head) ||
        path[folder.head.size()] != L'\\')
        return false;
    size_t next = path.find(L'\\', folder.head.size() + 1);
    return next != std::wstring_view::npos && IsUnder(path.substr(next + 1), folder.tail);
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
        wchar_t drive = p.head.empty() ? 0 : p.head[0];
        if (drive >= L'a' && drive <= L'z')
            drive = static_cast<wchar_t>(drive - L'a' + L'A');
        if (p.head.size() >= 3 && drive >= L'A' && drive <= L'Z')
            folders_[drive - L'A'].push_back(std::move(p));
    }
    for (auto& type : driveTypes_)
        type.store(-1, std::memory_order_relaxed);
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
    int type = driveTypes_[drive - L'A'].load(std::memory_order_relaxed);
    if (type < 0) {
        type = static_cast<int>(GetDriveTypeW((std::wstring(1, drive) + L":\\").c_str()));
        driveTypes_[drive - L'A'].store(type, std::memory_order_relaxed);
    }
    if (type != DRIVE_FIXED)
        return false;
    for (const auto& folder : folders_[drive - L'A'])
        if (Matches(path, folder))
            return false;
    return true;
}

void TargetPathPolicy::Refuse(const std::wstring& folder) {
    locking::WriterLock lock(lock_);
    refused_.push_back(folder);
    for (auto it = madeFolders_.begin(); it != madeFolders_.end();)
        it = IsUnder(*it, folder) ? madeFolders_.erase(it) : std::next(it);
}

bool TargetPathPolicy::MakeFolder(const std::wstring& folder, bool again) {
    {
        locking::ReaderLock lock(lock_);
        for (const auto& refused : refused_)
            if (IsUnder(folder, refused))
                return false;
        // Many items of a stream share their folder: its way is walked once, and each file made there is
        // checked where it landed.
        if (!again && madeFolders_.count(folder))
            return true;
    }
    // The placing threads meet a new folder together: one walks it, and the others take what it found.
    locking::MutexLock walking(walkLock_);
    if (!again) {
        locking::ReaderLock lock(lock_);
        if (madeFolders_.count(folder))
            return true;
    }
    if (folder.size() < 3 || !IsAcceptable(folder.size() == 3 ? folder + L"x" : folder))
        return false;
    // Each name on the way must be the folder it says: a link or junction, or an 8.3 alias, could lead
    // anywhere, and nothing is created before the way is known.
    std::wstring here = folder.substr(0, 3);
    for (size_t start = 3; start < folder.size();) {
        size_t slash = folder.find(L'\\', start);
        size_t end = slash == std::wstring::npos ? folder.size() : slash;
        std::wstring component = folder.substr(start, end - start);
        if (here.back() != L'\\')
            here += L'\\';
        here += component;
        std::wstring longHere = L"\\\\?\\" + here;
        std::vector<wchar_t> real(longHere.size() + MAX_PATH);
        DWORD n = GetLongPathNameW(longHere.c_str(), real.data(), static_cast<DWORD>(real.size()));
        if (n >= real.size()) {
            real.resize(n + 1);
            n = GetLongPathNameW(longHere.c_str(), real.data(), static_cast<DWORD>(real.size()));
        }
        if (n > 0 && n < real.size()) {
            std::wstring_view name(real.data(), n);
            name = name.substr(name.find_last_of(L'\\') + 1);
            if (!SameName(name, component))
                return false;
        }
        DWORD attributes = GetFileAttributesW(longHere.c_str());
        if (attributes == INVALID_FILE_ATTRIBUTES) {
            if (!CreateDirectoryW(longHere.c_str(), nullptr)) {
                if (GetLastError() != ERROR_ALREADY_EXISTS)
                    return false;
                attributes = GetFileAttributesW(longHere.c_str()); // made by someone else meanwhile
            } else {
                attributes = FILE_ATTRIBUTE_DIRECTORY;
            }
        }
        if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY) ||
            (attributes & FILE_ATTRIBUTE_REPARSE_POINT))
            return false;
        start = end + 1;
    }
    // And where the folder really is, as the file system resolves it now.
    HANDLE handle =
        CreateFileW((L"\\\\?\\" + folder).c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (handle == INVALID_HANDLE_VALUE)
        return false;
    // Sized for the common name first: the placing threads may all walk a new folder at once.
    std::vector<wchar_t> buffer(folder.size() + MAX_PATH);
    DWORD n =
        GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()), VOLUME_NAME_DOS);
    if (n >= buffer.size() && n <= MAX_STREAM_PATH_BYTES + 8) {
        buffer.resize(n + 1);
        n = GetFinalPathNameByHandleW(handle, buffer.data(), static_cast<DWORD>(buffer.size()),
                                      VOLUME_NAME_DOS);
    }
    CloseHandle(handle);
    if (n == 0 || n >= buffer.size())
        return false;
    std::wstring_view final(buffer.data(), n);
    if (final.compare(0, 4, L"\\\\?\\") == 0)
        final.remove_prefix(4);
    std::wstring resolved(final);
    while (resolved.size() > 3 && resolved.back() == L'\\')
        resolved.pop_back();
    std::wstring wanted = folder;
    while (wanted.size() > 3 && wanted.back() == L'\\')
        wanted.pop_back();
    if (!SameName(resolved, wanted) || !IsAcceptable(resolved.size() == 3 ? resolved + L"x" : resolved))
        return false;
    locking::WriterLock lock(lock_);
    // Found changed while it was walked here: the refusal stands.
    for (const auto& refused : refused_)
        if (IsUnder(folder, refused))
            return false;
    madeFolders_.insert(folder);
    return true;
}

uint32_t MaskReceivedAttributes(uint32_t attributes) {
    const uint32_t allowed = FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    uint32_t kept = attributes & allowed;
    return kept ? kept : FILE_ATTRIBUTE_NORMAL;
}

} // namespace cargoline
