// What this new PC placed, kept across migrations in its ledger (NewPcLedger): for each old PC, known by
// the identity it keeps with its task database, and each source path, where the file was placed and what
// it was then (its file ID, size, last write, attributes and the digest of its bytes). A file that still
// is exactly so is this PC's own copy that nobody changed since, and a later migration of the same file
// from the same old PC replaces it instead of keeping the arriving file beside it under a new name: a
// migration run again where a resume was due costs time, never a second copy. A file the user changed
// is never replaced; one whose bytes the user left alone, changing only its attributes or date, stays
// as the user left it when the same bytes arrive again. An old PC that names no identity (an earlier
// version) has nothing replaced.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "Cargoline_export.h"
#include "NewPcLedger.h"
#include "TaskSession.h"
#include "handleapi.h"
#include "minwindef.h"

struct XXH3_state_s;

namespace cargoline {

// The digest of a file's bytes as they are written (XXH3, 128 bits: it tells the user's changes from the
// bytes this PC placed at the pace the bytes arrive, where a cryptographic digest would slow a large
// file's placing): fed in order, read once at the end.
class CARGOLINE_EXPORT ContentDigest {
  public:
    ContentDigest();
    ~ContentDigest();
    ContentDigest(const ContentDigest&) = delete;
    ContentDigest& operator=(const ContentDigest&) = delete;
    void Update(const void* data, size_t size);
    // The digest's bytes; empty when it could not be computed.
    std::string Final();
    // The digest of bytes in memory, or of an open file's bytes from its start (read through the handle,
    // which needs read access).
    static std::string Of(const void* data, size_t size);
    static std::string OfFile(HANDLE file);

  private:
    XXH3_state_s* state_ = nullptr;
    bool failed_ = false;
};

} // namespace cargoline

class CARGOLINE_EXPORT PlacedFiles {
  public:
    // folder: the record folder, where the ledger is kept and an earlier version kept PlacedFiles.txt;
    // empty: nothing is known, noted or replaced.
    explicit PlacedFiles(std::wstring folder);
    ~PlacedFiles();
    PlacedFiles(const PlacedFiles&) = delete;
    PlacedFiles& operator=(const PlacedFiles&) = delete;

    // The earlier version's record, taken into the ledger once.
    static constexpr const wchar_t* EARLIER_RECORD = L"PlacedFiles.txt";

    // The start of a stream from the old PC of this identity; none: nothing is known, noted or replaced.
    void Begin(const std::optional<cargoline::TaskSession>& oldPc);
    // What becomes of an arriving file whose name is taken.
    enum class AtTarget {
        // The file there is this PC's own, as it was placed: the arriving one takes its place.
        REPLACE,
        // The file there holds the bytes placed and the same bytes arrive; the user changed only its
        // attributes or date: it stays as it is, and the item is placed there.
        KEEP,
        // Anything else: the file there keeps its name and the arriving one takes a free name.
        FREE_NAME,
    };
    // arrivingDigest: the digest of the arriving file's bytes.
    AtTarget Judge(const std::wstring& source, const std::wstring& target, const std::string& arrivingDigest);
    // Whether target may be one this PC placed from source of the stream's old PC: its name then waits
    // for the arriving file's bytes to be judged (Judge) instead of a free name being chosen now.
    bool MayBeOurs(const std::wstring& source, const std::wstring& target);
    // A file placed at placedAt from source: file is its open handle, id its identity (FileIdOf), digest
    // the digest of its bytes. False when it was not noted.
    bool Note(const std::wstring& source, const std::wstring& placedAt, HANDLE file, const std::string& id,
              const std::string& digest);
    // The end of a stream.
    void End();

    // A file about to be renamed to placedAt from source: id is its identity (FileIdOf), which the rename
    // keeps, size and digest those of its bytes. Its number is given to BeforeRename; 0 when not noted.
    uint64_t NotePlacing(const std::wstring& source, const std::wstring& placedAt, const std::string& id,
                         uint64_t size, const std::string& digest);
    // Makes sure the file noted placing is in the ledger before its rename: a cut after the rename then
    // leaves a row the next stream's start settles. Rows several threads noted go in one transaction.
    void BeforeRename(uint64_t noted);

    // The stream's old PC in the ledger; 0: none.
    int64_t OldPc() const { return oldPc_; }
    // The ledger itself, for the stream's other rows: they join the same transactions.
    NewPcLedger& Ledger() { return ledger_; }

    // A path as names compare: one separator, Windows' case fold, no long-path prefix.
    static std::wstring Folded(const std::wstring& path);

  private:
    // The earlier version's record, taken in and removed.
    void TakeInEarlierRecord();
    // The rows a cut left between placing and placed, settled by what stands at their names: the file
    // noted there (its identity and size) is placed; anything else, or nothing, drops the row. A row
    // whose placed row followed is done with, whatever its file became since.
    void SettlePlacing();
    std::optional<NewPcLedger::Placed> Find(const std::wstring& source, const std::wstring& target);

    const std::wstring folder_;
    NewPcLedger ledger_;
    // The stream's old PC in the ledger; 0: none.
    std::atomic<int64_t> oldPc_{0};
};
