// The file channel's transport: blocking sessions and a server on asio. The services library has
// classes of the same names for the control channel; these live in their own namespace so that a
// process that loads both binds each caller to its own library's class.
#pragma once

#include <asio.hpp>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "Cargoline_export.h"
#include "platform/locking.h"

namespace cargoline {

class ISession;

class ISessionCallBack {
  public:
    virtual void OnDisConnect(std::shared_ptr<ISession> session) = 0;
    virtual void HandleRead(const char* data) = 0;

  protected:
    ~ISessionCallBack() = default;
};

class ISession : public std::enable_shared_from_this<ISession> {
  public:
    virtual ~ISession() = default;
    virtual bool Connect(std::string ip, int port) = 0;
    virtual void DisConnect() = 0;
    virtual int SyncSend(const char* data, int len) = 0;
    virtual int SyncRecv(char* data, int len) = 0;
    virtual void SetSocketOverTime(int milliseconds) = 0;
    virtual void StartAsyncRead() = 0;
};

class IServerCallBack {
  public:
    virtual void OnNewConnection(std::shared_ptr<ISession> session) = 0;

  protected:
    ~IServerCallBack() = default;
};

class IServer {
  public:
    virtual ~IServer() = default;
    virtual bool Listen(std::string ip, int port) = 0;
    virtual bool SyncAccept() = 0;
    virtual void AsyncAccept() = 0;
    virtual void Run() = 0;
    virtual void Stop() = 0;
};

class CARGOLINE_EXPORT TcpSessionAsio : public ISession {
  public:
    static constexpr int DEFAULT_OVER_TIME_MS = 10000;
    // A peer gone without closing (out of range, lid closed) is noticed within about a minute: the
    // first keep-alive probe after 20 s of silence, then one every 4 s, ten in all.
    static constexpr uint32_t KEEPALIVE_IDLE_MS = 20000;
    static constexpr uint32_t KEEPALIVE_INTERVAL_MS = 4000;
    static constexpr size_t READ_AHEAD_BYTES = 64 * 1024;

    explicit TcpSessionAsio(ISessionCallBack* callback);
    explicit TcpSessionAsio(asio::ip::tcp::socket socket);
    ~TcpSessionAsio() override;

    bool Connect(std::string ip, int port) override;
    // Wakes a send or receive blocked on the socket on another thread, then closes it.
    void DisConnect() override;
    int SyncSend(const char* data, int len) override;
    int SyncRecv(char* data, int len) override;
    void SetSocketOverTime(int milliseconds) override;
    void StartAsyncRead() override;
    void SetCallBack(ISessionCallBack* callback) { callback_.store(callback); }
    // Whether the peer closed the connection or it broke, seen without waiting and without taking a
    // byte of the stream; false while it is open or when this side closed it.
    bool PeerClosed();
    // Whether the socket is open on this side (a failed connect or DisConnect closed it).
    bool IsOpen();
    // While on, small writes wait to fill a segment; turning it off sends what is held at once.
    void SetCork(bool on);

  private:
    void HandleRead(const std::error_code& error, size_t bytes);
    bool BeginIo();
    void EndIo();
    // No delay for small writes (a header must not wait for the peer's delayed acknowledgement of
    // the previous one), keep-alive probes, and the non-blocking mode that reads and writes tried at
    // once need.
    void Prepare();
    // Starts one operation on the socket and runs the session's context until it completes, or until
    // the socket's time-out has passed on the platform's clock (the operation is then cancelled and
    // the result is asio::error::timed_out). A shutdown from DisConnect completes it at once.
    template <class Start> std::error_code Await(Start start, size_t& bytes);
    // Runs io (a read or write of the socket, which Prepare made non-blocking) at once: false when it
    // would have to wait, and Await is needed; otherwise true, with its bytes and its error in failure.
    template <class Io> bool TryDirect(Io io, size_t& bytes, std::error_code& failure);

    std::atomic<ISessionCallBack*> callback_;
    char readBuffer_[1024] = {};
    asio::io_context ioContext_;
    asio::ip::tcp::socket socket_;
    // The context never runs out of work between two operations.
    asio::executor_work_guard<asio::io_context::executor_type> work_;
    // Send and receive time-out in milliseconds of the platform's clock; 0 waits without a limit.
    std::atomic<int> overTimeMs_{0};
    locking::Mutex socketMutex_;
    std::condition_variable ioDone_;
    int ioInProgress_ GUARDED_BY(socketMutex_) = 0;
    // What a receive took from the socket beyond what its caller asked: the next receive's start.
    locking::Mutex readMutex_;
    std::unique_ptr<char[]> ahead_ GUARDED_BY(readMutex_);
    size_t aheadBegin_ GUARDED_BY(readMutex_) = 0;
    size_t aheadEnd_ GUARDED_BY(readMutex_) = 0;
};

class CARGOLINE_EXPORT TcpServerAsio : public IServer {
  public:
    static constexpr int BIND_TRIES = 3;
    static constexpr int BIND_RETRY_MS = 200;

    explicit TcpServerAsio(IServerCallBack* callback);
    ~TcpServerAsio() override;

    bool Listen(std::string ip, int port) override;
    bool SyncAccept() override;
    // As SyncAccept, ended by its own abort test in place of the server's: an accept that waits on for
    // what the server's others give up on. Several accepts may wait at once; an abort ends its own only.
    bool SyncAccept(const std::function<bool()>& abort);
    void AsyncAccept() override;
    void Run() override;
    void Stop() override;
    // A blocking accept ends with false once this returns true (a cancel of the owner's transfer).
    void SetAcceptAbort(std::function<bool()> abort);
    // The port the acceptor listens on (0 when it does not).
    int ListenPort();

  private:
    void HandleAccept(const std::error_code& error, asio::ip::tcp::socket socket);
    void LoggerErrorMsg(const std::wstring& step, const std::error_code& error);

    IServerCallBack* callback_;
    asio::io_context ioContext_;
    asio::ip::tcp::acceptor acceptor_;
    locking::Mutex acceptorMutex_;
    std::function<bool()> abort_ GUARDED_BY(acceptorMutex_);
    std::string listenIp_ GUARDED_BY(acceptorMutex_);
    int listenPort_ GUARDED_BY(acceptorMutex_) = 0;
};

} // namespace cargoline
