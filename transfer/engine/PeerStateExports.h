// How the other PC stands during a run, for a host that watches it and tells its user: whether the
// file channel to the new PC lives (old PC), and whether the old PC has begun its task (new PC).
#pragma once

#include "Cargoline_export.h"

extern "C" {
// Old PC: whether the file channel to the new PC is up; false while the send reconnects after a
// broken link, once it gave up, and when the new PC closed it.
CARGOLINE_EXPORT bool IsNewPcLinkLive();
// New PC: whether the old PC has begun its task in this receive (its task session and its re-transfer
// record came): from then on the task is open on the old PC, whatever reached this PC of its stream.
CARGOLINE_EXPORT bool HasOldPcBegunTask();
}
