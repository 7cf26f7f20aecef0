// Loopback HTTP(S) servers and a CONNECT proxy standing in for the maker's web services. State: each server's
// scripts, recorded requests and open connections.
#include "https_test_server.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <list>
#include <map>
#include <thread>

#include <asio.hpp>
#include <asio/ssl.hpp>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/locking.h"

namespace platform::testing {
namespace {

using asio::ip::tcp;

bool EqualsNoCaseAscii(const std::string& a, const std::string& b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

std::string Trim(const std::string& s) {
    size_t b = s.find_first_not_of(" \t");
    size_t e = s.find_last_not_of(" \t\r");
    return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The kit's sockets are close-on-exec from their making, so that a program a test starts meanwhile
// holds none of them (asio opens and accepts without the mark).
int OpenCloseOnExec() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw asio::system_error(asio::error_code(errno, asio::system_category()), "socket");
    return fd;
}

// Accepts on 127.0.0.1 and runs each connection on a thread of its own. Stopping shuts every socket
// down, which wakes the threads blocked on them, and wakes stalled connections.
class Listener {
  public:
    using Handler = std::function<void(tcp::socket&)>;

    explicit Listener(Handler handler) : handler_(std::move(handler)), acceptor_(io_) {
        const tcp::endpoint loopback(asio::ip::address_v4::loopback(), 0);
        acceptor_.assign(loopback.protocol(), OpenCloseOnExec());
        acceptor_.set_option(tcp::acceptor::reuse_address(true));
        acceptor_.bind(loopback);
        acceptor_.listen();
        acceptThread_ = std::thread([this] { AcceptLoop(); });
    }

    ~Listener() { Stop(); }

    uint16_t Port() const { return acceptor_.local_endpoint().port(); }

    // Waits until count connections were accepted, at most timeout (real time); true when they were.
    bool WaitForAccepted(size_t count, std::chrono::milliseconds timeout) {
        locking::MutexLock lock(mutex_);
        return lock.WaitForWallClock(acceptedCv_, timeout,
                                     [&]() REQUIRES(mutex_) { return accepted_ >= count; });
    }

    size_t Accepted() const {
        locking::MutexLock lock(mutex_);
        return accepted_;
    }

    // Blocks the calling connection until the listener stops.
    void HoldUntilStopped() {
        locking::MutexLock lock(mutex_);
        lock.Wait(stopCv_, [this]() REQUIRES(mutex_) { return stopping_; });
    }

    // Closes a connection's socket under the lock that Stop shuts the sockets down under, so that Stop
    // never shuts down a descriptor number already given to another file; with reset, the peer sees
    // the connection reset rather than ended.
    void Close(tcp::socket& socket, bool reset = false) {
        locking::MutexLock lock(mutex_);
        asio::error_code ignored;
        if (reset)
            socket.set_option(asio::socket_base::linger(true, 0), ignored);
        socket.close(ignored);
    }

    bool Stopping() const {
        locking::MutexLock lock(mutex_);
        return stopping_;
    }

    void Stop() {
        {
            locking::MutexLock lock(mutex_);
            if (stopping_)
                return;
            stopping_ = true;
            ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
            for (auto& c : connections_)
                ::shutdown(c.socket.native_handle(), SHUT_RDWR);
        }
        stopCv_.notify_all();
        if (acceptThread_.joinable())
            acceptThread_.join();
        std::list<Connection> done;
        {
            locking::MutexLock lock(mutex_);
            done.swap(connections_);
        }
        for (auto& c : done)
            if (c.thread.joinable())
                c.thread.join();
    }

  private:
    struct Connection {
        explicit Connection(asio::io_context& io) : socket(io) {}
        tcp::socket socket;
        std::thread thread;
    };

    void AcceptLoop() {
        for (;;) {
            locking::MutexLock lock(mutex_);
            if (stopping_)
                return;
            connections_.emplace_back(io_);
            Connection& c = connections_.back();
            lock.Unlock();
            asio::error_code ec;
            const int accepted = ::accept4(acceptor_.native_handle(), nullptr, nullptr, SOCK_CLOEXEC);
            if (accepted < 0)
                ec = asio::error_code(errno, asio::system_category());
            else
                c.socket.assign(tcp::v4(), accepted, ec);
            lock.Lock();
            if (ec || stopping_) {
                connections_.pop_back();
                if (stopping_)
                    return;
                continue;
            }
            ++accepted_;
            acceptedCv_.notify_all();
            c.thread = std::thread([this, &c] {
                try {
                    handler_(c.socket);
                } catch (const std::exception&) {
                }
                Close(c.socket);
            });
        }
    }

    Handler handler_;
    asio::io_context io_;
    tcp::acceptor acceptor_;
    mutable locking::Mutex mutex_;
    std::condition_variable stopCv_;
    std::condition_variable acceptedCv_;
    size_t accepted_ GUARDED_BY(mutex_) = 0;
    bool stopping_ GUARDED_BY(mutex_) = false;
    std::list<Connection> connections_ GUARDED_BY(mutex_);
    std::thread acceptThread_;
};

// One connection's byte stream, with or without TLS.
struct Stream {
    std::function<size_t(char*, size_t, asio::error_code&)> readSome;
    std::function<void(const char*, size_t, asio::error_code&)> write;
};

// Reads a request head; the bytes read past it stay in rest.
bool ReadHead(Stream& s, std::string& head, std::string& rest) {
    std::string data;
    char buf[4096];
    for (;;) {
        size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = data.substr(0, end + 2);
            rest = data.substr(end + 4);
            return true;
        }
        if (data.size() > 1 << 20)
            return false;
        asio::error_code ec;
        size_t n = s.readSome(buf, sizeof(buf), ec);
        if (ec || n == 0)
            return false;
        data.append(buf, n);
    }
}

bool ParseHead(const std::string& head, RecordedRequest& req) {
    size_t lineEnd = head.find("\r\n");
    std::string line = head.substr(0, lineEnd);
    size_t sp1 = line.find(' ');
    size_t sp2 = line.rfind(' ');
    if (sp1 == std::string::npos || sp2 == sp1)
        return false;
    req.method = line.substr(0, sp1);
    req.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    size_t q = req.target.find('?');
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? std::string() : req.target.substr(q + 1);
    size_t pos = lineEnd + 2;
    while (pos < head.size()) {
        size_t e = head.find("\r\n", pos);
        std::string h = head.substr(pos, e - pos);
        size_t colon = h.find(':');
        if (colon != std::string::npos)
            req.headers.emplace_back(h.substr(0, colon), Trim(h.substr(colon + 1)));
        pos = e + 2;
    }
    return true;
}

std::string Reason(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 307:
        return "Temporary Redirect";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 416:
        return "Range Not Satisfiable";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// The reply's bytes for a request, honouring a Range request when the script allows it.
std::string ComposeReply(const ScriptedReply& r, const RecordedRequest& req) {
    int status = r.status;
    std::string body = r.body;
    HeaderList headers = r.headers;
    std::string range = req.Header("Range");
    if (r.ranges) {
        headers.emplace_back("Accept-Ranges", "bytes");
        if (range.rfind("bytes=", 0) == 0 && status == 200) {
            std::string bounds = range.substr(6);
            size_t dash = bounds.find('-');
            size_t total = body.size();
            size_t from = std::stoull(bounds.substr(0, dash));
            size_t to = dash + 1 < bounds.size() ? std::stoull(bounds.substr(dash + 1)) : total - 1;
            if (from >= total) {
                status = 416;
                headers.emplace_back("Content-Range", "bytes */" + std::to_string(total));
                body.clear();
            } else {
                to = std::min(to, total - 1);
                status = 206;
                headers.emplace_back("Content-Range", "bytes " + std::to_string(from) + "-" +
                                                          std::to_string(to) + "/" + std::to_string(total));
                body = body.substr(from, to - from + 1);
            }
        }
    }
    std::string out = "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) + "\r\n";
    for (const auto& [name, value] : headers)
        out += name + ": " + value + "\r\n";
    if (!r.redirectTo.empty())
        out += "Location: " + r.redirectTo + "\r\n";
    if (r.contentLength)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    out += "Connection: close\r\n\r\n";
    out += body;
    return out;
}

} // namespace

std::string RecordedRequest::Header(const std::string& name) const {
    for (const auto& [n, v] : headers)
        if (EqualsNoCaseAscii(n, name))
            return v;
    return {};
}

struct TestHttpServer::Impl {
    std::optional<asio::ssl::context> tls;
    mutable locking::Mutex mutex;
    mutable std::condition_variable arrived;
    std::map<std::string, ScriptedReply> scripts GUARDED_BY(mutex);
    std::map<std::string, std::deque<ScriptedReply>> once GUARDED_BY(mutex);
    std::vector<RecordedRequest> requests GUARDED_BY(mutex);
    size_t stalled GUARDED_BY(mutex) = 0;
    std::unique_ptr<Listener> listener;

    void Serve(tcp::socket& socket) {
        std::optional<asio::ssl::stream<tcp::socket&>> ssl;
        Stream s;
        if (tls) {
            ssl.emplace(socket, *tls);
            asio::error_code ec;
            ssl->handshake(asio::ssl::stream_base::server, ec);
            if (ec)
                return; // the client refused the certificate, or went away
            s.readSome = [&](char* b, size_t n, asio::error_code& e) {
                return ssl->read_some(asio::buffer(b, n), e);
            };
            s.write = [&](const char* b, size_t n, asio::error_code& e) {
                asio::write(*ssl, asio::buffer(b, n), e);
            };
        } else {
            s.readSome = [&](char* b, size_t n, asio::error_code& e) {
                return socket.read_some(asio::buffer(b, n), e);
            };
            s.write = [&](const char* b, size_t n, asio::error_code& e) {
                asio::write(socket, asio::buffer(b, n), e);
            };
        }
        std::string head, body;
        RecordedRequest req;
        if (!ReadHead(s, head, body) || !ParseHead(head, req))
            return;
        std::string length = req.Header("Content-Length");
        size_t want = length.empty() ? 0 : std::stoull(length);
        char buf[4096];
        while (body.size() < want) {
            asio::error_code ec;
            size_t n = s.readSome(buf, sizeof(buf), ec);
            if (ec || n == 0)
                return;
            body.append(buf, n);
        }
        req.body = body.substr(0, want);
        ScriptedReply reply;
        reply.status = 404;
        {
            locking::MutexLock lock(mutex);
            auto queued = once.find(req.path);
            auto it = scripts.find(req.path);
            if (queued != once.end() && !queued->second.empty()) {
                reply = std::move(queued->second.front());
                queued->second.pop_front();
            } else if (it != scripts.end()) {
                reply = it->second;
            }
            requests.push_back(req);
        }
        arrived.notify_all();
        std::string out = ComposeReply(reply, req);
        asio::error_code ec;
        if (reply.stallAfter) {
            s.write(out.data(), std::min(*reply.stallAfter, out.size()), ec);
            {
                locking::MutexLock lock(mutex);
                ++stalled;
            }
            arrived.notify_all();
            listener->HoldUntilStopped();
            return;
        }
        if (reply.closeAfter) {
            s.write(out.data(), std::min(*reply.closeAfter, out.size()), ec);
            if (ssl)
                ssl->shutdown(ec);
            socket.shutdown(tcp::socket::shutdown_both, ec);
            return;
        }
        if (reply.resetAfter) {
            s.write(out.data(), std::min(*reply.resetAfter, out.size()), ec);
            listener->Close(socket, true);
            return;
        }
        s.write(out.data(), out.size(), ec);
        if (ssl) {
            // The close_notify marks the end of a body without Content-Length; OpenSSL 3 clients
            // take an end without it as a truncation.
            ssl->shutdown(ec);
        } else {
            socket.shutdown(tcp::socket::shutdown_send, ec);
            while (!ec)
                socket.read_some(asio::buffer(buf), ec);
        }
    }
};

TestHttpServer::TestHttpServer(std::optional<TlsIdentity> identity) : impl_(std::make_unique<Impl>()) {
    if (identity) {
        impl_->tls.emplace(asio::ssl::context::tls_server);
        impl_->tls->use_certificate_chain(asio::buffer(identity->certPem));
        impl_->tls->use_private_key(asio::buffer(identity->keyPem), asio::ssl::context::pem);
    }
    impl_->listener = std::make_unique<Listener>([this](tcp::socket& s) { impl_->Serve(s); });
}

TestHttpServer::~TestHttpServer() {
    impl_->listener->Stop();
}

uint16_t TestHttpServer::Port() const {
    return impl_->listener->Port();
}

std::string TestHttpServer::Origin(const std::string& host) const {
    return std::string(impl_->tls ? "https://" : "http://") + host + ":" + std::to_string(Port());
}

void TestHttpServer::Script(const std::string& path, ScriptedReply reply) {
    locking::MutexLock lock(impl_->mutex);
    impl_->scripts[path] = std::move(reply);
}

void TestHttpServer::ScriptOnce(const std::string& path, ScriptedReply reply) {
    locking::MutexLock lock(impl_->mutex);
    impl_->once[path].push_back(std::move(reply));
}

std::vector<RecordedRequest> TestHttpServer::Requests() const {
    locking::MutexLock lock(impl_->mutex);
    return impl_->requests;
}

bool TestHttpServer::WaitForRequests(size_t count, std::chrono::milliseconds timeout) const {
    locking::MutexLock lock(impl_->mutex);
    return lock.WaitForWallClock(impl_->arrived, timeout,
                                 [&]() REQUIRES(impl_->mutex) { return impl_->requests.size() >= count; });
}

size_t TestHttpServer::Connections() const {
    return impl_->listener->Accepted();
}

bool TestHttpServer::WaitForConnections(size_t count, std::chrono::milliseconds timeout) const {
    return impl_->listener->WaitForAccepted(count, timeout);
}

bool TestHttpServer::WaitForStalledReplies(size_t count, std::chrono::milliseconds timeout) const {
    locking::MutexLock lock(impl_->mutex);
    return lock.WaitForWallClock(impl_->arrived, timeout,
                                 [&]() REQUIRES(impl_->mutex) { return impl_->stalled >= count; });
}

struct TestConnectProxy::Impl {
    mutable locking::Mutex mutex;
    std::vector<std::string> targets GUARDED_BY(mutex);
    asio::io_context io;
    std::unique_ptr<Listener> listener;

    // Only loopback names are tunnelled: nothing a test does may leave the machine.
    static bool Loopback(const std::string& host) {
        auto endsWith = [&](const std::string& suffix) {
            return host.size() >= suffix.size() &&
                   host.compare(host.size() - suffix.size(), suffix.size(), suffix) == 0;
        };
        return host == "localhost" || endsWith(".localhost") || host.rfind("127.", 0) == 0;
    }

    void Serve(tcp::socket& client) {
        Stream s;
        s.readSome = [&](char* b, size_t n, asio::error_code& e) {
            return client.read_some(asio::buffer(b, n), e);
        };
        std::string head, rest;
        RecordedRequest req;
        if (!ReadHead(s, head, rest) || !ParseHead(head, req))
            return;
        {
            locking::MutexLock lock(mutex);
            targets.push_back(req.target);
        }
        asio::error_code ec;
        size_t colon = req.target.rfind(':');
        std::string host = req.target.substr(0, colon);
        if (req.method != "CONNECT" || colon == std::string::npos || !Loopback(host)) {
            asio::write(client,
                        asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")),
                        ec);
            return;
        }
        tcp::socket upstream(io, tcp::v4(), OpenCloseOnExec());
        uint16_t port = static_cast<uint16_t>(std::stoi(req.target.substr(colon + 1)));
        upstream.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port), ec);
        if (ec) {
            asio::write(client,
                        asio::buffer(std::string("HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")),
                        ec);
            return;
        }
        asio::write(client, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
        if (!rest.empty())
            asio::write(upstream, asio::buffer(rest), ec);
        Pump(client, upstream);
    }

    // Copies bytes both ways until either side ends (or the listener shuts the client down).
    void Pump(tcp::socket& a, tcp::socket& b) {
        char buf[16384];
        pollfd fds[2] = {{a.native_handle(), POLLIN, 0}, {b.native_handle(), POLLIN, 0}};
        for (;;) {
            if (listener->Stopping())
                return;
            if (::poll(fds, 2, 200) < 0)
                return;
            for (int i = 0; i < 2; ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                tcp::socket& from = i == 0 ? a : b;
                tcp::socket& to = i == 0 ? b : a;
                asio::error_code ec;
                size_t n = from.read_some(asio::buffer(buf), ec);
                if (ec || n == 0)
                    return;
                asio::write(to, asio::buffer(buf, n), ec);
                if (ec)
                    return;
            }
        }
    }
};

TestConnectProxy::TestConnectProxy() : impl_(std::make_unique<Impl>()) {
    impl_->listener = std::make_unique<Listener>([this](tcp::socket& s) { impl_->Serve(s); });
}

TestConnectProxy::~TestConnectProxy() {
    impl_->listener->Stop();
}

uint16_t TestConnectProxy::Port() const {
    return impl_->listener->Port();
}

std::vector<std::string> TestConnectProxy::Targets() const {
    locking::MutexLock lock(impl_->mutex);
    return impl_->targets;
}

} // namespace platform::testing
