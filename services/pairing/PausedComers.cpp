#include "PausedComers.h"

#include <algorithm>

#include "platform/clock.h"

PausedComers::~PausedComers() {
    for (const Comer& comer : comers_)
        closesocket(comer.socket);
}

void PausedComers::Keep(SOCKET socket, size_t unread, uint64_t deadline) {
    if (socket == INVALID_SOCKET)
        return;
    if (unread == 0) {
        closesocket(socket);
        return;
    }
    if (comers_.size() >= MOST) {
        closesocket(comers_.front().socket);
        comers_.erase(comers_.begin());
    }
    comers_.push_back({socket, unread, deadline});
}

void PausedComers::Look() {
    Read(0);
}

void PausedComers::Finish(uint64_t boundMs) {
    const uint64_t until = platform::clock::NowMs() + boundMs;
    for (uint64_t now = platform::clock::NowMs(); !comers_.empty() && now < until;
         now = platform::clock::NowMs())
        Read(until - now);
    for (const Comer& comer : comers_)
        closesocket(comer.socket);
    comers_.clear();
}

void PausedComers::Read(uint64_t waitMs) {
    if (!comers_.empty()) {
        fd_set readable;
        FD_ZERO(&readable);
        for (const Comer& comer : comers_)
            FD_SET(comer.socket, &readable);
        timeval bound{static_cast<long>(waitMs / 1000), static_cast<long>(waitMs % 1000) * 1000};
        const int ready = select(0, &readable, nullptr, nullptr, &bound);
        if (ready == SOCKET_ERROR) {
            // No connection can be looked at any more: they all go.
            for (Comer& comer : comers_)
                comer.unread = 0;
        } else if (ready > 0) {
            for (Comer& comer : comers_) {
                if (!FD_ISSET(comer.socket, &readable))
                    continue;
                // Readable: this receive returns what has come, or the connection's end, at once.
                char buffer[64];
                const int got =
                    recv(comer.socket, buffer, static_cast<int>(std::min(comer.unread, sizeof(buffer))), 0);
                comer.unread = got > 0 ? comer.unread - static_cast<size_t>(got) : 0;
            }
        }
    }
    const uint64_t now = platform::clock::NowMs();
    auto through = std::stable_partition(comers_.begin(), comers_.end(), [now](const Comer& comer) {
        return comer.unread > 0 && comer.deadline > now;
    });
    for (auto it = through; it != comers_.end(); ++it)
        closesocket(it->socket);
    comers_.erase(through, comers_.end());
}
