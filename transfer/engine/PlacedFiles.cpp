#include "PlacedFiles.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

#include <xxhash.h>

#include "BasicApi.h"
#include "RecordHex.h"
#include "ReceivedItems.h"
#include "fileapi.h"
#include "shlwapi.h"
#include "windows.h"
#include "platform/text.h"

namespace {

// A line of the earlier version's record: "F <old PC> <folded source> <placed at> <file ID> <size> <last
// write>", the texts as hex of their UTF-8.
constexpr size_t FIELDS = 7;

using cargoline::record_hex::FromHex;
using cargoline::record_hex::IsHex;

bool Number(const std::string& text, uint64_t& value) {
    if (text.empty() || text.size() > 20 ||
        !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return false;
    errno = 0;
    char* end = nullptr;
    value = std::strtoull(text.c_str(), &end, 10);
    return errno == 0 && end == text.c_str() + text.size();
}

// One line of the earlier record; false for a damaged one.
bool Parse(const std::string& line, std::string& oldPc, NewPcLedger::Placed& placed) {
    std::string fields[FIELDS];
    size_t count = 0;
    for (size_t start = 0;;) {
        size_t space = line.find(' ', start);
        if (count == FIELDS)
            return false;
        fields[count++] = line.substr(start, space == std::string::npos ? std::string::npos : space - start);
        if (space == std::string::npos)
            break;
        start = space + 1;
    }
    if (count != FIELDS || fields[0] != "F" || !IsHex(fields[1]) || !IsHex(fields[2]) || !IsHex(fields[3]) ||
        !IsHex(fields[4]) || !Number(fields[5], placed.size) || !Number(fields[6], placed.lastWrite))
        return false;
    oldPc = FromHex(fields[1]);
    placed.source = platform::Utf8ToWide(FromHex(fields[2]));
    placed.target = platform::Utf8ToWide(FromHex(fields[3]));
    placed.fileId = fields[4];
    return true;
}

// The facts of an open plain file; false for anything else.
struct Facts {
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    uint32_t attributes = 0;
};

bool FactsOf(HANDLE file, Facts& facts) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0)
        return false;
    facts.size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    facts.lastWrite = (static_cast<uint64_t>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                      info.ftLastWriteTime.dwLowDateTime;
    facts.attributes = info.dwFileAttributes;
    return true;
}

// The digest's bytes, most significant first.
std::string DigestBytes(XXH128_hash_t hash) {
    XXH128_canonical_t canonical;
    XXH128_canonicalFromHash(&canonical, hash);
    return std::string(reinterpret_cast<const char*>(canonical.digest), sizeof(canonical.digest));
}

} // namespace

namespace cargoline {

ContentDigest::ContentDigest() : state_(XXH3_createState()) {
    failed_ = !state_ || XXH3_128bits_reset(state_) != XXH_OK;
}

ContentDigest::~ContentDigest() {
    XXH3_freeState(state_);
}

void ContentDigest::Update(const void* data, size_t size) {
    if (!failed_ && size > 0)
        failed_ = XXH3_128bits_update(state_, data, size) != XXH_OK;
}

std::string ContentDigest::Final() {
    if (failed_)
        return std::string();
    failed_ = true;
    return DigestBytes(XXH3_128bits_digest(state_));
}

std::string ContentDigest::Of(const void* data, size_t size) {
    return DigestBytes(XXH3_128bits(data, size));
}

std::string ContentDigest::OfFile(HANDLE file) {
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN))
        return std::string();
    ContentDigest digest;
    std::vector<char> buffer(1 << 16);
    for (;;) {
        DWORD read = 0;
        if (!ReadFile(file, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr))
            return std::string();
        if (read == 0)
            break;
        digest.Update(buffer.data(), read);
    }
    return digest.Final();
}

} // namespace cargoline

std::wstring PlacedFiles::Folded(const std::wstring& path) {
    std::wstring folded;
    folded.reserve(path.size());
    size_t from = path.rfind(L"\\\\?\\", 0) == 0 || path.rfind(L"//?/", 0) == 0 ? 4 : 0;
    for (size_t i = from; i < path.size(); ++i) {
        const wchar_t c = path[i] == L'/' ? L'\\' : path[i];
        if (c == L'\\' && !folded.empty() && folded.back() == L'\\')
            continue;
        folded += c;
    }
    return platform::Upcase(folded);
}

PlacedFiles::PlacedFiles(std::wstring folder)
    : folder_(std::move(folder)),
      ledger_(folder_.empty() ? std::wstring() : folder_ + L"\\" + NewPcLedger::FILE_NAME) {}

PlacedFiles::~PlacedFiles() = default;

void PlacedFiles::End() {
    ledger_.Flush();
    oldPc_ = 0;
}

void PlacedFiles::Begin(const std::optional<cargoline::TaskSession>& oldPc) {
    ledger_.Flush();
    oldPc_ = 0;
    if (folder_.empty())
        return;
    BasicApi::RecursiveDirectory(folder_);
    if (!ledger_.Open())
        return;
    TakeInEarlierRecord();
    SettlePlacing();
    if (oldPc)
        oldPc_ = ledger_.MeetOldPc(std::string(oldPc->begin(), oldPc->end()));
}

void PlacedFiles::TakeInEarlierRecord() {
    const std::wstring path = folder_ + L"\\" + EARLIER_RECORD;
    const std::wstring longPath = BasicApi::AddLongPathPrefix(path);
    if (!PathFileExistsW(longPath.c_str()))
        return;
    const std::string name = platform::WideToUtf8(EARLIER_RECORD);
    if (!ledger_.WasTakenIn(name)) {
        char* data = nullptr;
        uint64_t size = 0;
        if (!BasicApi::FileRead(path, &data, size))
            return;
        std::string text(data ? data : "", data ? size : 0);
        delete[] data;
        // The newest line of an old PC's source stands; a damaged line or one cut short by a kill costs
        // only its own entry.
        std::vector<std::pair<std::string, NewPcLedger::Placed>> rows;
        for (size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
            std::string oldPc;
            NewPcLedger::Placed placed;
            if (Parse(text.substr(start, end - start), oldPc, placed))
                rows.emplace_back(std::move(oldPc), std::move(placed));
        }
        if (!ledger_.TakeIn(name, rows))
            return;
    }
    DeleteFileW(longPath.c_str());
}

std::optional<NewPcLedger::Placed> PlacedFiles::Find(const std::wstring& source, const std::wstring& target) {
    const int64_t oldPc = oldPc_;
    if (oldPc <= 0)
        return std::nullopt;
    std::optional<NewPcLedger::Placed> placed = ledger_.FindPlaced(oldPc, Folded(source));
    if (!placed || Folded(placed->target) != Folded(target))
        return std::nullopt;
    return placed;
}

bool PlacedFiles::MayBeOurs(const std::wstring& source, const std::wstring& target) {
    return Find(source, target).has_value();
}

PlacedFiles::AtTarget PlacedFiles::Judge(const std::wstring& source, const std::wstring& target,
                                         const std::string& arrivingDigest) {
    const std::optional<NewPcLedger::Placed> placed = Find(source, target);
    if (!placed || placed->digest.empty())
        return AtTarget::FREE_NAME;
    // A link at the name is a file of its own, never the one placed; a file another program holds
    // unshared is not looked into, nor replaced.
    HANDLE file = CreateFileW(BasicApi::AddLongPathPrefix(target).c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                              FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return AtTarget::FREE_NAME;
    Facts now;
    // The bytes are asked last, and only of the file placed at the size it was placed with.
    const bool bytesPlaced = FactsOf(file, now) && now.size == placed->size &&
                             ReceivedItems::FileIdOf(file) == placed->fileId &&
                             cargoline::ContentDigest::OfFile(file) == placed->digest;
    CloseHandle(file);
    if (!bytesPlaced)
        return AtTarget::FREE_NAME;
    if (now.lastWrite == placed->lastWrite && now.attributes == placed->attributes)
        return AtTarget::REPLACE;
    return arrivingDigest == placed->digest ? AtTarget::KEEP : AtTarget::FREE_NAME;
}

bool PlacedFiles::Note(const std::wstring& source, const std::wstring& placedAt, HANDLE file,
                       const std::string& id, const std::string& digest) {
    const int64_t oldPc = oldPc_;
    Facts facts;
    if (oldPc <= 0 || id.empty() || digest.empty() || !FactsOf(file, facts))
        return false;
    NewPcLedger::Placed placed;
    placed.source = Folded(source);
    placed.target = placedAt;
    placed.fileId = id;
    placed.size = facts.size;
    placed.lastWrite = facts.lastWrite;
    placed.attributes = facts.attributes;
    placed.digest = digest;
    return ledger_.NotePlaced(oldPc, placed);
}

uint64_t PlacedFiles::NotePlacing(const std::wstring& source, const std::wstring& placedAt,
                                  const std::string& id, uint64_t size, const std::string& digest) {
    const int64_t oldPc = oldPc_;
    if (oldPc <= 0 || id.empty() || digest.empty())
        return 0;
    NewPcLedger::Placed placing;
    placing.source = Folded(source);
    placing.target = placedAt;
    placing.fileId = id;
    placing.size = size;
    placing.digest = digest;
    return ledger_.NotePlacing(oldPc, placing);
}

void PlacedFiles::BeforeRename(uint64_t noted) {
    if (noted > 0)
        ledger_.Written(noted);
}

void PlacedFiles::SettlePlacing() {
    std::vector<std::pair<int64_t, NewPcLedger::Placed>> unsettled, placed;
    if (!ledger_.Unsettled(unsettled))
        return;
    for (auto& [oldPc, placing] : unsettled) {
        // The name as it stands now: a link there is no file this PC placed.
        HANDLE file =
            CreateFileW(BasicApi::AddLongPathPrefix(placing.target).c_str(), 0,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                        FILE_FLAG_OPEN_REPARSE_POINT | FILE_FLAG_BACKUP_SEMANTICS, nullptr);
        Facts facts;
        const bool there = file != INVALID_HANDLE_VALUE && FactsOf(file, facts) &&
                           facts.size == placing.size && ReceivedItems::FileIdOf(file) == placing.fileId;
        if (file != INVALID_HANDLE_VALUE)
            CloseHandle(file);
        if (!there)
            continue;
        // Known as the cut left it: a kill between the rename and the setting of its attributes leaves
        // them unset, as the file then stands.
        placing.lastWrite = facts.lastWrite;
        placing.attributes = facts.attributes;
        placed.emplace_back(oldPc, std::move(placing));
    }
    ledger_.Settle(placed);
}
