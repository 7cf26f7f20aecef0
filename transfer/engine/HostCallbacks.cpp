#include "HostCallbacks.h"

namespace cargoline {

HostCallbacks& GetHostCallbacks() {
    static HostCallbacks callbacks;
    return callbacks;
}

} // namespace cargoline
