// The telemetry events that the Wi-Fi pair services build themselves, beside the ones of
// RelocraDataReport, so that every event of the tool keeps its keys in one place.
#pragma once

#include <cstdint>
#include <string>

#include "DEStringHelpers.h"
#include "RelocraDataReport.h"
#include "ZoEvent.h"

namespace pair_telemetry {

// EVENT_WIFI_OPERATION or EVENT_WIFI_CONNECTED; band is "5G" or "2.4G".
inline ZoEvent MakeWifiOperationEvent(int32_t eventId, const std::string& band, int sequence, int status) {
    ZoEvent event(eventId);
    event.PutString("WIFI_TYPE", band);
    event.PutInt("SEQUENCE", sequence);
    event.PutInt("STATUS", status);
    event.PutString("VERSION", RelocraBasicInfo::GetInstance().GetRelocarVersion());
    return event;
}

// The new PC's data-connection watchdog gave up waiting for the old PC.
inline ZoEvent MakeReconnectFailureEvent() {
    ZoEvent event(EVENT_CONNECT_FAILURE);
    event.PutInt("OPERATION", 1);
    event.PutInt("ERROR_CODE", 1);
    event.PutString("REMARKS",
                    DE::WStringToUtf8(L"\x7F51\x7EDC\x91CD\x8FDE\x5931\x8D25")); // "network reconnect failed"
    event.PutString("VERSION", RelocraBasicInfo::GetInstance().GetRelocarVersion());
    return event;
}

} // namespace pair_telemetry
