// The simulated BIOS of the machine: the OEM WMI method class "OemWMIMethod" (method "OemWMIfun",
// 64-byte request "u8Input", reply "u8Output") and the event class "OemWMIEvent" in ROOT\WMI.
//
// Facts ("bios" in machine.json, all optional): "wmiMethod" (false: the machine has neither OEM
// class), "input" ("u8", the default, or "u64": the method takes only the 64-bit "u64Input"),
// "replyLength" (bytes of "u8Output", default 256); readings by index: "temperatures", "voltages"
// (signed), "fans", "socPower", "pdMajor", "pdMinor", "pdBuild"; single readings: "osLocked",
// "pdFirmware", "acDuration", "ambientLight", "prochotReason", "inPosition", "camera",
// "scalerMajor", "scalerMinor", "cellVoltage", "logoSizeIndex", "logoAddress"; "switches" (object:
// switch number -> value; a switch not listed is refused). Settings that a request changes are
// kept in the machine (<machine>/firmware.db), so every process of the PC reads them back through the
// matching getter; a function the BIOS does not know is refused (status 1). A reply shorter than an
// answer carries the answer's first bytes. Requests, refusals and scripted replies below belong to
// the calling process.
#pragma once

#include <array>
#include <vector>

#include "minwindef.h"

namespace platform::bios {

struct Request {
    std::array<BYTE, 64> bytes; // as the BIOS received them
    bool viaU64;                // sent as the 64-bit fallback (only bytes 0-7 carried)
    WORD Function() const { return static_cast<WORD>(bytes[0] | (bytes[1] << 8)); }
};

// Every request of the current machine, oldest first.
PLATFORM_EXPORT std::vector<Request> Requests();
PLATFORM_EXPORT void ClearRequests();
// The BIOS answers the function with status 1 (refused) until told otherwise.
PLATFORM_EXPORT void Refuse(WORD functionCode, bool refuse = true);
// A fixed reply for a function: the bytes (status byte first), zero-padded to length bytes.
PLATFORM_EXPORT void SetReply(WORD functionCode, std::vector<BYTE> reply, size_t length = 256);
PLATFORM_EXPORT void ClearReplies();
// Raises one batch of "OemWMIEvent" events, one per number in "Force", on the delivery thread.
PLATFORM_EXPORT void InjectEvents(const std::vector<ULONG>& forces);

} // namespace platform::bios
