// A third machine in range of the new PC's first network, as a test drives it from its own process:
// it joins the network with the password anyone can work out from its name, connects to the pairing
// port and then answers the protocol head, closes at once, or does nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace stranger {

enum class Conduct {
    EchoHeadThenSilent, // answers the head with the bytes the new PC sent, then says nothing
    LeaveAtOnce,        // closes the connection as soon as it is made
};

// Becomes the machine at machine on the air at air, joins network and connects to the pairing port,
// for limitMs of real time at most; then behaves as told. The address it got on the network, or
// empty when it could not join or connect.
std::string Approach(const std::string& machine, const std::string& air, const std::string& network,
                     Conduct conduct, int limitMs = 60000);
// Closes what Approach left open.
void Leave();

// Becomes the machine at machine on the air at air and joins network (for limitMs of real time at
// most); false when it could not.
bool Join(const std::string& machine, const std::string& air, const std::string& network,
          int limitMs = 60000);

// A guesser, once joined: for forMs of real time it makes real PIN attempts with wrong PINs as fast as
// it can, each one the old PC's own run of the PIN authentication, again on the same connection while
// the new PC answers there, on a new one whenever it is dropped. The real time of each attempt the new
// PC answered (the new PC's share came back and the guess could be checked against it), counted in
// milliseconds from the start; empty when it paired, which a guess must never do (paired is set). It
// ends early once the new PC has answered `most` of them.
std::vector<uint64_t> GuessPins(int forMs, bool& paired, size_t most = SIZE_MAX);

// A station, once joined, that connects, answers the head and then sends a malformed authentication
// message every two seconds, up to `most` of them: how many it sent before the new PC closed the
// connection (`most` when it never did).
int SendMalformed(int most);

// A station, once joined, that opens connections to the pairing port one after another, agrees the
// head on each and then says nothing until the new PC drops it (for limitMs of real time at most in
// all): how many of the `connections` the new PC dropped.
// Ends early once enough() holds (looked at before each connection).
int HoldSilently(int connections, int limitMs = 300000, const std::function<bool()>& enough = {});

// How a kept connection opens: with the head and version, unasked, as a PC opens; or with nothing at
// all, not even an answer to the new PC's head; or as a PC the new PC cannot pair with: the head and an
// older version (79), or a head of the right length with its last letter wrong; or as a PC of a newer
// version (81) that never answers the new PC's lower one.
enum class Opening { HeadThenSilent, Silent, OlderVersion, WrongHead, NewerVersionThenSilent };
// A station, once joined, that opens `connections` connections to the pairing port at once, each
// opening as told and then saying nothing until the new PC lets it go (or Leave()); with renew, each
// one the new PC lets go is opened again at once, until Leave(). Returns once all of them are
// connected (within limitMs of real time), which the new PC need not have taken yet; false when they
// could not all connect.
bool KeepSilentConnections(int connections, int limitMs = 60000, Opening opening = Opening::HeadThenSilent,
                           bool renew = false);

// A station, once joined, that connects, agrees the head and then sends the first byte of its PIN
// message and nothing more, holding that connection until Leave(): an attempt the new PC has begun and
// cannot finish. False when it could not connect or agree the head.
bool BeginAnAttemptAndHold(int limitMs = 60000);

// A network that answers as a new PC would, from this process as the machine at machine on the air at
// air: it hosts network (with the password its name gives) and, on the pairing port, agrees the head
// of each connection and checks its PIN against one of its own. It answers the first wrong PIN with a
// pause of pauseMs, and the next one with the end of its pairing. False when it could not host or
// listen.
bool AnswerAsANewPc(const std::string& machine, const std::string& air, const std::string& network,
                    uint64_t pauseMs);
// The PIN attempts it has answered.
int AttemptsAnswered();
// Stops answering and takes the network down.
void StopAnswering();

} // namespace stranger
