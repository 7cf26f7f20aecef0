// The maker's network-type library: how this PC reaches the Internet.
#pragma once

#include "Knobset_export.h"

// The PC's Internet connection types; 1 marks a PC with a built-in mobile-network (SIM) modem.
enum InternetConnectType : int {
    INTERNET_CONNECT_TYPE_UNKNOWN = 0,
    INTERNET_CONNECT_TYPE_SIM = 1,
};

extern "C" {
// The connection type the PC's hardware offers; 0 when it cannot be told.
KNOBSET_EXPORT int GetInternetConnectType();
}
