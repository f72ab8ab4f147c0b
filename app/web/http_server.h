#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

typedef struct ssl_ctx_st SSL_CTX;

namespace web {

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

/// One request as a handler sees it, read whole and within the server's limits.
struct HttpRequest {
    std::string method;
    std::string path;   ///< percent-decoded, without the query
    std::string query;  ///< as sent, after '?'
    HttpHeaders headers;
    std::string body;
    std::string peer;  ///< the connection's remote address
    std::vector<std::string> captures;  ///< the groups of the route pattern that matched

    /// The first value of the header `name` (any case), or empty.
    std::string header(std::string_view name) const;
    bool has_header(std::string_view name) const;
};

/// What an event stream sends when the server asks it: text (empty: nothing now), or nothing at all to end the
/// stream. Asked once when the stream opens, whenever HttpServer::wake_streams() is called and at every keep-alive
/// period (`keep_alive_due`). Runs on the server's network threads: it must not wait for anything.
using EventSource = std::function<std::optional<std::string>(bool keep_alive_due)>;

struct HttpResponse {
    int status = 200;
    HttpHeaders headers;
    std::string body;
    /// Set: the answer is an event stream (text/event-stream) fed by it until it or the client ends it.
    EventSource events;
    /// Called once when that stream ends, however it ends.
    std::function<void()> on_stream_end;

    /// Sets `name` to `value`, replacing an earlier value.
    void set_header(const std::string& name, std::string value);
    void set_content(std::string text, std::string type);
    void redirect(const std::string& location, int status = 303);
};

/// What the server holds for any one client at most, and how long it waits.
struct HttpLimits {
    std::size_t head_bytes = 8 * 1024;  ///< request line and headers together
    std::size_t header_count = 100;
    std::size_t body_bytes = 16 * 1024;
    /// A request's line, headers and body arrive within this; a connection idle for as long is closed.
    std::chrono::seconds request_time{10};
    /// A write that does not finish in this time (a client that stopped reading) ends its connection.
    std::chrono::seconds write_time{30};
    std::chrono::seconds stream_keep_alive{15};
    std::size_t most_connections = 10000;  ///< more are closed as they arrive
    int network_threads = 4;
    int handler_threads = 32;
    int slow_handler_threads = 4;  ///< for requests `HttpSetup::slow` picks (password checks)
};

struct HttpSetup {
    /// Answers a request; runs on the handler threads, may take its time. An exception is answered 500.
    std::function<void(HttpRequest&, HttpResponse&)> handler;
    /// True for requests that take long and are many at worst (password checks): they wait for threads of their
    /// own, so that a crowd of them never delays anything else.
    std::function<bool(const HttpRequest&)> slow;
    /// Sent with every answer, the server's own refusals included.
    HttpHeaders common_headers;
    /// Set: TLS, and this sets up the server's context once (certificate, lowest version).
    std::function<void(SSL_CTX&)> tls;
    HttpLimits limits;
};

/// An HTTP/1.1 server on Boost.Beast: a few network threads serve every connection by events, so that idle
/// connections and event streams cost a socket and a small buffer, not a thread; handlers run on a pool of
/// their own. A request whose head or body passes its limit is refused with its 4xx as soon as the limit is
/// reached; chunked and compressed bodies are refused before they are read.
class HttpServer {
public:
    explicit HttpServer(HttpSetup setup);
    ~HttpServer();
    HttpServer(const HttpServer&) = delete;
    HttpServer& operator=(const HttpServer&) = delete;

    /// Binds `host`:`port` (0: any free port) and listens; returns the port. Raises std::runtime_error saying why
    /// it cannot (the port in use, an unknown address).
    int listen(const std::string& host, int port);
    /// Serves on threads of its own until stop().
    void start();
    /// Closes every connection (event streams included) and waits for the threads.
    void stop();
    /// Asks every open event stream for what it has to send.
    void wake_streams();

    struct Impl;  // the network side, known only to its source file

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace web
