// What the new PC has placed of a task, kept on disk so that a task sent again after a kill, a closed
// program or a lost link never writes an item twice: the old PC's own record of the new PC's position
// may lag behind what was really placed. A task sent again keeps the record of the task it continues;
// a new task starts an empty one, and the record of the task before it is kept beside (under a name of
// its own) for as long as its old PC may still resume it, which may be after tasks of other old PCs.
#pragma once

#include <array>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Cargoline_export.h"
#include "TaskSession.h"
#include "handleapi.h"
#include "minwindef.h"

class CARGOLINE_EXPORT ReceivedItems {
  public:
    explicit ReceivedItems(std::wstring path) : path_(std::move(path)) {}
    ~ReceivedItems();
    ReceivedItems(const ReceivedItems&) = delete;
    ReceivedItems& operator=(const ReceivedItems&) = delete;

    // Named by the task session of the run that began it, and by those of the runs that continued it.
    using Session = cargoline::TaskSession;
    // The start of a stream: with continuing set, the record of the task one of whose sessions is among
    // previous is taken up, and current becomes one of its sessions; otherwise a record starts with
    // current. The records of other tasks are kept beside while one of their sessions is among keep
    // (all are, when keep is empty). True when the record of the task continued was taken up.
    bool Begin(bool continuing, const std::vector<Session>& previous, const Session& current,
               const std::vector<Session>& keep = {});
    void Begin(bool continuing, const unsigned char previous[16], const unsigned char current[16]);
    // Where an item of this task was placed before, when it was.
    bool FindPlaced(const std::wstring& source, const std::wstring& target, std::wstring& placedAt);
    // Written before the temporary file is renamed to its final name: the rename itself then tells
    // whether the item was placed, by the file at the final name being the temporary file (tempId, its
    // FileIdOf) and no other, such as the user's file that held the name.
    void NotePlacing(const std::wstring& source, const std::wstring& target, const std::wstring& placedAt,
                     const std::wstring& temp, const std::string& tempId);
    void NotePlaced(const std::wstring& source, const std::wstring& target, const std::wstring& placedAt);
    // The items of the task placed beside a file of their name, under a new one: (target, placed at), in
    // the order of their targets. A task sent again keeps those of its earlier runs.
    std::vector<std::pair<std::wstring, std::wstring>> KeptBeside();
    // The end of a stream: the record is let go until the next line.
    void End();
    // The identity of an open file, which a rename keeps and no other file of its volume has: its
    // volume and file index as text; empty when it cannot be read.
    static std::string FileIdOf(HANDLE file);
    // Writes a line whole at the end of a record as it stands then, beside the lines other threads write
    // through the same handle: false when not all of it was written.
    static bool AppendLine(HANDLE record, const std::string& line);

  private:
    static std::string Key(const std::wstring& source, const std::wstring& target);
    // The sessions and the lines of placed items of the record at path.
    static void Read(const std::wstring& path, std::vector<std::string>& sessions,
                     std::vector<std::vector<std::string>>* placing);
    // Where the record of another task than the current one is kept: beside it, named by its first
    // session.
    std::wstring KeptPath(const std::string& firstSession) const;
    std::vector<std::wstring> KeptRecords() const;
    // With fileLock_ held: the record's handle, opened when it is not.
    HANDLE Open();
    // With fileLock_ held.
    bool Append(const std::string& line);
    void Close();

    // The record on disk, and apart from it what was placed: a look for a placed item need not wait for
    // a line being written.
    std::mutex fileLock_;
    std::mutex lock_;
    std::wstring path_;
    std::unordered_map<std::string, std::wstring> placed_;
    bool folderMade_ = false;
    // Kept open while a stream notes its items.
    HANDLE file_ = INVALID_HANDLE_VALUE;
};
