#include "PairSocket.h"

#include <string>

#include "ServicesLog.h"

using services_log::Log;

namespace pair_socket {

namespace {

std::wstring Where(const wchar_t* owner, const std::wstring& function) {
    return std::wstring(owner) + L"::" + function;
}

bool CloseHeld(std::atomic<SOCKET>& slot, const wchar_t* owner) {
    const std::wstring where = Where(owner, L"ClearSocket");
    // Taken out before the close, so no one closes it twice or connects on it closed.
    SOCKET handle = slot.exchange(INVALID_SOCKET);
    if (handle == INVALID_SOCKET) {
        Log(LOG_LEVEL_PROGRESS, L"socket is INVALID_SOCKET", where.c_str());
        return true;
    }
    if (closesocket(handle) == SOCKET_ERROR) {
        Log(LOG_LEVEL_ERROR, L"closesocket fail, WSAGetLastError=" + std::to_wstring(WSAGetLastError()),
            where.c_str());
        SOCKET empty = INVALID_SOCKET;
        slot.compare_exchange_strong(empty, handle);
        return false;
    }
    Log(LOG_LEVEL_PROGRESS, L"ClearSocket Success.", where.c_str());
    return true;
}

} // namespace

bool Clear(std::atomic<SOCKET>& slot, const wchar_t* owner, const wchar_t* side) {
    const std::wstring where = Where(owner, std::wstring(L"ClearWifi") + side + L"Socket");
    Log(LOG_LEVEL_PROGRESS, std::wstring(L"Start Clear Bt") + side + L"Socket. ", where.c_str());
    bool result = CloseHeld(slot, owner);
    Log(LOG_LEVEL_PROGRESS,
        std::wstring(L"Clear Bt") + side + L"Socket Finish.ret: " + std::to_wstring(result), where.c_str());
    return result;
}

bool Renew(std::atomic<SOCKET>& slot, const wchar_t* owner, const wchar_t* side) {
    const std::wstring where = Where(owner, std::wstring(L"InitWifi") + side + L"Socket");
    if (!Clear(slot, owner, side)) {
        Log(LOG_LEVEL_ERROR, std::wstring(L"ClearWifi") + side + L"Socket Failed.", where.c_str());
        return false;
    }
    SOCKET made = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    if (made == INVALID_SOCKET) {
        Log(LOG_LEVEL_ERROR,
            std::wstring(side) + L" socket initislize fail, WSAGetLastError: " +
                std::to_wstring(WSAGetLastError()),
            where.c_str());
        return false;
    }
    slot = made;
    Log(LOG_LEVEL_PROGRESS, std::wstring(L"Initislize Bt") + side + L"Socket Success.", where.c_str());
    return true;
}

} // namespace pair_socket
