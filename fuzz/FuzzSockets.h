// Sockets for the fuzz targets of the pairing channel: a connected pair on the process's own air.
#pragma once

#include <cstddef>
#include <cstdint>
#include <utility>

#include <winsock2.h>

namespace fuzz {

// A connected TCP pair on the machine's own air: first is the connecting end (the peer's), second
// the accepted end (the side under test). The listener and the air are made on the first call.
std::pair<SOCKET, SOCKET> ConnectedPair();

// Sends every byte on a socket; false when the link refused some.
bool SendAll(SOCKET socket, const uint8_t* data, size_t size);

} // namespace fuzz
