// The raw message's protocol on each side, against scripted connections: what goes out, what is read,
// and the one new link each side has when its first step fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "FileStreamFormat.h"
#include "RawMessage.h"

using namespace cargoline;

namespace {

// A connection that gives the bytes it was loaded with and keeps what is written to it; a failing
// direction answers -1.
class ScriptedSession : public ISession {
  public:
    explicit ScriptedSession(std::string inbound = {}) : inbound_(std::move(inbound)) {}
    bool Connect(std::string, int) override { return true; }
    void DisConnect() override {}
    int SyncSend(const char* data, int len) override {
        if (failSend)
            return -1;
        outbound.append(data, static_cast<size_t>(len));
        return len;
    }
    int SyncRecv(char* data, int len) override {
        if (failRecv)
            return -1;
        const size_t n = std::min(static_cast<size_t>(len), inbound_.size() - read_);
        inbound_.copy(data, n, read_);
        read_ += n;
        return static_cast<int>(n);
    }
    void SetSocketOverTime(int) override {}
    void StartAsyncRead() override {}
    size_t Unread() const { return inbound_.size() - read_; }

    bool failSend = false;
    bool failRecv = false;
    std::string outbound;

  private:
    std::string inbound_;
    size_t read_ = 0;
};

std::string Head(uint64_t length) {
    std::vector<char> head;
    PutBigEndian(head, length, 4);
    head.insert(head.end(), 4, 0);
    return std::string(head.begin(), head.end());
}

// The connection the protocol sees now, and a reconnect that moves on to the next one.
struct Links {
    std::vector<std::shared_ptr<ScriptedSession>> sessions;
    size_t current = 0;
    int reconnects = 0;
    raw_message::SessionOf SessionOf() {
        return [this]() -> std::shared_ptr<ISession> {
            return current < sessions.size() ? sessions[current] : nullptr;
        };
    }
    bool Next() {
        ++reconnects;
        return ++current < sessions.size();
    }
};

} // namespace

TEST(RawMessage, TheOldPcTakesTheAnnouncedTextAfterItsFlag) {
    struct Case {
        const char* name;
        size_t size;
    };
    // One byte, a whole chunk, and a text that needs a second chunk.
    for (const Case& c :
         {Case{"one byte", 1}, Case{"one chunk", FILE_CHUNK_SIZE}, Case{"two chunks", FILE_CHUNK_SIZE + 7}}) {
        SCOPED_TRACE(c.name);
        std::string text(c.size, 't');
        text.front() = 'A';
        text.back() = 'Z';
        Links links;
        links.sessions.push_back(std::make_shared<ScriptedSession>(Head(text.size()) + text));
        EXPECT_EQ(raw_message::Receive(links.SessionOf(), [&] { return links.Next(); }), text);
        EXPECT_EQ(links.sessions[0]->outbound, "1");
        EXPECT_EQ(links.reconnects, 0);
    }
}

TEST(RawMessage, TheOldPcRefusesALengthAboveTheLimitBeforeReadingIt) {
    for (uint64_t length : {raw_message::MAX_BYTES + 1, uint64_t{0xFFFFFFFF}}) {
        Links links;
        links.sessions.push_back(std::make_shared<ScriptedSession>(Head(length) + std::string(64, 'x')));
        EXPECT_EQ(raw_message::Receive(links.SessionOf(), [&] { return links.Next(); }), "");
        EXPECT_EQ(links.sessions[0]->Unread(), 64u) << length;
    }
    // The limit itself is taken.
    std::string text(raw_message::MAX_BYTES, 'm');
    Links links;
    links.sessions.push_back(std::make_shared<ScriptedSession>(Head(text.size()) + text));
    EXPECT_EQ(raw_message::Receive(links.SessionOf(), [&] { return links.Next(); }).size(), text.size());
}

TEST(RawMessage, TheOldPcHasTheLinkAgainOnceWhenItsFirstStepFails) {
    const std::string text = "settings ready";
    {
        // The flag does not go: it goes on the new link, and the text is read from there.
        Links links;
        links.sessions.push_back(std::make_shared<ScriptedSession>(Head(text.size())));
        links.sessions[0]->failSend = true;
        links.sessions.push_back(std::make_shared<ScriptedSession>(text));
        EXPECT_EQ(raw_message::Receive(links.SessionOf(), [&] { return links.Next(); }), text);
        EXPECT_EQ(links.sessions[1]->outbound, "1");
        EXPECT_EQ(links.reconnects, 1);
    }
    {
        // The length does not come: it is read again on the new link.
        Links links;
        links.sessions.push_back(std::make_shared<ScriptedSession>());
        links.sessions[0]->failRecv = true;
        links.sessions.push_back(std::make_shared<ScriptedSession>(Head(text.size()) + text));
        EXPECT_EQ(raw_message::Receive(links.SessionOf(), [&] { return links.Next(); }), text);
        // No flag on the new link: the new PC, having accepted again for its length, sends the text
        // right after it.
        EXPECT_EQ(links.sessions[1]->outbound, "");
        EXPECT_EQ(links.reconnects, 1);
    }
    {
        // No new link: nothing, and no second try.
        Links links;
        links.sessions.push_back(std::make_shared<ScriptedSession>());
        links.sessions[0]->failRecv = true;
        EXPECT_EQ(raw_message::Receive(links.SessionOf(), [&] { return links.Next(); }), "");
        EXPECT_EQ(links.reconnects, 1);
    }
}

TEST(RawMessage, TheNewPcAnnouncesTheLengthWaitsForTheFlagAndSendsTheText) {
    const std::string text(FILE_CHUNK_SIZE + 3, 'n');
    Links links;
    links.sessions.push_back(std::make_shared<ScriptedSession>("1"));
    raw_message::Send(
        links.SessionOf(), [&] { links.Next(); }, text);
    EXPECT_EQ(links.sessions[0]->outbound, Head(text.size()) + text);
    EXPECT_EQ(links.sessions[0]->Unread(), 0u);
    EXPECT_EQ(links.reconnects, 0);

    // An empty message sends nothing.
    Links quiet;
    quiet.sessions.push_back(std::make_shared<ScriptedSession>("1"));
    raw_message::Send(
        quiet.SessionOf(), [&] { quiet.Next(); }, "");
    EXPECT_EQ(quiet.sessions[0]->outbound, "");
    EXPECT_EQ(quiet.sessions[0]->Unread(), 1u);
}

TEST(RawMessage, TheNewPcAcceptsAgainOnceWhenItsFirstStepFails) {
    const std::string text = "restore";
    {
        // The flag does not come: the text goes on the connection accepted after it.
        Links links;
        links.sessions.push_back(std::make_shared<ScriptedSession>());
        links.sessions.push_back(std::make_shared<ScriptedSession>("1"));
        raw_message::Send(
            links.SessionOf(), [&] { links.Next(); }, text);
        EXPECT_EQ(links.sessions[0]->outbound, Head(text.size()));
        EXPECT_EQ(links.sessions[1]->outbound, text);
        EXPECT_EQ(links.reconnects, 1);
    }
    {
        // The length does not go: it goes again, with the text, on the new connection.
        Links links;
        links.sessions.push_back(std::make_shared<ScriptedSession>());
        links.sessions[0]->failSend = true;
        links.sessions.push_back(std::make_shared<ScriptedSession>());
        raw_message::Send(
            links.SessionOf(), [&] { links.Next(); }, text);
        EXPECT_EQ(links.sessions[1]->outbound, Head(text.size()) + text);
        EXPECT_EQ(links.reconnects, 1);
    }
}

TEST(RawMessage, BothSidesMeetOverOneConnection) {
    const std::string text = "{\"restore\":1}";
    auto toOld = std::make_shared<ScriptedSession>("1");
    raw_message::Send([&] { return std::static_pointer_cast<ISession>(toOld); }, [] {}, text);
    Links old;
    old.sessions.push_back(std::make_shared<ScriptedSession>(toOld->outbound));
    EXPECT_EQ(raw_message::Receive(old.SessionOf(), [&] { return old.Next(); }), text);
}
