// What the new PC has placed of a task, kept on disk so that a task sent again after a kill, a closed
// program or a lost link never writes an item twice: the old PC's own record of the new PC's position
// may lag behind what was really placed. A task sent again keeps the record of the task it continues;
// a new task starts an empty one.
#pragma once

#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "Cargoline_export.h"
#include "handleapi.h"
#include "minwindef.h"

class CARGOLINE_EXPORT ReceivedItems {
  public:
    explicit ReceivedItems(std::wstring path) : path_(std::move(path)) {}
    ~ReceivedItems();
    ReceivedItems(const ReceivedItems&) = delete;
    ReceivedItems& operator=(const ReceivedItems&) = delete;

    // A task's session as it is announced, before the registry keeps it as the last one.
    void NoteSession(const unsigned char session[16]);
    // The start of a stream: with continuing set and previous among the sessions of the record, what
    // the record holds is taken up; otherwise the record starts again with current.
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
