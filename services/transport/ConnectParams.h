// The record that every operation of the connection layer takes: in a status report whether a
// connection was made (1) or ended (0), in a request 0; the connect type; the remote device's name.
#pragma once

#include <cstdint>
#include <string>

// Connect types.
constexpr int CONNECT_TYPE_NONE = -1;
// The new PC hosts the network.
constexpr int CONNECT_TYPE_SOFTAP = 1;
// Accepted, but served by no connecter.
constexpr int CONNECT_TYPE_WIFI_P2P = 2;
// Not supported.
constexpr int CONNECT_TYPE_HOTSPOT = 3;
// The old PC joins the new PC's network.
constexpr int CONNECT_TYPE_WIFI_PAIR = 4;

struct ConnectParams {
    uint8_t connected = 0;
    int type = 0;
    std::string deviceId;
};
