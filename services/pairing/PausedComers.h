// PausedComers: the connections the new PC has told that it pauses its PIN attempts. Each is kept only
// until its PC's own head and version have been read (a close with them unread would reset the
// connection under the notice), it ends, or its bound passes; all of them are looked at together and
// without a wait, so a connection that sends nothing costs the pause no more than the write of its
// notice, however many a station holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <winsock2.h>

#include "services_export.h"

class SERVICES_EXPORT PausedComers {
  public:
    // The connections kept at once; the oldest goes when one more comes.
    static constexpr size_t MOST = 32;

    PausedComers() = default;
    ~PausedComers();
    PausedComers(const PausedComers&) = delete;
    PausedComers& operator=(const PausedComers&) = delete;

    // Keeps socket, told already, until `unread` bytes have come from it or the clock reaches
    // deadline; closes it at once when nothing is to be read.
    void Keep(SOCKET socket, size_t unread, uint64_t deadline);
    // Reads what has come on each connection, without waiting, and closes those that are through.
    void Look();
    // Waits for the connections still kept, all at once and for boundMs at most, then closes them.
    void Finish(uint64_t boundMs);
    size_t Count() const { return comers_.size(); }

  private:
    struct Comer {
        SOCKET socket;
        size_t unread;
        uint64_t deadline;
    };
    // Reads on the readable connections for waitMs at most; closes those that are through.
    void Read(uint64_t waitMs);

    std::vector<Comer> comers_;
};
