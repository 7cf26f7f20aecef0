/* The host's telemetry events and log lines, as the services library reports and writes them. Plain C,
 * exported by the services library. */
#ifndef RELOCRA_REPORT_EXPORTS_H
#define RELOCRA_REPORT_EXPORTS_H

#include <stdint.h>
#include <wchar.h>

#include "ServicesApi.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Telemetry. */
RELOCRA_SERVICES_API void FirstInstallDataReport(void);
RELOCRA_SERVICES_API void ReportBasicInfo(int status);
RELOCRA_SERVICES_API void ReportCancelReason(const wchar_t* reason, const wchar_t* remarks);
RELOCRA_SERVICES_API void ReportDiskInfo(int status, const char* diskType);

/* Log: type 2 progress, type 3 failure, anything else nothing. */
RELOCRA_SERVICES_API void Log(int type, const char* text);
RELOCRA_SERVICES_API void StopLogger(void);

#ifdef __cplusplus
}
#endif

#endif
