// A test's process as a user's: root reads every folder whatever its permissions say, which no user's
// process of a PC can.
#pragma once

#include <linux/capability.h>

namespace platform::testing {

// Gives up root's right to read and search every folder, for this thread and the threads it starts from
// now on; given back when it ends. A process that is not root has no such right to give up.
class WithoutFilePermissionOverride {
  public:
    WithoutFilePermissionOverride();
    ~WithoutFilePermissionOverride();
    WithoutFilePermissionOverride(const WithoutFilePermissionOverride&) = delete;
    WithoutFilePermissionOverride& operator=(const WithoutFilePermissionOverride&) = delete;
    // Whether permissions now hold for this thread.
    bool Holds() const;

  private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2] = {};
    bool dropped_ = false;
};

} // namespace platform::testing
