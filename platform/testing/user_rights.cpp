// Root's file permission override given up for a while; no state beyond the capabilities it saved.
#include "user_rights.h"

#include <sys/syscall.h>
#include <unistd.h>

namespace platform::testing {

WithoutFilePermissionOverride::WithoutFilePermissionOverride() {
    if (::geteuid() != 0 || ::syscall(SYS_capget, &header_, saved_) != 0)
        return;
    __user_cap_data_struct data[2] = {saved_[0], saved_[1]};
    data[0].effective &= ~((1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH));
    dropped_ = ::syscall(SYS_capset, &header_, data) == 0;
}

WithoutFilePermissionOverride::~WithoutFilePermissionOverride() {
    if (dropped_)
        ::syscall(SYS_capset, &header_, saved_);
}

bool WithoutFilePermissionOverride::Holds() const {
    return dropped_ || ::geteuid() != 0;
}

} // namespace platform::testing
