// A TCP connection as the control channel sees it, and how it reports to its owner. A session
// delivers raw byte runs; it knows nothing of frames.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

class ISession;

class ISessionCallBack {
  public:
    // The session's read failed (the peer closed, the socket was closed, or an error); told once.
    virtual void OnDisConnect(std::shared_ptr<ISession> session) = 0;
    // The bytes of one read; valid only during the call.
    virtual void HandleRead(const char* data, uint32_t length) = 0;

  protected:
    ~ISessionCallBack() = default;
};

class ISession : public std::enable_shared_from_this<ISession> {
  public:
    virtual ~ISession() = default;
    virtual bool Connect(std::string address, int32_t port) = 0;
    virtual void DisConnect() = 0;
    // Closes the connection after handing the owner what already arrived from the peer and was not
    // read yet: a peer's last words before its link dropped are not lost to the close.
    virtual void DisConnectAfterArrived() { DisConnect(); }
    // 0 when the whole buffer was written, -1 otherwise.
    virtual int Send(const char* data, int32_t length) = 0;
    // 0 when at least one byte arrived, -1 otherwise.
    virtual int Recv(char* buffer, int32_t length) = 0;
    // Runs the session's own I/O loop on the calling thread until Stop.
    virtual void Run() = 0;
    virtual void Stop() = 0;
    // Arms one asynchronous read; each completed read arms the next.
    virtual void StartRead() = 0;
    // The owner sets the callback, and clears it before it lets go of a session that may still read.
    virtual void SetCallBack(ISessionCallBack* callback) = 0;
    // The peer's IPv4 address in dotted text as the PCs see it; empty when it is not known.
    virtual std::string GetPeerAddress() = 0;
};
