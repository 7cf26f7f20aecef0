// Kernel-object names shared by the processes of one machine (events, mutexes). Each named object is
// a state file under <machine>/objects/ on which open file description locks carry the part that
// other processes see: byte 1 is held shared by every process with a handle, so the object exists
// exactly while someone holds it and a crashed process never keeps it alive; byte 2 orders the
// processes that change the record; byte 0 is the owner lock that a mutex's owning process holds.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "platform/handles.h"

namespace platform::named {

// What the state file holds: the object's full name and kind, then the kind's own fields.
struct Record {
    std::wstring name;
    std::string kind;
    std::map<std::string, std::string> fields;

    long Number(const std::string& field) const;
    void SetNumber(const std::string& field, long value) { fields[field] = std::to_string(value); }
};

// This process's open state file of one named object; closing it ends the process's hold.
class SharedObject {
  public:
    SharedObject(int fd, std::atomic<uint32_t>* wake) : fd_(fd), wake_(wake) {}
    ~SharedObject();
    SharedObject(const SharedObject&) = delete;
    SharedObject& operator=(const SharedObject&) = delete;

    Record Read() const;
    // Reads the record, lets change alter it and writes it back when change returns true, all under
    // the record lock, so that a read-modify-write is one step for every process of the machine.
    void Update(const std::function<bool(Record&)>& change);

    // The state file, for a reader that takes the record lock by itself (F_OFD_SETLKW on byte 2).
    int Fd() const { return fd_; }

    // The owner lock; taking it never waits.
    bool TryLockOwner();
    void UnlockOwner();

    // The word of the machine that waiters for this object sleep on (see Waitable::WakeWord).
    std::atomic<uint32_t>* WakeWord() const { return wake_; }

  private:
    int fd_;
    std::atomic<uint32_t>* wake_;
};

// The object's name as the namespace sees it: "Local\" is the session namespace unprefixed names
// live in; names are case-sensitive.
std::wstring Canonical(const std::wstring& name);

struct Opened {
    std::shared_ptr<KernelObject> object;
    bool existed = false;
    DWORD error = 0; // set when object is null
};

// Finds the named object of the kind in this process, or joins the machine's, or (with create) makes
// it. For a new object, create fills its record and may take its owner lock before any other process
// can see it; make turns the state file into this process's object, once per process. A name held by
// an object of another kind gives ERROR_INVALID_HANDLE; a missing one without create
// ERROR_FILE_NOT_FOUND.
Opened
Open(const std::wstring& name, const char* kind, bool create,
     const std::function<void(SharedObject&, Record&)>& initialise,
     const std::function<std::shared_ptr<KernelObject>(std::unique_ptr<SharedObject>, const Record&)>& make);

// The record of a live named object, without joining it.
std::optional<Record> Peek(const std::wstring& name);

} // namespace platform::named
