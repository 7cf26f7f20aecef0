// The new PC's answers to the old PC's channel checks. The old PC takes an answer as the new PC's word
// that everything it said before the answer is about the session the old PC named last. A run whose
// stream began under an earlier session may still report about its items after the old PC has named the
// next one: from then until every such stream has returned, the answers wait, in the order the checks
// came, so that the side whose stream it is marks where its words end.
#pragma once

#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "Cargoline_export.h"
#include "platform/locking.h"
#include "ReceivedItems.h"

namespace cargoline {

class CARGOLINE_EXPORT CheckEchoes {
  public:
    using Session = ReceivedItems::Session;
    using Send = std::function<void(const std::string&)>;

    // The old PC named the session of the task it begins.
    void Named(const Session& session);
    // A run's stream begins, about the session given; each is followed by one StreamReturned.
    void StreamBegins(const Session& session);
    // That stream returned: everything it reports was sent.
    void StreamReturned(const Session& session);
    // Answers a check with its payload now, or once no stream of an earlier session lasts.
    void Answer(std::string payload, Send send);

  private:
    // Whether a stream of a session other than the one named last lasts.
    bool EarlierStreamLasts() const REQUIRES(lock_);
    // Sends what waited once nothing holds it (under lock_, so that no later answer overtakes it).
    void SendHeldIfFree() REQUIRES(lock_);

    locking::Mutex lock_;
    Session named_ GUARDED_BY(lock_){};
    // The sessions of the streams that last, one entry per stream.
    std::vector<Session> streams_ GUARDED_BY(lock_);
    std::deque<std::pair<std::string, Send>> held_ GUARDED_BY(lock_);
};

} // namespace cargoline
