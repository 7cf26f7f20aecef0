#include "RunHandlers.h"

#include "ControlMessages.h"

namespace cargoline {

// The connection exports register the whole tables of the control messages.
void RegisterRunServerHandlers() {
    RegisterServerCallback();
}

void RegisterRunClientHandlers() {
    RegisterClientCallback();
}

} // namespace cargoline
