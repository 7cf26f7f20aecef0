// The TCP/IP additions of Windows Sockets 2 (inet_pton, inet_ntop, socklen_t). The functions live
// with the rest of the stand-in in winsock2.h.
#pragma once

#include "winsock2.h"
