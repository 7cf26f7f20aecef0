// The control messages of the transfer engine: which handler each PC registers for each message type
// of the control channel, and the host's callbacks that those handlers reach. The channel itself (frames,
// sends, the one handler per type) belongs to the services library.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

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

// The control channel as a run sends on it, to the other PC: one message, one sent again until it
// goes, several of one type in one write, and the notice of the other PC's next control connection. A
// run is given one by its front; the process's own ends are below.
class ControlSender {
  public:
    virtual int Send(uint16_t type, const char* data, unsigned int length) = 0;
    virtual void SendWithRetry(uint16_t type, const char* data, unsigned int length) = 0;
    virtual int SendRecords(uint16_t type, const std::vector<std::string>& payloads) = 0;
    // Called on the control channel's thread when the old PC's next control connection becomes the
    // current one (the new PC's end only); null: none.
    virtual void SetClientArrived(void (*arrived)()) = 0;

  protected:
    ~ControlSender() = default;
};
// This process's end of the control channel towards the old PC (the new PC's) and towards the new PC
// (the old PC's).
CARGOLINE_EXPORT ControlSender& ControlToOldPc();
CARGOLINE_EXPORT ControlSender& ControlToNewPc();

// The new PC's handlers, registered in a fixed order, and the message kinds; false when any is refused.
CARGOLINE_EXPORT bool RegisterServerCallback();
// The old PC's handlers, likewise.
CARGOLINE_EXPORT bool RegisterClientCallback();

// The host's callbacks for the other PC's leave (kept by this PC's server or client, as IntSocket and
// InitControlChannel keep them) and its user folder's answer.
CARGOLINE_EXPORT void SetOldPcExitCallback(OldPcExitCallback callback);
CARGOLINE_EXPORT void SetPeerExitCallback(PeerExitCallback callback);
CARGOLINE_EXPORT void SetUserFolderDriveCallback(UserFolderDriveCallback callback);

// The Wi-Fi network this PC used before the pairing, joined again (the pair record keeps it).
CARGOLINE_EXPORT bool ConnectOriginWifi();

} // namespace cargoline
