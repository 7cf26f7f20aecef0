// The one socket each Wi-Fi pair service keeps for its side of the pairing connection (the old PC's
// client socket, the new PC's listening one), made and closed the same way on both PCs. The owner
// names the service in the log lines ("Tandem::WifiClientPairService"), the side says whose socket it
// is ("Client" or "Server").
#pragma once

#include <atomic>

#include <winsock2.h>

namespace pair_socket {

// Closes the socket held and empties the slot; false, with the socket back in the slot unless a new
// one took its place meanwhile, when the close failed.
bool Clear(std::atomic<SOCKET>& slot, const wchar_t* owner, const wchar_t* side);
// The slot cleared and a new TCP socket in it; false when either failed.
bool Renew(std::atomic<SOCKET>& slot, const wchar_t* owner, const wchar_t* side);

} // namespace pair_socket
