// The host program's callbacks into the engine: their types, the process-wide ones the control-message
// handlers call, and the set each end of the file channel reports its run through. Below every other
// engine file, so that none of them reaches the host through the exports. A null callback is never
// called; registering again replaces the earlier one.
#pragma once

#include <atomic>
#include <cstdint>

#include "Cargoline_export.h"
#include "TransferTypes.h"
#include "oleauto.h"

class CargolineClient;

// Old PC: code 0, arg 0: the run has ended on this PC; code 1, arg 0: the file channel could not be
// connected (IntSendSocket gave up).
using SendFileCallback = void (*)(uint64_t code, uint64_t arg);
// New PC: code 0, arg 0: the receive thread has ended.
using RecvFileCallback = void (*)(uint64_t code, uint64_t arg);
using DiskChangeCallback = void (*)(BSTR diskInfo);
using ClientConnectedCallback = void (*)();
using OldPcExitCallback = void (*)(const char* data, uint32_t len);
using ContinueTransferCallback = void (*)();
using ReTransferChoiceCallback = bool (*)();
using ReTransferStartCallback = void (*)();
using UserFolderDriveCallback = void (*)(BSTR folderName, BSTR driveLetter);
using PeerExitCallback = void (*)();
using TransferCancelCallback = void (*)(CargolineClient*);
using ServerTransferCancelCallback = void (*)();
using RecvProgressCallback = void (*)(const RecvTransferStatus*);

namespace cargoline {

// The host's process-wide callbacks given to IntSocket, IntSendSocket and InitControlChannel, for the
// control-message handlers that call them (null until given).
struct HostCallbacks {
    std::atomic<OldPcExitCallback> oldPcExit{nullptr};
    std::atomic<ContinueTransferCallback> continueTransfer{nullptr};
    std::atomic<ReTransferChoiceCallback> reTransferChoice{nullptr};
    std::atomic<ReTransferStartCallback> reTransferStart{nullptr};
    std::atomic<UserFolderDriveCallback> userFolderDrive{nullptr};
    std::atomic<PeerExitCallback> peerExit{nullptr};
};
CARGOLINE_EXPORT HostCallbacks& GetHostCallbacks();

// What the old PC's end reports its send through.
struct SenderCallbacks {
    std::atomic<TransferProgressCallback> progress{nullptr};
    std::atomic<TransferErrorCallback> error{nullptr};
    std::atomic<TransferResultCallback> result{nullptr};
    std::atomic<TransferCancelCallback> cancel{nullptr};
    std::atomic<SendFileCallback> sendFile{nullptr};
    std::atomic<DiskChangeCallback> diskChange{nullptr};
};

// What the new PC's end reports its receive through.
struct ReceiverCallbacks {
    std::atomic<RecvProgressCallback> progress{nullptr};
    std::atomic<TransferErrorCallback> error{nullptr};
    std::atomic<TransferResultCallback> result{nullptr};
    std::atomic<ServerTransferCancelCallback> cancel{nullptr};
    std::atomic<RecvFileCallback> recvFile{nullptr};
    std::atomic<ClientConnectedCallback> connected{nullptr};
    uint64_t connectValue = 0;
};

} // namespace cargoline
