#include "RawMessage.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CargolineLog.h"
#include "FileStreamFormat.h"
#include "winsock2.h"

using cargoline::FILE_CHUNK_SIZE;
using cargoline_log::Log;

namespace cargoline::raw_message {

namespace {

// One piece of the text: 0 when all of len came (part holds it up to a zero byte), 1 otherwise.
int ReceivePart(const SessionOf& sessionOf, int received, int len, int* got, std::string& part) {
    const wchar_t* function = L"raw_message::ReceivePart";
    if (received < 0 || len < 0) {
        Log(LOG_LEVEL_ERROR, L"ReceiveDataFromClient hasRecvrLength < 0 or currentRecvLength < 0.", function);
        return 1;
    }
    std::vector<char> buffer(static_cast<size_t>(len) + 1, 0);
    auto session = sessionOf();
    int n = session ? session->SyncRecv(buffer.data(), len) : 0;
    *got = n;
    if (n == len) {
        part.assign(buffer.data(), strnlen(buffer.data(), static_cast<size_t>(len)));
        return 0;
    }
    Log(LOG_LEVEL_ERROR,
        L"ReceiveDataFromClient Socket recv exception. err = " + std::to_wstring(WSAGetLastError()),
        function);
    return 1;
}

} // namespace

void Send(const SessionOf& sessionOf, const std::function<void()>& reAccept, const std::string& message) {
    const wchar_t* function = L"raw_message::Send";
    if (message.empty())
        return;
    std::vector<char> head;
    PutBigEndian(head, message.size() & 0xFFFFFFFFu, 4);
    head.insert(head.end(), 4, 0);
    auto session = sessionOf();
    int sent = session ? session->SyncSend(head.data(), 8) : -1;
    if (sent == 8) {
        char flag = 0;
        if (session->SyncRecv(&flag, 1) != 1) {
            reAccept();
            session = sessionOf();
            int got = session ? session->SyncRecv(&flag, 1) : 0;
            Log(LOG_LEVEL_PROGRESS,
                L"Re accept and receive success flag, receive len: " + std::to_wstring(got),
                L"raw_message::Send");
        }
    } else {
        Log(LOG_LEVEL_ERROR, L"Send size failed, err: " + std::to_wstring(WSAGetLastError()), function);
        reAccept();
        session = sessionOf();
        sent = session ? session->SyncSend(head.data(), 8) : -1;
        Log(LOG_LEVEL_PROGRESS, L"Send buffer len is: " + std::to_wstring(sent), function);
    }
    session = sessionOf();
    for (size_t done = 0; done < message.size();) {
        int chunk = static_cast<int>(std::min<size_t>(message.size() - done, FILE_CHUNK_SIZE));
        if (!session || session->SyncSend(message.data() + done, chunk) != chunk) {
            Log(LOG_LEVEL_ERROR, L"SendMessage  Error, once data send is 0.", function);
            return;
        }
        done += static_cast<size_t>(chunk);
    }
}

std::string Receive(const SessionOf& sessionOf, const std::function<bool()>& reconnect) {
    const wchar_t* function = L"raw_message::Receive";
    std::string message;
    auto session = sessionOf();
    if (!session) {
        Log(LOG_LEVEL_ERROR, L"ISession obj is nullptr!", function);
        return message;
    }
    char head[8] = {};
    int got = session->SyncRecv(head, sizeof(head));
    if (got == static_cast<int>(sizeof(head))) {
        char flag = '1';
        int sent = session->SyncSend(&flag, 1);
        if (sent != 1) {
            Log(LOG_LEVEL_ERROR, L"Send flag error, send len: " + std::to_wstring(sent), function);
            if (!reconnect())
                return message;
            session = sessionOf();
            sent = session ? session->SyncSend(&flag, 1) : -1;
            Log(LOG_LEVEL_PROGRESS, L"Re connect and send success flag, send len: " + std::to_wstring(sent),
                function);
        }
    } else {
        Log(LOG_LEVEL_ERROR, L"Receive size failed, err: " + std::to_wstring(WSAGetLastError()), function);
        if (!reconnect())
            return message;
        session = sessionOf();
        got = session ? session->SyncRecv(head, sizeof(head)) : 0;
        Log(LOG_LEVEL_PROGRESS, L"Re connect and recv size, recv len: " + std::to_wstring(got), function);
        if (got != static_cast<int>(sizeof(head)))
            return message;
    }
    // The length is computed in 64 bits and bounded before anything is read for it.
    uint64_t length = GetBigEndian(head, 4);
    if (length > MAX_BYTES) {
        Log(LOG_LEVEL_ERROR, L"ReceiveMessage new fail.", function);
        return message;
    }
    int total = static_cast<int>(length);
    int received = 0;
    while (received < total) {
        int len = received + static_cast<int>(FILE_CHUNK_SIZE) >= total ? total - received
                                                                        : static_cast<int>(FILE_CHUNK_SIZE);
        int piece = 0;
        std::string part;
        if (ReceivePart(sessionOf, received, len, &piece, part) != 0)
            break;
        message += part;
        received += piece;
    }
    return message;
}

} // namespace cargoline::raw_message
