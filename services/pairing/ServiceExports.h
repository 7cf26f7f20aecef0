/* The functions the host calls to drive pairing on either PC, and the Wi-Fi and machine facts. Plain
 * C: a host written in C or C++ includes this file and links the services library. The library's
 * other exports have headers of their own: the migration history (HistoryExports.h), telemetry and
 * the log (ReportExports.h).
 *
 * Order on one run: InitService, RegisterPairCallBack for the PC's side, then on the new PC
 * BuildService (show the name and PIN), on the old PC SacnTargetDevice, ConnectService with the
 * chosen name and EnterPinCodeProc once PAIR_EVENT_PROTOCOL_VERIFIED arrives; at the end
 * NewMacDisConnect or OldMacDisConnect, then UnInitService. Functions without a result report only
 * through the pairing callback and the log. */
#ifndef RELOCRA_SERVICE_EXPORTS_H
#define RELOCRA_SERVICE_EXPORTS_H

#include <stdbool.h>
#include <stdint.h>
#include <wchar.h>

#include "ServicesApi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The pairing callback: a code (a 32-bit value, as LONG is on Windows) and a text that is empty except
 * for PAIR_EVENT_PIN_RESET, which carries the new six-digit PIN, and the codes below that say they
 * carry a number. It runs on whichever thread raises
 * the code, several at a time; the text lives only during the call, so copy what you keep. */
typedef void (*PairCallBack)(int32_t code, const char* text);

#define PAIR_SIDE_OLD_PC 0
#define PAIR_SIDE_NEW_PC 1

/* New PC. */
#define PAIR_EVENT_LOW_WIFI_BUILD_FAILED 1001
#define PAIR_EVENT_PIN_RESET 1004
#define PAIR_EVENT_HIGH_WIFI_BUILD_FAILED 1005
#define PAIR_EVENT_SERVER_AUTH_FAILED 1006
#define PAIR_EVENT_PEER_JOINED_HIGH_WIFI 1007
#define PAIR_EVENT_BACK_MAIN_WINDOW 1011
#define PAIR_EVENT_SERVER_LISTENING 1013
#define PAIR_EVENT_WIFI_CLOSED 1014
/* The PIN attempts of the pairing pause after a group of wrong ones; the text is the pause in whole
 * seconds. */
#define PAIR_EVENT_PIN_PAUSED 1016
/* The PIN attempts of the pairing are spent and the pairing ended; the text is their number. */
#define PAIR_EVENT_PIN_ATTEMPTS_SPENT 1017
/* Both PCs. */
#define PAIR_EVENT_CHANNEL_FAILED 1009
/* On the old PC its pairing ended: the new PC runs another version. On the new PC a notice, once per
 * pairing: a PC of another version tried and was turned away; the pairing goes on. */
#define PAIR_EVENT_PROTOCOL_MISMATCH 1010
#define PAIR_EVENT_PROTOCOL_VERIFIED 1012
#define PAIR_EVENT_PEER_EXIT 1015
#define PAIR_EVENT_CONNECT_TIMEOUT 2008
/* Old PC. */
#define PAIR_EVENT_LOW_WIFI_CONNECT_FAILED 2001
#define PAIR_EVENT_HIGH_WIFI_CONNECT_FAILED 2002
#define PAIR_EVENT_CLIENT_AUTH_FAILED 2003
#define PAIR_EVENT_HIGH_WIFI_CONNECTED 2004
#define PAIR_EVENT_AUTH_FAILED_3_TIMES 2007
#define PAIR_EVENT_DHCP_FAILED 2009
/* Follows each PAIR_EVENT_CLIENT_AUTH_FAILED (after PAIR_EVENT_AUTH_FAILED_3_TIMES when that comes),
 * and is the last code of that answer: the pause before the new PC takes the next PIN, in whole
 * seconds ("0": none). A trailing "+" says that the new PC asked for a longer pause than any it makes,
 * and that this PC waits only the seconds given. */
#define PAIR_EVENT_NEW_PC_PAUSED 2010
/* The new PC ended its pairing: its PIN attempts are spent. */
#define PAIR_EVENT_NEW_PC_ENDED_PAIRING 2011
/* No PIN was typed within the bound of a PIN prompt (the new PC lets the connection go after it). */
#define PAIR_EVENT_PIN_TOO_LATE 2012
/* The connection to the new PC dropped during the PIN check. */
#define PAIR_EVENT_PIN_CHECK_DROPPED 2013
/* The new PC's answer to the PIN could not be read. */
#define PAIR_EVENT_PIN_ANSWER_MALFORMED 2014
/* The PIN typed was not checked: the new PC paused its PIN attempts meanwhile and drew a new PIN, which
 * the user has not been told of. The text is the pause in whole seconds; PAIR_EVENT_PROTOCOL_VERIFIED
 * follows once the pause is over and the new PIN is wanted (PAIR_EVENT_NEW_PC_PAUSED before it, when
 * the new PC pauses again meanwhile). */
#define PAIR_EVENT_NEW_PC_NEW_PIN 2015
/* The PIN's answer is late: the new PC checks another PC's attempt first. The text is the longest this
 * PC waits for the answer, in whole seconds. */
#define PAIR_EVENT_PIN_WAITS_ITS_TURN 2016
/* While the PIN prompt waits, the new PC paused its PIN attempts (another PC's wrong PINs); the PIN
 * typed goes once the pause ends. The text is the pause in whole seconds, counted from the notice. */
#define PAIR_EVENT_PAUSED_AT_PROMPT 2017
/* As PAIR_EVENT_PAUSED_AT_PROMPT, and the pause drew a new PIN, which the user is to type. */
#define PAIR_EVENT_NEW_PIN_AT_PROMPT 2018

/* SacnTargetDevice's buffer: PAIR_SCAN_SLOTS_MAX slots of PAIR_SCAN_SLOT_SIZE bytes, one
 * NUL-terminated network name per slot. */
#define PAIR_SCAN_SLOT_SIZE 512
#define PAIR_SCAN_SLOTS_MAX 64

/* Service start and stop. InitService needs administrator rights; without them it starts nothing. */
RELOCRA_SERVICES_API void InitService(void);
RELOCRA_SERVICES_API void UnInitService(void);

/* Both PCs: side PAIR_SIDE_OLD_PC or PAIR_SIDE_NEW_PC; another side stores nothing. */
RELOCRA_SERVICES_API void RegisterPairCallBack(PairCallBack callback, int side);

/* New PC. BuildService returns two blocks (network name, PIN) the caller frees with delete[]. */
RELOCRA_SERVICES_API void BuildService(char** networkName, char** pin);
RELOCRA_SERVICES_API void NewPCReturnMainWindow(void);
RELOCRA_SERVICES_API void NewMacDisConnect(void);
RELOCRA_SERVICES_API void RecreateSoftAp(void);
RELOCRA_SERVICES_API void SetBuildStage(int stage);

/* Old PC. names: PAIR_SCAN_SLOTS_MAX * PAIR_SCAN_SLOT_SIZE bytes; *count receives the slots written. */
RELOCRA_SERVICES_API void SacnTargetDevice(char* names, int* count);
RELOCRA_SERVICES_API void ConnectService(const char* networkName);
RELOCRA_SERVICES_API void EnterPinCodeProc(const char* pin);
RELOCRA_SERVICES_API void OldMacDisConnect(void);
RELOCRA_SERVICES_API void SetConnectStage(int stage);

/* Wi-Fi. */
RELOCRA_SERVICES_API bool IsConnectedWifi(void);
RELOCRA_SERVICES_API bool ConnectOriginWifi(void);
RELOCRA_SERVICES_API void DeleteProfile(void);
RELOCRA_SERVICES_API void DisConnectWlan(void);
RELOCRA_SERVICES_API bool EnableWifi(bool on);
RELOCRA_SERVICES_API bool IsWifiOn(void);
RELOCRA_SERVICES_API int ResetWifi(void);
RELOCRA_SERVICES_API bool RestartWirelessAdapter(bool flag);
RELOCRA_SERVICES_API void FreeWifiLibrary(void);

/* Machine facts. */
RELOCRA_SERVICES_API bool IsQuarionDevice(void);
RELOCRA_SERVICES_API bool IsConsumerTypeToB(void);
RELOCRA_SERVICES_API bool IsSupportSimMechine(void);

#ifdef __cplusplus
}
#endif

#endif
