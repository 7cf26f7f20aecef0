// The HTTPS test kit's servers, all on loopback: an HTTP(S) server scripted per path that records
// every request, and a CONNECT proxy that tunnels to loopback hosts and records its targets. Each
// runs its own threads until it is destroyed; destroying it ends stalled connections too.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "test_tls.h"

namespace platform::testing {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct ScriptedReply {
    int status = 200;
    HeaderList headers; // sent as given, in order
    std::string body;
    // Without a Content-Length the body ends with the connection.
    bool contentLength = true;
    // A Location header to this URL; the status stays as given (302 is the usual choice).
    std::string redirectTo;
    // Answer "Range: bytes=a-" and "bytes=a-b" with 206 and that part of the body.
    bool ranges = false;
    // Send this many bytes of the reply (status line and headers included), then hold the
    // connection open without a further byte until the server ends.
    std::optional<size_t> stallAfter;
    // Send this many bytes of the reply, then reset the connection.
    std::optional<size_t> resetAfter;
    // Send this many bytes of the reply, then close the connection in the orderly way (TLS close_notify
    // included), so that a body shorter than its Content-Length arrives as an early end.
    std::optional<size_t> closeAfter;

    static ScriptedReply Ok(std::string body, HeaderList headers = {}) {
        ScriptedReply r;
        r.body = std::move(body);
        r.headers = std::move(headers);
        return r;
    }
    static ScriptedReply WithStatus(int status, std::string body = {}) {
        ScriptedReply r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static ScriptedReply Redirect(std::string location, int status = 302) {
        ScriptedReply r;
        r.status = status;
        r.redirectTo = std::move(location);
        return r;
    }
};

struct RecordedRequest {
    std::string method;
    std::string target; // as on the request line
    std::string path;   // target without its query
    std::string query;  // the text after "?", without it
    HeaderList headers;
    std::string body;
    // The first header of this name (case-insensitive), or "".
    std::string Header(const std::string& name) const;
};

class TestHttpServer {
  public:
    // HTTPS with this identity, or plain HTTP without one.
    explicit TestHttpServer(std::optional<TlsIdentity> identity = TrustedIdentity());
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    uint16_t Port() const;
    // "https://host:port" (or http://) for a host name that reaches loopback.
    std::string Origin(const std::string& host = "localhost") const;

    // The reply for requests whose path (without query) is path; other paths get 404.
    void Script(const std::string& path, ScriptedReply reply);
    // A reply for the next request to path only; several queue up in order, and the standing script
    // (or 404) answers once they are used.
    void ScriptOnce(const std::string& path, ScriptedReply reply);
    std::vector<RecordedRequest> Requests() const;
    // Waits until count requests were received, at most timeout (real time); true when they were.
    bool WaitForRequests(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // The connections accepted: one for each attempt of a client, whether or not its request came (a
    // handshake a client gave up on counts, its request does not).
    size_t Connections() const;
    bool WaitForConnections(size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;
    // Waits until count stalled replies have sent their part and are being held.
    bool WaitForStalledReplies(size_t count,
                               std::chrono::milliseconds timeout = std::chrono::seconds(30)) const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

class TestConnectProxy {
  public:
    TestConnectProxy();
    ~TestConnectProxy();
    TestConnectProxy(const TestConnectProxy&) = delete;
    TestConnectProxy& operator=(const TestConnectProxy&) = delete;

    uint16_t Port() const;
    // The "host:port" targets of the CONNECT requests, in order of arrival.
    std::vector<std::string> Targets() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace platform::testing
