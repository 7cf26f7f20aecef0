// A listening TCP server as the control channel sees it, and how it hands over new connections.
#pragma once

#include <memory>

#include "ISession.h"

class IServerCallBack {
  public:
    // A connection was accepted; the owner keeps the session alive by keeping the handle.
    virtual void OnNewConnection(std::shared_ptr<ISession> session) = 0;

  protected:
    ~IServerCallBack() = default;
};

class IServer {
  public:
    virtual ~IServer() = default;
    // Starts accepting.
    virtual bool Listen() = 0;
    // Runs the server's I/O loop (accepts and the reads of accepted sessions) until Stop.
    virtual void Run() = 0;
    virtual void Stop() = 0;
};
