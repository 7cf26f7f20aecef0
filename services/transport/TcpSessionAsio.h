// One TCP connection over asio: reads asynchronously into a fixed buffer and hands every read to its
// owner; sends synchronously. A session is always owned through a shared handle.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <vector>

#include <asio.hpp>

#include "ISession.h"
#include "platform/locking.h"
#include "services_export.h"

class SERVICES_EXPORT TcpSessionAsio : public ISession {
  public:
    static constexpr size_t READ_BUFFER_SIZE = 65536;
    // A peer gone without closing (out of range, lid closed) is noticed within about a minute: the
    // first keep-alive probe after 20 s of silence, then one every 4 s, ten in all.
    static constexpr uint32_t KEEPALIVE_IDLE_MS = 20000;
    static constexpr uint32_t KEEPALIVE_INTERVAL_MS = 4000;

    // A client session: its socket lives on the session's own I/O context and opens on Connect.
    explicit TcpSessionAsio(ISessionCallBack* callback);
    // An accepted session: takes over the socket, which stays on the server's I/O context (kept
    // alive here as long as the socket).
    TcpSessionAsio(asio::ip::tcp::socket socket, std::shared_ptr<asio::io_context> socketContext);
    ~TcpSessionAsio() override;

    bool Connect(std::string address, int32_t port) override;
    void DisConnect() override;
    void DisConnectAfterArrived() override;
    int Send(const char* data, int32_t length) override;
    int Recv(char* buffer, int32_t length) override;
    void Run() override;
    void Stop() override;
    void StartRead() override;
    void SetCallBack(ISessionCallBack* callback) override;
    std::string GetPeerAddress() override;

  private:
    void HandleRead(const std::error_code& error, size_t bytes);
    // Marks a blocking send or receive in progress on the socket, so DisConnect waits for it before
    // the socket is closed; false when the socket is not open.
    bool BeginIo();
    void EndIo();
    // Sets the socket non-blocking, so asio's blocking calls on it wait in poll, and turns on its
    // keep-alive probes.
    void MakeWaitsPoll() REQUIRES(socketMutex_);
    // Closes the socket, with socketMutex_ held by `lock`.
    void CloseLocked(locking::MutexLock& lock) REQUIRES(socketMutex_);
    // The socket for a send or a receive between BeginIo and EndIo, which runs without socketMutex_ so
    // that a close can shut it down: the close waits for it to end before the socket goes.
    asio::ip::tcp::socket& SocketInIo() NO_THREAD_SAFETY_ANALYSIS { return socket_; }

    std::atomic<ISessionCallBack*> callback_;
    std::array<char, READ_BUFFER_SIZE> readBuffer_{};
    std::shared_ptr<asio::io_context> ownContext_;
    std::shared_ptr<asio::io_context> socketContext_;

    locking::Mutex sendMutex_; // one frame at a time on the stream
    // Guards the socket object against close from another thread.
    locking::Mutex socketMutex_;
    asio::ip::tcp::socket socket_ GUARDED_BY(socketMutex_);
    std::condition_variable ioDone_;
    int ioInProgress_ GUARDED_BY(socketMutex_) = 0;
    // What DisConnectAfterArrived took from the socket; handed to the owner before the disconnect.
    std::vector<char> arrived_ GUARDED_BY(socketMutex_);
};
