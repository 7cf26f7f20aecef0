// How the other PC stands during a run, for a host that watches it and tells its user: whether the
// file channel to the new PC lives (old PC), and whether the old PC has begun its task (new PC).
#pragma once

#include <cstdint>

#include "Cargoline_export.h"

extern "C" {
// Old PC: whether the file channel to the new PC is up; false while the send reconnects after a
// broken link, once it gave up, and when the new PC closed it.
CARGOLINE_EXPORT bool IsNewPcLinkLive();
// Old PC: how long the new PC has not answered on the control channel (milliseconds of the platform
// clock), counted from the first call; each call asks it for an answer, at most once a second. A new
// PC that is held still (asleep, hung, swamped) keeps its link up but answers nothing.
CARGOLINE_EXPORT uint64_t NewPcSilentMs();
// New PC: whether the old PC has begun its task in this receive (its task session and its re-transfer
// record came): from then on the task is open on the old PC, whatever reached this PC of its stream.
CARGOLINE_EXPORT bool HasOldPcBegunTask();
// New PC: whether the old PC's file channel is closed (its program ended or was killed); one that is
// only quiet keeps it.
CARGOLINE_EXPORT bool IsOldPcLinkGone();
// New PC: how long the old PC has said nothing on the control channel (milliseconds of the platform
// clock), counted from the first call. While its run lasts the old PC asks for an echo every second, so
// one held still (asleep, hung) keeps its link but falls silent.
CARGOLINE_EXPORT uint64_t OldPcSilentMs();
// New PC: the applications' results went to the old PC and it never said that it has them: its task
// keeps them missing, and a resume installs them.
CARGOLINE_EXPORT bool AreAppResultsUntaken();
}
