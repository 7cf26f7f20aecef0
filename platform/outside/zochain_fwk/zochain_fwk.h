// The maker's device trust framework: a C interface through which two devices that share a short PIN
// agree on a session key. A program starts the device-authentication service, fetches the group
// manager's operation table, registers its callbacks under its app id, and then feeds the peer's
// messages to the table; the framework answers through the callbacks (messages to send, the PIN it
// needs, the session key, and a finish or error verdict), always from inside the table call that
// caused them.
//
// The exchange is SPAKE2 over P-256 with SHA-256, HKDF and HMAC: the client sends its share, the
// server asks for the PIN, answers with its share and its key confirmation, the client checks that
// confirmation and answers with its own, and each side hands out a 16-byte key only after the peer's
// confirmation has been checked.
#pragma once

#include <cstdint>

#include "zochain_fwk_export.h"

extern "C" {

// What a request callback answers to mean "go on with this value"; any other confirmation refuses.
#define ZOCHAIN_REQUEST_ACCEPTED (-2147483642)
// The operation code of the PIN binding, passed to the callbacks.
#define ZOCHAIN_OPERATION_BIND 2

// Error codes of the error callback and of the table entries (0 is success).
#define ZOCHAIN_ERR_INVALID_PARAMS 1
#define ZOCHAIN_ERR_NOT_REGISTERED 2
#define ZOCHAIN_ERR_BAD_MESSAGE 3
#define ZOCHAIN_ERR_UNEXPECTED_MESSAGE 4
#define ZOCHAIN_ERR_NO_PIN 5
#define ZOCHAIN_ERR_CONFIRMATION 6
#define ZOCHAIN_ERR_PEER_FAILED 7
#define ZOCHAIN_ERR_CRYPTO 8
#define ZOCHAIN_ERR_SERVICE_DOWN 9

typedef struct {
    // Sends one framework message (NUL-terminated text of dataLen bytes) to the peer.
    bool (*transmit)(int64_t requestId, const char* data, uint32_t dataLen);
    void (*sessionKeyReady)(int64_t requestId, const uint8_t* sessionKey, uint32_t keyLength);
    void (*finished)(int64_t requestId, int operationCode, const char* resultText);
    void (*failed)(int64_t requestId, int operationCode, int errorCode, const char* errorText);
    // Asks the program for a value (the PIN): JSON text {"confirmation":..,"pinCode":".."} in a buffer
    // from array new, which the framework releases with array delete.
    char* (*request)(int64_t requestId, int operationCode, const char* params);
} ZochainCallbacks;

// The group manager's operation table. Only the entries with names exist in this framework; the
// others are reserved and null.
typedef struct {
    void* reserved0;
    // 1: registers the callbacks of an app id (replacing earlier ones): 0 on success.
    int32_t (*registerCallbacks)(const char* appId, const ZochainCallbacks* callback);
    // 2: forgets the app id's callbacks and any exchange it runs.
    int32_t (*unregisterCallbacks)(const char* appId);
    void* reserved3;
    void* reserved4;
    void* reserved5;
    void* reserved6;
    void* reserved7;
    void* reserved8;
    void* reserved9;
    void* reserved10;
    // 11: starts the PIN binding as the client; params is JSON text with at least "pinCode". The first
    // message goes out through transmit before the call returns. 0 when started.
    int32_t (*startBinding)(int64_t requestId, const char* appId, const char* params);
    void* reserved12;
    // 13: hands one message of the peer to the framework: 0 when it was taken and the exchange goes
    // on or finished; an error code when the exchange ended in an error (failed was called).
    int32_t (*processMessage)(int64_t requestId, const char* appId, const char* data, uint32_t dataLen);
} ZochainGroupManager;

// Starts the service: 0 (starting a running service changes nothing).
ZOCHAIN_FWK_EXPORT int32_t InitDeviceAuthService(void);
// The operation table, or null when the service is not running.
ZOCHAIN_FWK_EXPORT const ZochainGroupManager* GetGmInstance(void);
// Stops the service: every registration and every exchange in progress is dropped.
ZOCHAIN_FWK_EXPORT void DestroyDeviceAuthService(void);
}
