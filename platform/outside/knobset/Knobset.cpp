// Knobset, the maker's network-type library, answered from the machine's facts: machine.json
// "/internet/connectType" (0 when absent or not a number).
#include "Knobset.h"

#include "platform/machine.h"

int GetInternetConnectType() {
    return platform::Machine::Current().Fact<int>("/internet/connectType", INTERNET_CONNECT_TYPE_UNKNOWN);
}
