// The task session: the 16 random bytes by which the two PCs name one task between them. Each send run
// makes one; the task keeps the session the new PC holds, so that an old PC met again finds the new PC's
// record of the task it resumes. The new PC's statuses and verdict name no session: they are about the
// last one it took.
//
// Its life on the old PC, as the send run holds it (SendRun::sessionState_) and the roster follows it
// (SendRunRoster's told and held sessions):
//
//   state     event                                                  next       raised by
//   NONE      the preparation makes a fresh session                  MADE       send run (ClientDataPrepare)
//   MADE      recorded as the task's pending session, told to the   PENDING    send run (ClientDataPrepare;
//             new PC (MSG_TASK_SESSION), roster Named()                         a resumed task's pending
//                                                                               session first)
//   MADE      the pending session cannot be recorded                 MADE       send run (StopRun: the run
//                                                                               stops, the task stays open)
//   PENDING   the new PC echoes the check sent after it, or the      PENDING    front: roster Held(), its
//             stream begins: its answers are this run's from now               answers go to this run
//   PENDING   the check after it is answered (a new task only), an   CONFIRMED  send run / control channel
//             item status or a readable verdict comes                           (ConfirmSession): the
//                                                                               task's session in the store
//   CONFIRMED any of the above                                       CONFIRMED  (nothing changes)
//
// Until the new PC holds the session, the run before keeps the new PC's late answers (the roster's
// Answered()); the offer of an interrupted task the user answered stands until the run that takes it up
// has told its session (the front's OfferTakenUp()). The offer's life beside the session's, as the front
// holds it (CargolineClient::offer_; TaskOffer.h has every event):
//
//   offer     event                                                  next       raised by
//   NONE      the new PC names an unfinished task of this PC          ASKED      front (ClientReTransfer)
//   ASKED     the user answers: a yes goes to the current run if its ANSWERED   front (AnswerOffer)
//             preparation has not begun, else to the next run built
//   ANSWERED  the new PC names the task again                        ANSWERED   front: the user is not
//                                                                               asked again
//   ANSWERED  the run that took the answer up told its session       TAKEN_UP   send run (OfferTakenUp,
//             (MADE -> PENDING above)                                           as it moves to PENDING)
//   any       this PC tells the new PC that it leaves                (same)     front (NoteLeaving)
//
// Its life on the new PC (ReceiveMailbox, kept in the ledger, and the records of placed items,
// ReceivedItems):
//
//   state     event                                                  next       raised by
//   -         the old PC tells a task session                        OPEN       mailbox (TakeTaskSession):
//                                                                               first of the kept ones, open
//                                                                               for files and settings
//   OPEN      its stream ended whole; its settings' results went     OPEN       mailbox (NoteClosed): that
//             back or none come; the old PC took the applications'              part; the applications' part
//             results, none left to install                                     opens as the old PC names them
//   OPEN      no part of it is open any more, a later run of it      ENDED      mailbox (NoteClosed,
//             took a session of its own (what was open goes with               NoteContinued), or its old PC
//             it), or its old PC began a new migration                          (TakeReTransferInfo)
//   ENDED     the open and newer ended sessions fill the room        dropped    mailbox (TakeTaskSession)
//   any       a stream begins naming it (continued or current)       -          records of placed items:
//                                                                               named by its first session
//
// An OPEN session is never dropped, whatever the number of others.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace cargoline {

using TaskSession = std::array<unsigned char, 16>;

enum class SessionState : uint8_t { NONE, MADE, PENDING, CONFIRMED };

// All zeros: no session (a first run's task before the new PC held one, an empty registry value).
inline bool IsNoSession(const TaskSession& session) {
    return std::all_of(session.begin(), session.end(), [](unsigned char b) { return b == 0; });
}

inline TaskSession ToTaskSession(const unsigned char (&bytes)[16]) {
    TaskSession session;
    std::copy(std::begin(bytes), std::end(bytes), session.begin());
    return session;
}

// As the PCs write sessions in text: 32 lower-case hexadecimal digits.
inline std::string SessionHex(const TaskSession& session) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (unsigned char b : session) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

// The session whose 32 lower-case digits begin text; none when they are not all there.
inline std::optional<TaskSession> SessionFromHex(std::string_view text) {
    if (text.size() < 32)
        return std::nullopt;
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
    };
    TaskSession session{};
    for (size_t i = 0; i < session.size(); ++i) {
        const int high = digit(text[2 * i]), low = digit(text[2 * i + 1]);
        if (high < 0 || low < 0)
            return std::nullopt;
        session[i] = static_cast<unsigned char>(high << 4 | low);
    }
    return session;
}

} // namespace cargoline
