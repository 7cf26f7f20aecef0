// The transfer engine's exports for the host program: the file channel between the two PCs, the start
// and cancel of the migration run, its progress, the few messages the PCs exchange around it, and the
// callbacks through which the engine reports back. Plain names with C linkage; a null callback is
// never called, and registering again replaces the earlier one.
#pragma once

#include <cstdint>
#include <string>

#include "Cargoline_export.h"
#include "CargolineClient.h"
#include "HostCallbacks.h"
#include "TransferTypes.h"
#include "oleauto.h"

extern "C" {
// ---- New PC (receiver) ----
// Registers the control handlers, listens on the file channel and returns once the old PC has
// connected; false only when listening fails.
CARGOLINE_EXPORT bool IntSocket(ClientConnectedCallback connected, OldPcExitCallback oldPcExit,
                                ContinueTransferCallback continueTransfer, uint64_t value);
// Starts the receive thread; false when the thread cannot be created (no callback follows then).
CARGOLINE_EXPORT bool StartRecvFiles(RecvProgressCallback progress, uint64_t value,
                                     TransferErrorCallback error, TransferResultCallback result,
                                     ServerTransferCancelCallback cancel);
CARGOLINE_EXPORT bool CancelRecv();
CARGOLINE_EXPORT void GetRecvFileSize(uint64_t* total, uint64_t* received, uint64_t* earlier);
// The host frees the BSTR.
CARGOLINE_EXPORT void GetRecvChangeFileName(BSTR* name);
// How many files of the last receive were kept beside an existing file of their name, under a new
// one; when list is given, a BSTR (the host frees it) of one line each: the path asked for, a tab and
// the path kept under.
CARGOLINE_EXPORT int32_t GetRecvKeptBesideFiles(BSTR* list);
// How many files of the last receive failed here; when list is given, a BSTR (the host frees it) of
// one line each: the old PC's path, a tab and the failure code.
CARGOLINE_EXPORT int32_t GetRecvFailedFiles(BSTR* list);
// The items of the last receive's task neither placed, made nor failed: dropped by a cancel or a cut,
// or never reached (a resumed run sends them).
CARGOLINE_EXPORT int32_t GetRecvNotMovedNum();
CARGOLINE_EXPORT bool SendMsgToOldMachine(const char* text);
CARGOLINE_EXPORT void SendDiskInfoToOldMachine(const char* json);
CARGOLINE_EXPORT int64_t NotifyOldPcExit();
// Whether the file channel to the old PC is up; false while the receive waits for it to connect again,
// and while the settings wait for an old PC that keeps its link but sends nothing (it is held still).
CARGOLINE_EXPORT bool IsOldPcLinkLive();
// Acts only after a cancel: re-accepts the old PC on a thread of its own.
CARGOLINE_EXPORT void ReAcceptSocket();
CARGOLINE_EXPORT void RegisterRecvFileCallback(RecvFileCallback callback);

// ---- Old PC (sender) ----
// At most 75 connection tries per process until one succeeds; after that SendFileCallback(1, 0) and
// false.
CARGOLINE_EXPORT bool IntSendSocket(ReTransferChoiceCallback choice, ReTransferStartCallback start,
                                    UserFolderDriveCallback userFolder);
CARGOLINE_EXPORT bool InitControlChannel(PeerExitCallback peerExit);
CARGOLINE_EXPORT bool ConnectNewMachineStatus();
// Starts the send thread; false when the thread cannot be created (no callback follows then).
CARGOLINE_EXPORT bool StartSendFiles(TransferProgressCallback progress, uint64_t value,
                                     TransferErrorCallback error, TransferResultCallback result,
                                     TransferCancelCallback cancel);
CARGOLINE_EXPORT bool CancelSend();
CARGOLINE_EXPORT void GetSendFileStatus(uint64_t* total, uint64_t* sent, uint64_t* earlier);
// The host frees the BSTR.
CARGOLINE_EXPORT void GetSendChangeFileName(BSTR* name);
// The same of the last send, as the new PC reported it: the old PC's path, a tab and the new PC's
// path the file was kept under.
CARGOLINE_EXPORT int32_t GetSendKeptBesideFiles(BSTR* list);
// The items of the last send the new PC did not confirm as placed, made or failed (cut by a cancel,
// dropped by the new PC, or unconfirmed when its verdict never came).
CARGOLINE_EXPORT int32_t GetSendNotMovedNum();
// Whether the last send's result is the new PC's verdict; false when the link was lost before it came
// (the task then stays open to be resumed).
CARGOLINE_EXPORT bool IsSendResultConfirmed();
// text followed by the new PC's message, NUL-terminated; the host releases it with delete[].
CARGOLINE_EXPORT char* RecvMsgFromNewMachine(const char* text);
CARGOLINE_EXPORT void SendBasicInfoReportToNewMachine();
// Blocks for at most about 500 ms.
CARGOLINE_EXPORT bool IsControlChannelLive();
CARGOLINE_EXPORT int64_t NotifyServerContinueTransfer();
CARGOLINE_EXPORT int64_t NotifyServerSendUserPath();
CARGOLINE_EXPORT int64_t NotifyNewPcExit();
// Writes to the task's record what the new PC confirmed of the running send, once its statuses have
// stopped coming (about a second at most): for a program about to end without the run's own end.
CARGOLINE_EXPORT void RecordSendProgress();
// Acts only after a cancel: reconnects the file channel on a thread of its own.
CARGOLINE_EXPORT void ReConnectSocket();
CARGOLINE_EXPORT bool UnitSocket();
CARGOLINE_EXPORT void UpdateTransferHistory();
CARGOLINE_EXPORT void RegisterSendFileCallback(SendFileCallback callback);
CARGOLINE_EXPORT void RegisterDiskChangeCallback(DiskChangeCallback callback);

// Kept for the host; they do nothing and return true.
CARGOLINE_EXPORT bool StopSend();
CARGOLINE_EXPORT bool ContinueSend();
CARGOLINE_EXPORT bool StopRecv();
CARGOLINE_EXPORT bool ContinueRecv();
CARGOLINE_EXPORT bool EndRecv();
}

namespace cargoline {
// The registrations above whose callbacks report into a run of the host's, with functions that carry
// what the host binds to them (its run), so that each reaches the run that registered it. The same
// rules hold: an empty function is never called, and registering again replaces the earlier one.
CARGOLINE_EXPORT bool IntSocket(ClientConnectedCallback connected, OldPcExitReport oldPcExit,
                                ContinueTransferCallback continueTransfer, uint64_t value);
CARGOLINE_EXPORT bool StartRecvFiles(RecvProgressReport progress, uint64_t value, TransferErrorCallback error,
                                     TransferResultReport result, ServerTransferCancelReport cancel);
CARGOLINE_EXPORT void RegisterRecvFileCallback(RunEndReport callback);
CARGOLINE_EXPORT bool InitControlChannel(PeerExitReport peerExit);
CARGOLINE_EXPORT bool StartSendFiles(TransferProgressReport progress, uint64_t value,
                                     TransferErrorCallback error, TransferResultReport result,
                                     TransferCancelReport cancel);
CARGOLINE_EXPORT void RegisterSendFileCallback(RunEndReport callback);

// Why this PC stopped its send by itself (its task's record could not be written), or empty.
CARGOLINE_EXPORT std::wstring SendStopReason();
// The interrupted task the new PC names, which the host is asked to resume; 0 before any was named.
CARGOLINE_EXPORT int32_t OfferedTask();
// The task of the last send run, new or resumed; 0 before a run recorded or took up one.
CARGOLINE_EXPORT int32_t SendTask();
// New PC: tells the old PC that this PC gave up waiting for it, and ends the receive here when it still
// runs. Unlike CancelRecv the old PC is not told to cancel: the migration stays open on both PCs.
CARGOLINE_EXPORT void GiveUpOnOldPc(bool receiveRuns);
// Old PC: whether the new PC said that it gave up waiting for this PC.
CARGOLINE_EXPORT bool NewPcGaveUp();
// New PC: whether it keeps the session of a migration it took from an old PC, in the list of sessions of
// its record folder (or, where an earlier version kept them, in the machine's registry).
CARGOLINE_EXPORT bool HoldsTaskSession();
} // namespace cargoline
