// The control messages of the transfer engine: which handler each PC registers for each message type
// of the control channel, and the host's callbacks that those handlers reach. The channel itself (frames,
// sends, the one handler per type) belongs to the services library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "Cargoline_export.h"
#include "HostCallbacks.h"

namespace cargoline {

// One handler of a PC's table and the type it is registered for.
struct HandlerEntry {
    uint16_t type;
    void (*handler)(const char* data, unsigned int length);
};
// Registers each entry through registerOne, in table order; false when any registration is refused.
CARGOLINE_EXPORT bool RegisterHandlers(const HandlerEntry* entries, size_t count,
                                       bool (*registerOne)(unsigned int,
                                                           void (*)(const char*, unsigned int)));

// The new PC's handlers, registered in a fixed order, and the message kinds; false when any is refused.
CARGOLINE_EXPORT bool RegisterServerCallback();
// The old PC's handlers, likewise.
CARGOLINE_EXPORT bool RegisterClientCallback();

// Process-wide host callbacks, kept by the exports that receive them.
CARGOLINE_EXPORT void SetOldPcExitCallback(OldPcExitCallback callback);
CARGOLINE_EXPORT void SetPeerExitCallback(PeerExitCallback callback);
CARGOLINE_EXPORT void SetUserFolderDriveCallback(UserFolderDriveCallback callback);

// The Wi-Fi network this PC used before the pairing, joined again (the pair record keeps it).
CARGOLINE_EXPORT bool ConnectOriginWifi();

} // namespace cargoline
