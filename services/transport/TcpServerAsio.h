// A listening TCP server over asio: accepts connections and hands each to its owner as a session.
#pragma once

#include <memory>
#include <string>

#include <asio.hpp>

#include "IServer.h"
#include "services_export.h"

class SERVICES_EXPORT TcpServerAsio : public IServer {
  public:
    // Binds address:port (dotted IPv4) and listens. Raises asio::system_error named "open",
    // "set_option", "bind" or "listen"; bind fails when the PC does not have the address.
    TcpServerAsio(const std::string& address, int port, IServerCallBack* callback);
    ~TcpServerAsio() override;

    bool Listen() override;
    void Run() override;
    void Stop() override;

  private:
    void HandleAccept(const std::error_code& error, asio::ip::tcp::socket socket);
    void ArmAccept();

    IServerCallBack* callback_;
    std::shared_ptr<asio::io_context> ioContext_; // shared with accepted sessions' sockets
    asio::ip::tcp::acceptor acceptor_;
    asio::steady_timer retryTimer_;
};
