// Handle inheritance between the processes of a machine. A handle made inheritable (a named event, a
// thread handle) is described by kind and the name the child can reach the object by; a real child
// started with handle inheritance receives the list in RELOCRA_INHERITED_HANDLES and finds the object
// behind the same handle value on first use.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/handles.h"

namespace platform::kernel {

struct InheritedHandle {
    std::string kind;    // "Event", "Thread"
    std::wstring target; // the event's name, the thread's "pid:tid"
};

void MarkInheritable(HANDLE handle, InheritedHandle what);
// The inheritable handles this process holds, as the child's environment value ("" when none).
std::string InheritableHandlesForChild();
// What the parent passed down at this handle value, if anything.
std::optional<InheritedHandle> InheritedAt(uintptr_t value);
// The highest handle value the parent passed down (0 when none), so new handles never take one.
uintptr_t HighestInherited();

// A thread handle's object: the thread by process and thread id.
class ThreadObject : public KernelObject {
  public:
    ThreadObject(unsigned p, unsigned t) : pid(p), tid(t) {}
    const char* Kind() const override { return "Thread"; }
    unsigned pid;
    unsigned tid;
};

// The state file of a named event (its SharedObject's descriptor), -1 for another handle; a reader that
// may take no lock of this process reads it under the record byte's lock.
int NamedEventStateFd(HANDLE event);

} // namespace platform::kernel
