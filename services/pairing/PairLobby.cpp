#include "PairLobby.h"

#include <algorithm>
#include <string>

#include "MtpChannel.h"
#include "PairConversation.h"
#include "ProtocolHead.h"
#include "ServicesLog.h"
#include "platform/clock.h"
#include "synchapi.h"

using services_log::Log;

namespace {

// How often the lobby looks for a closed pairing and for new connections while nobody speaks.
constexpr uint64_t LOBBY_STEP_MS = 200;
// A step of the head or the version, once all of it is here, reads nothing that has not come: the
// bound only guards against a link that fails under it. A newer PC's answer to this PC's version is
// awaited as long, beside the other connections.
constexpr int LOBBY_STEP_TIME_OUT_MS = 10000;
// The head with its zero byte, and the version, as both ends send them.
constexpr int HEAD_LENGTH = static_cast<int>(std::char_traits<char>::length(ProtocolHead::PROTOCOL_HEAD)) + 1;
constexpr int VERSION_LENGTH = 4;

} // namespace

PairLobby::PairLobby(Tandem::IPairListener& listener, std::function<bool()> closed,
                     std::function<void()> onAgreed)
    : listener_(listener), closed_(std::move(closed)), onAgreed_(std::move(onAgreed)) {}

PairLobby::~PairLobby() {
    for (const Member& member : members_)
        closesocket(member.socket);
}

void PairLobby::AddAgreed(SOCKET socket) {
    if (socket != INVALID_SOCKET)
        Add(socket, Stage::Agreed);
}

void PairLobby::AddOpening(SOCKET socket) {
    if (socket != INVALID_SOCKET)
        Add(socket, Stage::Head);
}

void PairLobby::Add(SOCKET socket, Stage stage) {
    // Each side writes its head before it reads the other's: a PC that waits for this one's is not kept
    // waiting. A few bytes on a new connection, which its buffer takes at once.
    if (stage == Stage::Head && !SendStep(socket, stage)) {
        closesocket(socket);
        return;
    }
    members_.push_back({socket, stage, platform::clock::NowMs() + pair_conversation::PEER_SILENCE_MS});
}

bool PairLobby::SendStep(SOCKET socket, Stage stage) {
    MtpChannel channel;
    SOCKET adopted = socket;
    if (channel.Create(adopted) != 0)
        return false;
    ProtocolHead head;
    const int sent = stage == Stage::Head ? head.SendHead(&channel, ProtocolHead::PROTOCOL_HEAD, HEAD_LENGTH)
                                          : head.SendVersion(&channel);
    channel.Release();
    return sent == ProtocolHead::VERIFY_OK;
}

SOCKET PairLobby::Remove(size_t index) {
    SOCKET socket = members_[index].socket;
    members_.erase(members_.begin() + static_cast<std::ptrdiff_t>(index));
    return socket;
}

bool PairLobby::TakeWaiting(uint64_t boundMs) {
    if (!listener_.TakesWithABound()) {
        // One connection at a time, as the listener gives them.
        if (!members_.empty())
            return true;
        uint64_t next = INVALID_SOCKET;
        listener_.ResetPair(next);
        if (next == INVALID_SOCKET)
            return false;
        Add(static_cast<SOCKET>(next), Stage::Head);
        return true;
    }
    uint64_t next = INVALID_SOCKET;
    while (members_.size() < MOST && listener_.TakeConnection(next, boundMs)) {
        // The PC that connected last is the one the control channel lets on until a PC speaks, as a
        // listener taking one connection at a time names each.
        listener_.NamePeer(next);
        Add(static_cast<SOCKET>(next), Stage::Head);
        boundMs = 0;
    }
    return true;
}

PairLobby::Taken PairLobby::Next() {
    for (;;) {
        if (closed_())
            return {Pick::Closed};
        uint64_t now = platform::clock::NowMs();
        for (size_t i = 0; i < members_.size(); ++i) {
            if (members_[i].spoke || members_[i].deadline > now)
                continue;
            if (members_[i].stage == Stage::Answer) {
                // Not a PC this one can pair with in time: no PIN was tried on it.
                Log(LOG_LEVEL_ERROR, L"a newer version's answer did not come, connection let go",
                    L"PairLobby::Next");
                closesocket(Remove(i));
                --i;
                continue;
            }
            return {Pick::Silent, Remove(i)};
        }
        if (!TakeWaiting(members_.empty() ? LOBBY_STEP_MS : 0))
            return {Pick::Closed};
        if (members_.empty()) {
            // Nothing came within the step, or the listener could not wait for it.
            const uint64_t later = platform::clock::NowMs();
            if (later < now + LOBBY_STEP_MS)
                Sleep(static_cast<DWORD>(now + LOBBY_STEP_MS - later));
            continue;
        }
        now = platform::clock::NowMs();
        uint64_t wait = LOBBY_STEP_MS;
        fd_set readable;
        FD_ZERO(&readable);
        for (Member& member : members_) {
            if (!member.spoke)
                wait = std::min(wait, member.deadline > now ? member.deadline - now : 0);
            if (!member.partial)
                FD_SET(member.socket, &readable);
            member.partial = false;
        }
        if (readable.fd_count == 0) {
            Sleep(static_cast<DWORD>(wait));
            continue;
        }
        timeval bound{static_cast<long>(wait / 1000), static_cast<long>(wait % 1000) * 1000};
        if (select(0, &readable, nullptr, nullptr, &bound) <= 0)
            continue;
        // The members that speak, in the order they came; one handed out ends the look.
        std::vector<SOCKET> speaking;
        for (const Member& member : members_)
            if (FD_ISSET(member.socket, &readable))
                speaking.push_back(member.socket);
        for (SOCKET socket : speaking) {
            auto at = std::find_if(members_.begin(), members_.end(),
                                   [socket](const Member& member) { return member.socket == socket; });
            Taken taken;
            if (at != members_.end() && Heard(static_cast<size_t>(at - members_.begin()), taken)) {
                // The agreed ones that spoke too take their turns next, whatever their deadlines.
                for (Member& member : members_)
                    if (member.stage == Stage::Agreed && FD_ISSET(member.socket, &readable))
                        member.spoke = true;
                return taken;
            }
        }
    }
}

bool PairLobby::Heard(size_t index, Taken& taken) {
    Member& member = members_[index];
    if (member.stage == Stage::Agreed) {
        taken = {Pick::Spoke, Remove(index)};
        return true;
    }
    // The head, the version, or a newer PC's answer to this PC's version.
    const int want = member.stage == Stage::Head ? HEAD_LENGTH : VERSION_LENGTH;
    char peeked[HEAD_LENGTH] = {};
    const int waiting = recv(member.socket, peeked, want, MSG_PEEK);
    if (waiting <= 0) {
        // Gone before its head was agreed: nothing was tried on it.
        closesocket(Remove(index));
        return false;
    }
    if (member.stage == Stage::Head && peeked[0] != ProtocolHead::PROTOCOL_HEAD[0]) {
        // Not a head: a PC going on with an authentication it began on a connection that failed.
        taken = {Pick::Spoke, Remove(index)};
        return true;
    }
    if (waiting < want) {
        member.partial = true;
        return false;
    }
    // All of this step is here: it reads nothing that has not come, and keeps no other connection
    // waiting.
    MtpChannel channel;
    SOCKET socket = member.socket;
    channel.Create(socket);
    channel.SetSocketTimeOut(LOBBY_STEP_TIME_OUT_MS);
    ProtocolHead head;
    int32_t version = 0;
    // This side's part of the step went out when the step began.
    const int result = member.stage == Stage::Head
                           ? head.CheckHead(&channel, ProtocolHead::PROTOCOL_HEAD, HEAD_LENGTH)
                       : member.stage == Stage::Version ? head.CheckVersion(&channel, version)
                                                        : head.ReadVersionAnswer(&channel, version);
    const SOCKET kept = channel.Release();
    if (kept == INVALID_SOCKET) {
        // The channel read ahead and keeps the connection, which it closes.
        Remove(index);
        return false;
    }
    if (result == ProtocolHead::VERIFY_ANSWER_DUE) {
        // Its answer is read once it has come, beside the other connections, within a step's bound.
        member.stage = Stage::Answer;
        member.deadline = platform::clock::NowMs() + LOBBY_STEP_TIME_OUT_MS;
        return false;
    }
    if (result == ProtocolHead::VERIFY_OK) {
        if (member.stage == Stage::Head) {
            member.stage = Stage::Version;
            if (!SendStep(member.socket, Stage::Version)) {
                closesocket(Remove(index));
                return false;
            }
        } else {
            member.stage = Stage::Agreed;
            member.deadline = platform::clock::NowMs() + pair_conversation::PEER_SILENCE_MS;
            if (onAgreed_)
                onAgreed_();
        }
        return false;
    }
    closesocket(Remove(index));
    if (result == ProtocolHead::VERIFY_IO_FAILED)
        return false;
    Log(LOG_LEVEL_ERROR, L"a connection's head was refused: " + std::to_wstring(result), L"PairLobby::Heard");
    taken = {Pick::Refused, INVALID_SOCKET, result};
    return true;
}

void PairLobby::TellEach(const std::function<void(SOCKET, Stage)>& tell, bool agreedOnly) {
    std::vector<Member> members;
    if (agreedOnly) {
        auto agreed = std::stable_partition(members_.begin(), members_.end(), [](const Member& member) {
            return member.stage != Stage::Agreed;
        });
        members.assign(agreed, members_.end());
        members_.erase(agreed, members_.end());
    } else {
        members.swap(members_);
    }
    for (const Member& member : members)
        tell(member.socket, member.stage);
}
