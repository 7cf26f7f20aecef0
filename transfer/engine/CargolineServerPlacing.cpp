// Where a received file is written and how it reaches its name: the temporary file beside the target,
// the rename that places it (choosing another name when the target was taken meanwhile), and the
// records that let a later run find what a killed one left half written or had already placed.
#include "CargolineServer.h"

#include <algorithm>

#include <openssl/rand.h>

#include "BasicApi.h"
#include "CargolineLog.h"
#include "errhandlingapi.h"
#include "fileapi.h"
#include "handleapi.h"
#include "processenv.h"
#include "shlwapi.h"
#include "winbase_files.h"
#include "winerror.h"

using cargoline_log::Log;

namespace {

constexpr UINT CP_UTF8_PAGE = 65001;
// Names tried when the chosen name was taken between the choice and the rename.
constexpr int PLACE_TRIES = 16;
// A file being received is written beside its target under a name of its own that nobody can
// foresee, so that it never meets a file of the user's.
constexpr const wchar_t* PART_PREFIX = L"~relocra-";
constexpr const wchar_t* PART_SUFFIX = L".part";

} // namespace

std::wstring CargolineServer::TempPathFor(const std::wstring& target) {
    // Drawn for many names at once: each draw costs the generator a look at the process it runs in.
    constexpr size_t NAME_BYTES = 16;
    thread_local unsigned char pool[64 * NAME_BYTES];
    thread_local size_t used = sizeof(pool);
    if (used == sizeof(pool)) {
        if (RAND_bytes(pool, sizeof(pool)) != 1)
            return std::wstring();
        used = 0;
    }
    const unsigned char* random = pool + used;
    used += NAME_BYTES;
    static const wchar_t digits[] = L"0123456789abcdef";
    std::wstring name = PART_PREFIX;
    for (const unsigned char* byte = random; byte < random + NAME_BYTES; ++byte) {
        name += digits[*byte >> 4];
        name += digits[*byte & 15];
    }
    return target.substr(0, target.find_last_of(L'\\') + 1) + name + PART_SUFFIX;
}

void CargolineServer::CreateDirAndRename(RecvFileItem& item, HANDLE& file) {
    const wchar_t* function = L"CargolineServer::CreateDirAndRename";
    bool again = isReRecv_ && lastAttemptIndex_ == item.index && !lastAttemptTarget_.empty();
    if (again) {
        // The interrupted attempt's name stands; only its unfinished content goes.
        item.targetPath = lastAttemptTarget_;
    } else {
        size_t slash = item.targetPath.find_last_of(L'\\');
        if (slash == std::wstring::npos)
            return;
        // The folder must really be where the target names it before anything is written there.
        if (!pathPolicy_ || !pathPolicy_->MakeFolder(item.targetPath.substr(0, slash))) {
            Log(LOG_LEVEL_ERROR, L"Target folder refused: " + item.targetPath, function);
            return;
        }
        BasicApi::RenameFile(item.targetPath);
    }
    isReRecv_ = false;
    item.tempPath = TempPathFor(item.targetPath);
    if (item.tempPath.empty())
        return;
    std::wstring longTemp = BasicApi::AddLongPathPrefix(item.tempPath);
    RecordPart(item.tempPath, true);
    file = CreateFileW(longTemp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Whatever holds that name is not ours to remove.
        DWORD error = GetLastError();
        RecordPart(item.tempPath, false);
        SetLastError(error);
        item.tempPath.clear();
        Log(LOG_LEVEL_ERROR, L"Create file for write failed, err: " + std::to_wstring(GetLastError()),
            function);
        return;
    }
    lastAttemptIndex_ = item.index;
    lastAttemptTarget_ = item.targetPath;
}

std::wstring CargolineServer::PartRecordPath() {
    wchar_t folder[MAX_PATH] = {};
    DWORD n = GetEnvironmentVariableW(L"LOCALAPPDATA", folder, MAX_PATH);
    if (n == 0 || n >= MAX_PATH)
        return std::wstring();
    return std::wstring(folder, n) + L"\\Relocra\\ReceivingParts.txt";
}

void CargolineServer::RecordPart(const std::wstring& temp, bool ours) {
    // Appended piece by piece: GCC 12 warns wrongly about the concatenation once this is inlined.
    std::string line(1, ours ? '+' : '-');
    line += BasicApi::WStringToString(temp, CP_UTF8_PAGE);
    line += '\n';
    std::lock_guard<std::mutex> lock(partRecordLock_);
    if (partRecord_ == INVALID_HANDLE_VALUE) {
        std::wstring path = PartRecordPath();
        if (path.empty())
            return;
        BasicApi::RecursiveDirectory(path.substr(0, path.find_last_of(L'\\')));
        partRecord_ = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (partRecord_ == INVALID_HANDLE_VALUE)
            return;
        // Only this process writes the record while it is open: its lines follow on from here.
        LARGE_INTEGER zero{};
        SetFilePointerEx(partRecord_, zero, nullptr, FILE_END);
    }
    DWORD written = 0;
    WriteFile(partRecord_, line.data(), static_cast<DWORD>(line.size()), &written, nullptr);
    if (ours)
        liveParts_.insert(temp);
    else
        liveParts_.erase(temp);
}

void CargolineServer::PartGone(const std::wstring& temp) {
    std::lock_guard<std::mutex> lock(partRecordLock_);
    liveParts_.erase(temp);
}

void CargolineServer::RemoveLeftoverParts(bool runEnd) {
    std::lock_guard<std::mutex> lock(partRecordLock_);
    if (partRecord_ != INVALID_HANDLE_VALUE) {
        CloseHandle(partRecord_);
        partRecord_ = INVALID_HANDLE_VALUE;
    }
    std::wstring path = PartRecordPath();
    if (path.empty())
        return;
    std::vector<std::wstring> made;
    if (runEnd) {
        made.assign(liveParts_.begin(), liveParts_.end());
    } else {
        char* data = nullptr;
        uint64_t size = 0;
        if (!PathFileExistsW(path.c_str()) || !BasicApi::FileRead(path, &data, size))
            return;
        std::string text(data ? data : "", data ? size : 0);
        delete[] data;
        for (size_t start = 0; start < text.size();) {
            size_t end = text.find('\n', start);
            if (end == std::string::npos)
                break; // a line cut by a kill: its file was not made yet
            std::wstring name =
                BasicApi::StringToWString(text.substr(start + 1, end - start - 1), CP_UTF8_PAGE);
            if (text[start] == '+')
                made.push_back(name);
            else
                made.erase(std::remove(made.begin(), made.end(), name), made.end());
            start = end + 1;
        }
    }
    liveParts_.clear();
    std::string kept;
    for (const auto& temp : made) {
        std::wstring longTemp = BasicApi::AddLongPathPrefix(temp);
        if (!PathFileExistsW(longTemp.c_str()) || DeleteFileW(longTemp.c_str()))
            continue;
        Log(LOG_LEVEL_ERROR, L"Remove leftover part failed, err: " + std::to_wstring(GetLastError()),
            L"CargolineServer::RemoveLeftoverParts");
        liveParts_.insert(temp);
        kept += '+';
        kept += BasicApi::WStringToString(temp, CP_UTF8_PAGE);
        kept += '\n';
    }
    if (kept.empty())
        DeleteFileW(path.c_str());
    else
        BasicApi::FileWrite(path, kept.data(), kept.size());
}

bool CargolineServer::PlaceFinishedFile(RecvFileItem& item, bool noteName) {
    std::wstring longTemp = BasicApi::AddLongPathPrefix(item.tempPath);
    for (int attempt = 0; attempt < PLACE_TRIES; ++attempt) {
        received_->NotePlacing(item.sourcePath, item.requestedPath, item.targetPath, item.tempPath);
        if (MoveFileExW(longTemp.c_str(), BasicApi::AddLongPathPrefix(item.targetPath).c_str(), 0)) {
            PartGone(item.tempPath);
            received_->NotePlaced(item.sourcePath, item.requestedPath, item.targetPath);
            // A new file reads as archive only: those bits need no setting.
            const uint32_t kept = cargoline::MaskReceivedAttributes(item.attributes);
            if (kept != FILE_ATTRIBUTE_ARCHIVE)
                SetFileAttributesW(BasicApi::AddLongPathPrefix(item.targetPath).c_str(), kept);
            if (noteName) {
                std::lock_guard<std::mutex> lock(nameLock_);
                changedFileName_ = item.targetPath;
            }
            return true;
        }
        DWORD error = GetLastError();
        if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS)
            break;
        // Taken since the name was chosen: choose again.
        BasicApi::RenameFile(item.targetPath);
    }
    Log(LOG_LEVEL_ERROR, L"Place received file failed, err: " + std::to_wstring(GetLastError()),
        L"CargolineServer::PlaceFinishedFile");
    if (DeleteFileW(longTemp.c_str()))
        PartGone(item.tempPath);
    return false;
}

int CargolineServer::PlaceWholeItem(RecvFileItem& item, const std::vector<char>& content) {
    const wchar_t* function = L"CargolineServer::PlaceWholeItem";
    size_t slash = item.targetPath.find_last_of(L'\\');
    if (slash == std::wstring::npos)
        return ERR_HEADER_OR_CREATE;
    // The folder must really be where the target names it before anything is written there.
    if (!WithPolicy(
            [&](cargoline::TargetPathPolicy& p) { return p.MakeFolder(item.targetPath.substr(0, slash)); })) {
        Log(LOG_LEVEL_ERROR, L"Target folder refused: " + item.targetPath, function);
        return ERR_HEADER_OR_CREATE;
    }
    // A name taken already is found by the rename that places the file, which then chooses another.
    item.tempPath = TempPathFor(item.targetPath);
    if (item.tempPath.empty())
        return ERR_HEADER_OR_CREATE;
    std::wstring longTemp = BasicApi::AddLongPathPrefix(item.tempPath);
    RecordPart(item.tempPath, true);
    HANDLE file = CreateFileW(longTemp.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_NEW,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Whatever holds that name is not ours to remove.
        DWORD error = GetLastError();
        RecordPart(item.tempPath, false);
        item.tempPath.clear();
        Log(LOG_LEVEL_ERROR, L"Create file for write failed, err: " + std::to_wstring(error), function);
        return ERR_HEADER_OR_CREATE;
    }
    DWORD done = 0;
    bool written = content.empty() ||
                   (WriteFile(file, content.data(), static_cast<DWORD>(content.size()), &done, nullptr) &&
                    done == content.size());
    CloseHandle(file);
    if (!written) {
        if (DeleteFileW(longTemp.c_str()))
            PartGone(item.tempPath);
        return ERR_WRITE;
    }
    // The item's finish tells the host its name, in the stream's order.
    return PlaceFinishedFile(item, false) ? ERR_SUCCESS : ERR_WRITE;
}
