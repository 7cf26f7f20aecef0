// The host program's callbacks into the engine: their types, the process-wide ones the control-message
// handlers call, and the set each end of the file channel reports its run through. Below every other
// engine file, so that none of them reaches the host through the exports. A null callback is never
// called; registering again replaces the earlier one.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>

#include "Cargoline_export.h"
#include "TransferTypes.h"
#include "oleauto.h"
#include "platform/call_slot.h"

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

// The host's process-wide callbacks given to IntSocket and IntSendSocket, for the control-message
// handlers that call them (null until given). None of them reports into a run of the host's.
struct HostCallbacks {
    std::atomic<ContinueTransferCallback> continueTransfer{nullptr};
    std::atomic<ReTransferChoiceCallback> reTransferChoice{nullptr};
    std::atomic<ReTransferStartCallback> reTransferStart{nullptr};
    std::atomic<UserFolderDriveCallback> userFolderDrive{nullptr};
};
CARGOLINE_EXPORT HostCallbacks& GetHostCallbacks();

// The host's reports of a run, each with what the host bound to it (its run): kept by the client or the
// server of that run, so that they reach the run that registered them and no other.
using RunEndReport = std::function<void(uint64_t code, uint64_t arg)>;
using TransferProgressReport = std::function<void(const TransferStatus*)>;
using RecvProgressReport = std::function<void(const RecvTransferStatus*)>;
using TransferResultReport =
    std::function<void(int64_t success, int64_t failed, int64_t bytes, MapFailPariNode*)>;
using TransferCancelReport = std::function<void(CargolineClient*)>;
using ServerTransferCancelReport = std::function<void()>;
using OldPcExitReport = std::function<void(const char* data, uint32_t len)>;
using PeerExitReport = std::function<void()>;

// What the old PC's end reports its send through.
struct SenderCallbacks {
    platform::CallSlot<void(const TransferStatus*)> progress;
    std::atomic<TransferErrorCallback> error{nullptr};
    platform::CallSlot<void(int64_t, int64_t, int64_t, MapFailPariNode*)> result;
    platform::CallSlot<void(CargolineClient*)> cancel;
    platform::CallSlot<void(uint64_t, uint64_t)> sendFile;
    std::atomic<DiskChangeCallback> diskChange{nullptr};
    // The new PC said it leaves (InitControlChannel).
    platform::CallSlot<void()> peerExit;
};

// What the new PC's end reports its receive through.
struct ReceiverCallbacks {
    platform::CallSlot<void(const RecvTransferStatus*)> progress;
    std::atomic<TransferErrorCallback> error{nullptr};
    platform::CallSlot<void(int64_t, int64_t, int64_t, MapFailPariNode*)> result;
    platform::CallSlot<void()> cancel;
    platform::CallSlot<void(uint64_t, uint64_t)> recvFile;
    std::atomic<ClientConnectedCallback> connected{nullptr};
    uint64_t connectValue = 0;
    // The old PC said it leaves (IntSocket).
    platform::CallSlot<void(const char*, uint32_t)> oldPcExit;
};

} // namespace cargoline
