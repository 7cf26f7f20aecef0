// The Windows root certificate store: the machine's PEM file of trusted roots. No state beyond the
// machine's root.
#include "platform/machine.h"
#include "platform/trust.h"

namespace platform::trust {

std::filesystem::path RootStoreFile() {
    return Machine::Current().Root() / "trust" / "roots.pem";
}

} // namespace platform::trust
