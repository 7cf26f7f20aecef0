// Owners for the TCP server and sessions in tests: they record what the network thread hands them
// and let the test wait for it.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "IServer.h"
#include "ISession.h"
#include "TlvProtocolParser.h"

namespace tcp_test {

// Generous: only a broken build waits this long; tests never rely on it for timing.
constexpr auto PATIENCE = std::chrono::seconds(60);

class Recorder : public ISessionCallBack {
  public:
    void OnDisConnect(std::shared_ptr<ISession> session) override {
        std::lock_guard<std::mutex> lock(mutex_);
        if (disconnects++ == 0)
            readsAtFirstDisconnect = reads;
        lastFailed = session;
        changed_.notify_all();
    }
    void HandleRead(const char* data, uint32_t length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        bytes.insert(bytes.end(), data, data + length);
        ++reads;
        if (!parser.Decode(data, length, &scratch))
            decodeFailures++;
        for (uint32_t i = 0; i < scratch.count; ++i)
            records.push_back({scratch.records[i].type,
                               std::vector<char>(scratch.records[i].data.get(),
                                                 scratch.records[i].data.get() + scratch.records[i].length)});
        if (onRecord)
            onRecord(*this);
        changed_.notify_all();
    }
    bool WaitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, PATIENCE, done);
    }
    template <class F> auto Locked(F f) {
        std::lock_guard<std::mutex> lock(mutex_);
        return f();
    }

    struct Record {
        uint16_t type;
        std::vector<char> data;
    };
    std::vector<char> bytes;
    std::vector<Record> records;
    int reads = 0;
    int disconnects = 0;
    int readsAtFirstDisconnect = -1;
    int decodeFailures = 0;
    std::shared_ptr<ISession> lastFailed;
    // Where onRecord may answer, and how many records it answered.
    std::shared_ptr<ISession> replyTo;
    size_t answered = 0;
    // Called on the network thread after each read, with the recorder locked.
    std::function<void(Recorder&)> onRecord;

  private:
    TlvProtocolParser parser;
    TlvRecordList scratch;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Keeps every accepted session and reads it into one recorder.
class Acceptor : public IServerCallBack {
  public:
    explicit Acceptor(Recorder* recorder, bool startRead = true)
        : recorder_(recorder), startRead_(startRead) {}
    void OnNewConnection(std::shared_ptr<ISession> session) override {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions_.push_back(session);
        if (recorder_)
            session->SetCallBack(recorder_);
        if (startRead_)
            session->StartRead();
        changed_.notify_all();
    }
    std::shared_ptr<ISession> WaitSession(size_t index = 0) {
        std::unique_lock<std::mutex> lock(mutex_);
        changed_.wait_for(lock, PATIENCE, [&] { return sessions_.size() > index; });
        return sessions_.size() > index ? sessions_[index] : nullptr;
    }
    size_t Count() {
        std::lock_guard<std::mutex> lock(mutex_);
        return sessions_.size();
    }
    void Clear() {
        std::lock_guard<std::mutex> lock(mutex_);
        sessions_.clear();
    }

  private:
    Recorder* recorder_;
    bool startRead_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::shared_ptr<ISession>> sessions_;
};

// Runs an I/O loop (a server's or a client session's) on a thread of its own until stopped.
template <class Runnable> class Running {
  public:
    explicit Running(Runnable& r) : r_(r), thread_([this] { r_.Run(); }) {}
    ~Running() {
        r_.Stop();
        thread_.join();
    }

  private:
    Runnable& r_;
    std::thread thread_;
};

} // namespace tcp_test
