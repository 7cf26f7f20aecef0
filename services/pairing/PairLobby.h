// PairLobby: the connections the new PC holds while it waits for a PIN. Each agrees the protocol head
// as soon as its PC sends it (a step reads only what has come, so no connection's opening holds the
// others), and the PIN checks go to the connections that speak after that, in the order they came, so
// a station's silent connections keep the old PC waiting behind no more than the one that frees its
// place in the lobby. A connection that says nothing for as long as a peer may be silent is given back,
// to be counted as a failed attempt; one that has spoken waits for its turn however long that takes.
// A PC of a newer version whose answer to this one does not come within a step's bound is let go.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include <winsock2.h>

#include "IPairListener.h"

class PairLobby {
  public:
    // The connections held at once; more wait in the listener's queue.
    static constexpr size_t MOST = 4;

    // How far a held connection's opening went.
    enum class Stage {
        Head,
        Version,
        Answer, // the PC announced a newer version: its answer to this PC's is awaited
        Agreed,
    };
    enum class Pick {
        Spoke,   // the PC sent what follows the head (its PIN message, or its connection ended)
        Silent,  // nothing came within the bound: a failed attempt
        Refused, // the PC's head or version was not this PC's (headResult says how); it is closed
        Closed,  // the pairing was closed: no connection comes any more
    };
    struct Taken {
        Pick pick = Pick::Closed;
        SOCKET socket = INVALID_SOCKET; // the caller's to talk on and close (Spoke, Silent)
        int headResult = 0;
    };

    // onAgreed runs for each head agreed in the lobby; closed says whether the pairing was closed.
    PairLobby(Tandem::IPairListener& listener, std::function<bool()> closed, std::function<void()> onAgreed);
    ~PairLobby();
    PairLobby(const PairLobby&) = delete;
    PairLobby& operator=(const PairLobby&) = delete;

    // A connection whose head is agreed already.
    void AddAgreed(SOCKET socket);
    // A connection whose PC has not sent its head yet.
    void AddOpening(SOCKET socket);
    // Waits for the next connection to check or to count, taking new connections meanwhile.
    Taken Next();
    // Gives every held connection to tell (with how far its opening went: this PC's part of that step
    // has been sent, the peer's not read) and empties the lobby; tell closes it. With agreedOnly, only
    // the connections whose head is agreed go, and the others stay.
    void TellEach(const std::function<void(SOCKET, Stage)>& tell, bool agreedOnly = false);

  private:
    struct Member {
        SOCKET socket;
        Stage stage;
        uint64_t deadline; // on the clock: silent until then, the connection is given back
        // Part of a head or version came: looked at again after the next wait, not woken for.
        bool partial = false;
        // An agreed connection whose PC has spoken: it waits for its turn, not against the deadline.
        bool spoke = false;
    };
    void Add(SOCKET socket, Stage stage);
    // Writes this PC's part of a step (the head, or the version) as the step begins; false when the
    // connection failed.
    static bool SendStep(SOCKET socket, Stage stage);
    // Takes the connections waiting in the listener's queue while there is room; waits for one at
    // most boundMs when the lobby is empty.
    bool TakeWaiting(uint64_t boundMs);
    // A member that has something to read: its head agreed here, or what follows it handed out. False
    // when the member stays.
    bool Heard(size_t index, Taken& taken);
    SOCKET Remove(size_t index);

    Tandem::IPairListener& listener_;
    std::function<bool()> closed_;
    std::function<void()> onAgreed_;
    std::vector<Member> members_;
};
