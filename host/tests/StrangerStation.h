// A third machine in range of the new PC's first network, as a test drives it from its own process:
// it joins the network with the password anyone can work out from its name, connects to the pairing
// port and then answers the protocol head, closes at once, or does nothing.
#pragma once

#include <cstdint>
#include <string>

namespace stranger {

enum class Conduct {
    EchoHeadThenSilent, // answers the head with the bytes the new PC sent, then says nothing
    LeaveAtOnce,        // closes the connection as soon as it is made
};

// Becomes the machine at machine on the air at air, joins network and connects to the pairing port,
// for limitMs of real time at most; then behaves as told. The address it got on the network, or
// empty when it could not join or connect.
std::string Approach(const std::string& machine, const std::string& air, const std::string& network,
                     Conduct conduct, int limitMs = 60000);
// Closes what Approach left open.
void Leave();

} // namespace stranger
