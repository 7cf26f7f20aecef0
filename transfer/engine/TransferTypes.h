// Records both ends of the file channel hand to the host and to their own internal callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "TransferRecords.h"

// The sender's status: total bytes of the selection, bytes sent in this run, and 0.
struct TransferStatus {
    uint64_t totalSize = 0;
    uint64_t sentSize = 0;
    uint64_t reserved = 0;
};
static_assert(sizeof(TransferStatus) == 24);

// The receiver's status: the first two fields are filled (total bytes of the stream, bytes received).
struct RecvTransferStatus {
    int64_t totalSize = 0;
    int64_t recvSize = 0;
    int64_t reserved1 = 0;
    int32_t reserved2 = 0;
    int64_t reserved3 = 0;
    int32_t reserved4 = 0;
    std::wstring text1;
    std::wstring text2;
    int32_t reserved5 = 0;
};

// Five 64-bit fields; only the fourth, the running byte count, is filled.
struct RecvFileProgressData {
    uint64_t field0 = 0;
    uint64_t field1 = 0;
    uint64_t field2 = 0;
    int64_t runningBytes = 0;
    uint64_t field4 = 0;
};
static_assert(sizeof(RecvFileProgressData) == 40);

// The four internal callbacks of an end of the file channel: progress, error, result, item status.
struct BusinessesCb {
    std::function<void(RecvFileProgressData)> progress;
    std::function<void(int)> error;
    std::function<void(int64_t, int64_t, int64_t, MapFailPariNode*)> result;
    std::function<void(int32_t, int64_t, const wchar_t*, int32_t, int64_t, uint32_t)> itemStatus;
};

using TransferProgressCallback = void (*)(const TransferStatus*);
using TransferErrorCallback = void (*)(uint32_t);
using TransferResultCallback = void (*)(int64_t successNum, int64_t failedNum, int64_t successBytes,
                                        MapFailPariNode* failed);
