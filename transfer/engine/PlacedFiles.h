// What this new PC placed, kept across migrations: for each old PC and source path, where the file was
// placed and what it was then (its file ID, size and last write). A file that still is so is this PC's
// own copy that nobody changed since, and a later migration of the same file from the same old PC
// replaces it instead of keeping the arriving file beside it under a new name: a migration run again
// where a resume was due costs time, never a second copy. A file the user made or changed is never
// replaced. Unlike the record of a task's placed items, this one outlives the migrations; it keeps the
// newest entries up to a bound, and a damaged line costs only its own entry.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "Cargoline_export.h"
#include "LockAnnotations.h"
#include "handleapi.h"
#include "minwindef.h"

class CARGOLINE_EXPORT PlacedFiles {
  public:
    explicit PlacedFiles(std::wstring path) : path_(std::move(path)) {}
    ~PlacedFiles();
    PlacedFiles(const PlacedFiles&) = delete;
    PlacedFiles& operator=(const PlacedFiles&) = delete;

    // Entries kept at most; the oldest go first.
    static constexpr size_t ENTRIES_KEPT = 100000;

    // The start of a stream from the old PC of this identity: its entries are read. Without an identity
    // nothing is known, noted or replaced.
    void Begin(const std::string& oldPc);
    // Whether the file at target is the one this PC placed from source of the stream's old PC, unchanged
    // since: the same file, of the size and last write it had once placed.
    bool Replaceable(const std::wstring& source, const std::wstring& target);
    // A file placed at placedAt from source: file is its open handle, id its identity (FileIdOf).
    void Note(const std::wstring& source, const std::wstring& placedAt, HANDLE file, const std::string& id);
    // The end of a stream: the record is let go.
    void End();

    // A path as names compare: one separator, Windows' case fold, no long-path prefix.
    static std::wstring Folded(const std::wstring& path);

  private:
    // The texts as written in the record.
    struct Entry {
        std::string placedAt;
        std::string id;
        uint64_t size = 0;
        uint64_t lastWrite = 0;
    };
    void Close() REQUIRES(lock_);

    locking::Mutex lock_;
    std::wstring path_ GUARDED_BY(lock_);
    std::string oldPc_ GUARDED_BY(lock_);
    // This old PC's entries by folded source path.
    std::unordered_map<std::string, Entry> entries_ GUARDED_BY(lock_);
    HANDLE file_ GUARDED_BY(lock_) = INVALID_HANDLE_VALUE;
};
