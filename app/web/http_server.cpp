/*
 * Runs an HTTP/1.1 server. An acceptor on a shared io_context hands each socket to a Connection on
 * its own strand. The Connection reads the head and body under the limits, answers a request that
 * breaks them with a JSON error, and posts the rest to one of two handler pools. The handler's
 * HttpResponse comes back to the strand and is written, gzipped or as a bare HEAD answer; the
 * connection then reads its next request or closes. An answer with an event source becomes a
 * chunked text/event-stream, kept in the server's list so that wake_streams() can ask it for more.
 */
#include "app/web/http_server.h"

#include <openssl/ssl.h>
#include <zlib.h>

#include <atomic>
#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <nlohmann/json.hpp>

namespace web {
namespace {

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace ssl = net::ssl;
using tcp = net::ip::tcp;

constexpr int kListenBacklog = 4096;
// Bodies shorter than this many bytes are sent uncompressed even when the client accepts gzip.
constexpr std::size_t kSmallestCompressed = 1024;
// The most texts an event stream may have waiting to be written before its connection is dropped.
constexpr std::size_t kMostQueuedEvents = 64;
// Bounds the TLS shutdown and the drain after a plain close, so a silent client cannot hold a
// closing connection open.
constexpr auto kClosingTime = std::chrono::seconds(2);
// The delay before accepting again after an accept fails.
constexpr auto kAcceptAgain = std::chrono::milliseconds(100);
constexpr const char* kNoChunks = "send the body with a Content-Length, not in chunks";

// Compares header names without regard to case, as HTTP treats them.
bool same_name(std::string_view a, std::string_view b) {
    return beast::iequals(beast::string_view(a.data(), a.size()), beast::string_view(b.data(), b.size()));
}

// Returns -1 for any character that is not a hex digit, so the caller leaves that '%' as it is.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// "%xx" decoded; a '%' without two hex digits stays as it is. '+' stays '+': it means a space only in a query.
std::string percent_decoded(std::string_view text) {
    std::string plain;
    plain.reserve(text.size());
    for (std::size_t k = 0; k < text.size(); ++k) {
        // The bound requires both digits to be present: "%2F" becomes '/' (2*16+15 = 47), while a
        // trailing "%2" is copied unchanged.
        if (text[k] == '%' && k + 2 < text.size()) {
            int high = hex_digit(text[k + 1]), low = hex_digit(text[k + 2]);
            if (high >= 0 && low >= 0) {
                plain += static_cast<char>(high * 16 + low);
                k += 2;
                continue;
            }
        }
        plain += text[k];
    }
    return plain;
}

// Takes a view of the same bytes and copies nothing.
std::string_view to_std(beast::string_view text) { return {text.data(), text.size()}; }

// Each test is a prefix test, so "text/html; charset=utf-8" and "application/json; charset=utf-8"
// both count.
bool compressible(std::string_view type) {
    return type.rfind("text/", 0) == 0 || type.rfind("application/json", 0) == 0 ||
           type.rfind("image/svg", 0) == 0;
}

// The answer gzipped, or nothing when zlib fails (it is then sent as it is).
std::optional<std::string> gzipped(const std::string& text) {
    // Window bits 15+16 make zlib write a gzip header and trailer instead of the zlib wrapper.
    z_stream zip{};
    if (deflateInit2(&zip, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return std::nullopt;
    // deflateBound is an upper bound on the output, so a single deflate call with Z_FINISH can
    // finish the stream; the string is cut to total_out afterwards.
    std::string packed(deflateBound(&zip, text.size()), '\0');
    zip.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(text.data()));
    zip.avail_in = static_cast<uInt>(text.size());
    zip.next_out = reinterpret_cast<Bytef*>(packed.data());
    zip.avail_out = static_cast<uInt>(packed.size());
    const int result = deflate(&zip, Z_FINISH);
    packed.resize(zip.total_out);
    deflateEnd(&zip);
    // Any result other than Z_STREAM_END means the stream was not finished, so the partial output
    // is discarded.
    if (result != Z_STREAM_END) return std::nullopt;
    return packed;
}

// True for any code in Beast's HTTP error category, whichever it is. The callers use it to tell
// malformed input apart from socket errors and timeouts, which belong to other categories.
bool parse_error(const beast::error_code& error) {
    return &error.category() == &http::make_error_code(http::error::bad_method).category();
}

// Lets the server keep event-stream connections of either stream type in one list; wake() is the
// only thing asked of them.
struct OpenStream {
    virtual ~OpenStream() = default;
    virtual void wake() = 0;
};

}  // namespace

// A header that is present with an empty value and a header that is absent both give an empty
// string; has_header tells the two apart.
std::string HttpRequest::header(std::string_view name) const {
    for (const auto& [key, value] : headers)
        if (same_name(key, name)) return value;
    return {};
}

bool HttpRequest::has_header(std::string_view name) const {
    for (const auto& header : headers)
        if (same_name(header.first, name)) return true;
    return false;
}

// Replaces the first header of that name in any case, keeping its place and its earlier spelling;
// otherwise appends it.
void HttpResponse::set_header(const std::string& name, std::string value) {
    for (auto& header : headers)
        if (same_name(header.first, name)) {
            header.second = std::move(value);
            return;
        }
    headers.emplace_back(name, std::move(value));
}

void HttpResponse::set_content(std::string text, std::string type) {
    body = std::move(text);
    set_header("Content-Type", std::move(type));
}

// Sets only the status and Location; any body already set is kept.
void HttpResponse::redirect(const std::string& location, int code) {
    status = code;
    set_header("Location", location);
}

// Everything the connections share. The counters and the list of streams are read and written from any network
// thread: the count is atomic, the list is guarded by its mutex. Members are destroyed in reverse order: the
// handler pools go first (a task left in them frees its connection while the sockets' context still exists), the
// network context next, the setup and the counters last (a connection's end still reads them).
struct HttpServer::Impl {
    HttpSetup setup;
    // Raised in each Connection's constructor and lowered in its destructor; serve() compares it
    // with most_connections.
    std::atomic<std::size_t> connections{0};
    std::mutex streams_mutex;
    // The entries are weak, so the list never keeps a finished connection alive; wake_streams()
    // prunes the expired ones.
    std::vector<std::weak_ptr<OpenStream>> streams;  // guarded by streams_mutex
    std::optional<ssl::context> tls;
    net::io_context network;
    tcp::acceptor acceptor{network};
    // Schedules another accept after an accept error, and is cancelled by stop().
    net::steady_timer accept_later{network};
    // Both pools are sized from the limits when Impl is built.
    net::thread_pool handlers;
    net::thread_pool slow_handlers;
    std::vector<std::thread> network_threads;
    // Set once by stop(); the accept loop checks it so that no new connection is taken afterwards.
    std::atomic<bool> stopped{false};

    explicit Impl(HttpSetup given)
        : setup(std::move(given)),
          handlers(static_cast<std::size_t>(setup.limits.handler_threads)),
          slow_handlers(static_cast<std::size_t>(setup.limits.slow_handler_threads)) {}

    void accept();
    void serve(tcp::socket socket);
    void add_stream(std::weak_ptr<OpenStream> stream) {
        std::lock_guard<std::mutex> guard(streams_mutex);
        streams.push_back(std::move(stream));
    }
};

namespace {

// One client connection from its first byte to its close. Every step runs on the connection's strand, so its
// members need no lock; handlers on the pools hold the connection alive and hand their answer back to the strand.
template <class Stream>
class Connection : public OpenStream, public std::enable_shared_from_this<Connection<Stream>> {
public:
    // True for the TLS stream type; it chooses a handshake on start and a TLS shutdown on close.
    static constexpr bool kTls = !std::is_same_v<Stream, beast::tcp_stream>;

    // stream_args build the stream: the socket alone, or the socket and the TLS context. The
    // buffer's maximum size, head_bytes plus body_bytes, lets it hold a whole request at the
    // limits.
    template <class... StreamArgs>
    Connection(HttpServer::Impl& server, std::string peer, StreamArgs&&... stream_args)
        : stream_(std::forward<StreamArgs>(stream_args)...),
          server_(server),
          limits_(server.setup.limits),
          peer_(std::move(peer)),
          buffer_(limits_.head_bytes + limits_.body_bytes),
          keep_alive_timer_(stream_.get_executor()) {
        ++server_.connections;
    }

    // Runs when the last handler holding shared_from_this() lets go, that is once no read, write,
    // timer or handler task is pending; it is the one place where on_stream_end_ is called.
    ~Connection() override {
        --server_.connections;
        if (on_stream_end_) on_stream_end_();
    }

    // Dispatches onto the connection's strand, so the handshake and the first read already run
    // where every later step runs. A failed or timed-out TLS handshake starts no read, and the
    // connection is released.
    void run() {
        net::dispatch(stream_.get_executor(), [self = this->shared_from_this()] {
            if constexpr (kTls) {
                self->lowest().expires_after(self->limits_.request_time);
                self->stream_.async_handshake(ssl::stream_base::server, [self](beast::error_code error) {
                    if (!error) self->read_head();
                });
            } else {
                self->read_head();
            }
        });
    }

    // May be called from any thread; posting to the strand keeps every call to events_ and every
    // use of the queue on the strand.
    void wake() override {
        net::post(stream_.get_executor(), [self = this->shared_from_this()] { self->ask_stream(false); });
    }

private:
    Stream stream_;
    HttpServer::Impl& server_;
    const HttpLimits& limits_;
    std::string peer_;
    beast::flat_buffer buffer_;
    // A new parser is built for each request, since a Beast parser reads a single message.
    std::optional<http::request_parser<http::string_body>> parser_;
    // Starts at 1.1 so that a refusal sent before any head is parsed, such as a 414, still has a
    // version.
    unsigned version_ = 11;
    bool keep_alive_ = false;
    bool head_only_ = false;
    bool gzip_ = false;
    // An event stream's state.
    EventSource events_;
    std::function<void()> on_stream_end_;
    net::steady_timer keep_alive_timer_;
    // Event texts waiting for the write in flight; writing_ keeps a single chunk write in flight,
    // and stream_over_ marks a stream that takes no more texts.
    std::deque<std::string> queued_;
    bool writing_ = false;
    bool stream_over_ = false;
    // Scratch space for reads whose bytes are thrown away: the drain after close and the watch on
    // an event stream.
    std::array<char, 512> ignored_{};

    beast::tcp_stream& lowest() { return beast::get_lowest_layer(stream_); }

    std::string too_large() const {
        return "the request body is larger than " + std::to_string(limits_.body_bytes / 1024) + " KiB";
    }

    // Each request gets a fresh parser with the head and body limits, and one request_time
    // deadline covers the whole head.
    void read_head() {
        parser_.emplace();
        parser_->header_limit(static_cast<std::uint32_t>(limits_.head_bytes));
        parser_->body_limit(limits_.body_bytes);
        lowest().expires_after(limits_.request_time);
        http::async_read_header(stream_, buffer_, *parser_,
                                [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                    self->on_head(error);
                                });
    }

    // The limit errors are tested before the general parse error because parse_error is true for
    // them too. An error outside the HTTP category, such as a reset or a timeout, leaves nothing
    // pending, and the connection is released.
    void on_head(beast::error_code error) {
        if (error == http::error::header_limit || error == http::error::buffer_overflow) {
            // The parser takes each line as it ends: a target means the request line was whole.
            const bool line_ended = !parser_->get().target().empty();
            return line_ended ? refuse(431, "the request's header lines are longer than 8 KiB together")
                              : refuse(414, "the request line is longer than 8 KiB");
        }
        // The limit is known from the Content-Length as soon as the head has arrived.
        if (error == http::error::body_limit) return refuse(413, too_large());
        // A chunked body with a Content-Length besides is no HTTP the parser reads, but refused as any chunked one
        // (the parser keeps the fields it has taken before the one it cannot).
        const auto& taken = parser_->get();
        if (error == http::error::bad_transfer_encoding ||
            (parse_error(error) && taken.find(http::field::transfer_encoding) != taken.end()))
            return refuse(411, kNoChunks);
        if (parse_error(error)) return refuse(400, "the request is not HTTP/1.1 as this console reads it");
        if (error) return;  // the client left, or sent nothing in time: the connection ends with this object
        const auto& head = parser_->get();
        version_ = head.version();
        // Counts every field line, so repeated names count once each: 101 "Cookie" lines pass the
        // 100 default.
        if (static_cast<std::size_t>(std::distance(head.begin(), head.end())) > limits_.header_count)
            return refuse(431, "the request has more than " + std::to_string(limits_.header_count) + " header lines");
        // Refused before a byte of the body is read: no page of the console sends either, and both would let a
        // body grow past what its Content-Length says.
        if (head.find(http::field::transfer_encoding) != head.end()) return refuse(411, kNoChunks);
        if (head.find(http::field::content_encoding) != head.end()) return refuse(415, "send the body uncompressed");
        if (parser_->content_length() && *parser_->content_length() > limits_.body_bytes)
            return refuse(413, too_large());
        // The interim 100 is sent only when a body is still expected; go_on is captured so that
        // the response outlives the asynchronous write.
        if (beast::iequals(head[http::field::expect], "100-continue") && !parser_->is_done()) {
            auto go_on = std::make_shared<http::response<http::empty_body>>(http::status::continue_, version_);
            lowest().expires_after(limits_.request_time);
            return http::async_write(stream_, *go_on,
                                     [self = this->shared_from_this(), go_on](beast::error_code failed, std::size_t) {
                                         if (!failed) self->read_body();
                                     });
        }
        read_body();
    }

    void read_body() {
        // A request without a body, such as a GET, is complete once its head is read, and goes
        // straight to the handler.
        if (parser_->is_done()) return hand_over();
        lowest().expires_after(limits_.request_time);
        http::async_read(stream_, buffer_, *parser_,
                         [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                             if (error == http::error::body_limit)
                                 return self->refuse(413, self->too_large());
                             // A body that ends early or is malformed gets a 400; any other error
                             // just lets the connection go.
                             if (parse_error(error)) return self->refuse(400, "the request body cannot be read");
                             if (!error) self->hand_over();
                         });
    }

    // The request goes to a handler thread; its answer comes back to this connection's strand.
    void hand_over() {
        // Releasing the message lets the parser go; shrink_to_fit keeps any bytes of a next
        // pipelined request that were already read but frees the space a large body took.
        http::request<http::string_body> message = parser_->release();
        parser_.reset();
        buffer_.shrink_to_fit();
        keep_alive_ = message.keep_alive();
        head_only_ = message.method() == http::verb::head;
        gzip_ = message[http::field::accept_encoding].find("gzip") != beast::string_view::npos;
        HttpRequest request;
        request.method = std::string(message.method_string());
        std::string_view target(message.target().data(), message.target().size());
        // Splits at the first '?' and decodes only the path: "/a%20b?x=%20" gives the path "/a b"
        // and the query "x=%20".
        const std::size_t question = target.find('?');
        request.path = percent_decoded(target.substr(0, question));
        if (question != std::string_view::npos) request.query = std::string(target.substr(question + 1));
        for (const auto& field : message)
            request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
        request.body = std::move(message.body());
        request.peer = peer_;
        // Without a slow predicate, every request goes to the main pool.
        const bool slow = server_.setup.slow && server_.setup.slow(request);
        net::post(slow ? server_.slow_handlers : server_.handlers,
                  [self = this->shared_from_this(), request = std::move(request)]() mutable {
                      // The response is shared so that the second post can carry it back to the
                      // strand without copying the body.
                      auto response = std::make_shared<HttpResponse>();
                      try {
                          self->server_.setup.handler(request, *response);
                      } catch (...) {
                          *response = HttpResponse{};
                          response->status = 500;
                          response->set_content(R"({"error":"the console could not answer this request"})",
                                                "application/json; charset=utf-8");
                      }
                      // The answer goes back to the strand, since the connection's members are
                      // touched only there.
                      net::post(self->stream_.get_executor(), [self, response] { self->answer(std::move(*response)); });
                  });
    }

    template <class Message>
    void with_headers(Message& message, const HttpHeaders& headers) {
        // The answer's own headers are set after the common ones, so a name set in both takes the
        // answer's value.
        for (const auto& [name, value] : server_.setup.common_headers) message.set(name, value);
        for (const auto& [name, value] : headers) message.set(name, value);
    }

    // Example: a 2000-byte "application/json" body for a client that sent "Accept-Encoding: gzip"
    // goes out gzipped with "Vary: Accept-Encoding", while a 500-byte body goes out as it is.
    void answer(HttpResponse response) {
        if (response.events) return open_stream(std::move(response));
        auto message = std::make_shared<http::response<http::string_body>>(
            static_cast<http::status>(response.status), version_);
        with_headers(*message, response.headers);
        if (gzip_ && response.body.size() >= kSmallestCompressed &&
            compressible(to_std((*message)[http::field::content_type]))) {
            if (std::optional<std::string> packed = gzipped(response.body)) {
                response.body = std::move(*packed);
                message->set(http::field::content_encoding, "gzip");
                message->set(http::field::vary, "Accept-Encoding");
            }
        }
        message->keep_alive(keep_alive_);
        // A HEAD answer carries the Content-Length of the body a GET would get, compressed if it
        // was compressed, but sends no body.
        if (head_only_) {
            auto head = std::make_shared<http::response<http::empty_body>>(message->base());
            head->content_length(response.body.size());
            return send(head, !keep_alive_);
        }
        message->body() = std::move(response.body);
        message->prepare_payload();
        send(message, !keep_alive_);
    }

    // After a successful write the connection either closes or waits for its next request; after a
    // failed one nothing is left pending, and the connection is released.
    template <class Message>
    void send(std::shared_ptr<Message> message, bool then_close) {
        lowest().expires_after(limits_.write_time);
        http::async_write(stream_, *message,
                          [self = this->shared_from_this(), message, then_close](beast::error_code error, std::size_t) {
                              if (error) return;
                              if (then_close) return self->close();
                              self->read_head();
                          });
    }

    // Keep-alive is turned off because bytes of the refused request may still be unread. The flags
    // are cleared so that the error body is sent in full and uncompressed, even to a HEAD request
    // or a gzip client.
    void refuse(int status, const std::string& why) {
        HttpResponse response;
        response.status = status;
        response.set_content(nlohmann::json{{"error", why}}.dump(), "application/json; charset=utf-8");
        keep_alive_ = false;
        head_only_ = false;
        gzip_ = false;
        parser_.reset();
        answer(std::move(response));
    }

    // Sends its end and reads what the client still sends for a moment, so that closing does not reset the
    // connection under an answer the client has not read yet.
    void close() {
        // The deadline ends the TLS shutdown or the drain after two seconds at most.
        lowest().expires_after(kClosingTime);
        if constexpr (kTls) {
            stream_.async_shutdown([self = this->shared_from_this()](beast::error_code) { self->lowest().close(); });
        } else {
            beast::error_code ignored;
            // Sends a FIN while still reading, so the client sees the answer end before the socket
            // closes.
            lowest().socket().shutdown(tcp::socket::shutdown_send, ignored);
            drain();
        }
    }

    // Reads and discards until the client closes, an error occurs, or the closing deadline fires.
    void drain() {
        lowest().async_read_some(net::buffer(ignored_), [self = this->shared_from_this()](beast::error_code error,
                                                                                          std::size_t) {
            if (!error) self->drain();
        });
    }

    // The head is sent chunked and without keep-alive; the serializer writes only the head, and
    // every chunk after it is written by hand on the same stream.
    void open_stream(HttpResponse response) {
        events_ = std::move(response.events);
        on_stream_end_ = std::move(response.on_stream_end);
        auto head = std::make_shared<http::response<http::empty_body>>(static_cast<http::status>(response.status),
                                                                       version_);
        with_headers(*head, response.headers);
        head->set(http::field::content_type, "text/event-stream");
        head->keep_alive(false);
        head->chunked(true);
        auto writer = std::make_shared<http::response_serializer<http::empty_body>>(*head);
        lowest().expires_after(limits_.write_time);
        http::async_write_header(
            stream_, *writer, [self = this->shared_from_this(), head, writer](beast::error_code error, std::size_t) {
                if (error) return self->end_stream_now();
                self->server_.add_stream(self);
                // An idle stream has no deadline; each chunk write sets write_time again.
                self->lowest().expires_never();
                self->watch_for_close();
                self->keep_alive_later();
                // The source is asked once as soon as the head is out.
                self->ask_stream(false);
            });
    }

    // The client sends nothing more on an event stream: a read ends only when it leaves.
    void watch_for_close() {
        stream_.async_read_some(net::buffer(ignored_),
                                [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                                    if (error) return self->end_stream_now();
                                    self->watch_for_close();
                                });
    }

    // Each period asks the source with keep_alive_due set and rearms the timer; cancelling the
    // timer when the stream ends stops the loop.
    void keep_alive_later() {
        keep_alive_timer_.expires_after(limits_.stream_keep_alive);
        keep_alive_timer_.async_wait([self = this->shared_from_this()](beast::error_code error) {
            if (error || self->stream_over_) return;
            self->ask_stream(true);
            self->keep_alive_later();
        });
    }

    // The source returns nothing to end the stream, an empty text to send nothing this time, or a
    // text to queue.
    void ask_stream(bool keep_alive_due) {
        if (stream_over_ || !events_) return;
        std::optional<std::string> text = events_(keep_alive_due);
        if (!text) return finish_stream();
        if (text->empty()) return;
        // A client that reads nothing would make the queue grow: it is let go.
        if (queued_.size() >= kMostQueuedEvents) return end_stream_now();
        queued_.push_back(std::move(*text));
        if (!writing_) write_queued();
    }

    // Writes one queued text per chunk, then calls itself for the next; once the queue is empty
    // and the stream is over, the last chunk follows.
    void write_queued() {
        if (queued_.empty()) {
            if (stream_over_) write_last_chunk();
            return;
        }
        writing_ = true;
        // The text is shared and captured, so its bytes outlive the asynchronous write.
        auto text = std::make_shared<std::string>(std::move(queued_.front()));
        queued_.pop_front();
        lowest().expires_after(limits_.write_time);
        net::async_write(stream_, http::make_chunk(net::buffer(*text)),
                         [self = this->shared_from_this(), text](beast::error_code error, std::size_t) {
                             self->writing_ = false;
                             if (error) return self->end_stream_now();
                             self->write_queued();
                         });
    }

    // The source has no more to say: what is queued is sent, then the stream's end.
    void finish_stream() {
        // When a write is in flight, its completion goes on to empty the queue and to send the
        // last chunk.
        stream_over_ = true;
        keep_alive_timer_.cancel();
        if (!writing_) write_queued();
    }

    // Once the terminating chunk is out, the socket is closed at once, without a drain.
    void write_last_chunk() {
        writing_ = true;
        lowest().expires_after(limits_.write_time);
        net::async_write(stream_, http::make_chunk_last(),
                         [self = this->shared_from_this()](beast::error_code error, std::size_t) {
                             if (error) return self->end_stream_now();
                             self->lowest().close();
                         });
    }

    // Closing the socket makes the pending read and write end with errors, and their handlers
    // release the connection; clearing the queue keeps anything more from being written.
    void end_stream_now() {
        stream_over_ = true;
        queued_.clear();
        keep_alive_timer_.cancel();
        lowest().close();
    }
};

}  // namespace

// Each accepted socket gets a strand of its own, so its connection's steps never run at the same
// time.
void HttpServer::Impl::accept() {
    acceptor.async_accept(net::make_strand(network), [this](beast::error_code error, tcp::socket socket) {
        if (stopped || !acceptor.is_open()) return;
        if (error) {
            // Out of descriptors or memory for a moment: the waiting connections are taken a little later.
            accept_later.expires_after(kAcceptAgain);
            accept_later.async_wait([this](beast::error_code cancelled) {
                if (!cancelled) accept();
            });
            return;
        }
        serve(std::move(socket));
        // The next accept is queued only after this socket has been handed over, so a single
        // accept is pending at a time.
        accept();
    });
}

// Over the limit, the socket is closed before a byte is read. If the client has already left,
// remote_endpoint fails and the socket is simply dropped; a failed no_delay is ignored.
void HttpServer::Impl::serve(tcp::socket socket) {
    beast::error_code error;
    if (connections.load() >= setup.limits.most_connections) {
        socket.close(error);
        return;
    }
    socket.set_option(tcp::no_delay(true), error);
    tcp::endpoint remote = socket.remote_endpoint(error);
    if (error) return;
    std::string peer = remote.address().to_string();
    if (tls) {
        using Tls = beast::ssl_stream<beast::tcp_stream>;
        // The TLS stream is built from the socket and the shared server context.
        std::make_shared<Connection<Tls>>(*this, std::move(peer), std::move(socket), *tls)->run();
    } else {
        std::make_shared<Connection<beast::tcp_stream>>(*this, std::move(peer), std::move(socket))->run();
    }
}

// A TLS context is made only when setup.tls is set, and that callback configures the native
// context after the release-buffers mode is set.
HttpServer::HttpServer(HttpSetup setup) : impl_(std::make_unique<Impl>(std::move(setup))) {
    if (impl_->setup.tls) {
        impl_->tls.emplace(ssl::context::tls_server);
        SSL_CTX* context = impl_->tls->native_handle();
        // An idle TLS connection gives its buffers back.
        SSL_CTX_set_mode(context, SSL_MODE_RELEASE_BUFFERS);
        impl_->setup.tls(*context);
    }
}

HttpServer::~HttpServer() { stop(); }

// The resolved addresses are tried in order, and the first that opens, binds and listens wins.
// With port 0 the returned port is the one the system chose.
int HttpServer::listen(const std::string& host, int port) {
    const std::string where = host + ":" + std::to_string(port);
    beast::error_code error;
    tcp::resolver resolver(impl_->network);
    auto found = resolver.resolve(host, std::to_string(port),
                                  tcp::resolver::passive | tcp::resolver::numeric_service, error);
    if (error) throw std::runtime_error("the console cannot listen on " + where + ": " + error.message());
    std::string why = "the address has no IP address";
    for (const auto& entry : found) {
        tcp::acceptor& acceptor = impl_->acceptor;
        acceptor.open(entry.endpoint().protocol(), error);
        if (error) {
            why = error.message();
            continue;
        }
        // Only the address may be taken again at once after a restart; the port itself is not shared, so a
        // second console on a port in use stops instead of taking every other request.
        acceptor.set_option(tcp::acceptor::reuse_address(true), error);
        acceptor.bind(entry.endpoint(), error);
        // An address already in use ends the attempt at once instead of moving on to the next
        // resolved address.
        if (error == net::error::address_in_use) {
            acceptor.close(error);
            throw std::runtime_error("the console cannot listen on " + where +
                                     ": the port is in use (another console, or another program: `ss -ltnp 'sport = :" +
                                     std::to_string(port) + "'` names it); stop it or choose another port");
        }
        if (!error) acceptor.listen(kListenBacklog, error);
        if (!error) return acceptor.local_endpoint().port();
        why = error.message();
        // A failed address is closed before the next one is tried, so the same acceptor can be
        // opened again.
        acceptor.close(error);
    }
    throw std::runtime_error("the console cannot listen on " + where + ": " + why);
}

// The accept is queued before the threads start, so io_context::run finds work and does not return
// at once.
void HttpServer::start() {
    impl_->accept();
    for (int k = 0; k < impl_->setup.limits.network_threads; ++k)
        impl_->network_threads.emplace_back([this] { impl_->network.run(); });
}

// exchange makes only the first call act, so the destructor after an explicit stop() does nothing.
// The network threads are joined before the handler pools are stopped.
void HttpServer::stop() {
    if (impl_->stopped.exchange(true)) return;
    net::post(impl_->network, [this] {
        beast::error_code ignored;
        impl_->acceptor.close(ignored);
        impl_->accept_later.cancel();
    });
    impl_->network.stop();
    for (std::thread& thread : impl_->network_threads) thread.join();
    impl_->handlers.stop();
    impl_->slow_handlers.stop();
    impl_->handlers.join();
    impl_->slow_handlers.join();
}

// Live streams are collected and expired entries removed under the lock; wake() is called after
// the lock is released, so the mutex is held only for the list.
void HttpServer::wake_streams() {
    std::vector<std::shared_ptr<OpenStream>> open;
    {
        std::lock_guard<std::mutex> guard(impl_->streams_mutex);
        auto& streams = impl_->streams;
        streams.erase(std::remove_if(streams.begin(), streams.end(),
                                     [&open](const std::weak_ptr<OpenStream>& stream) {
                                         std::shared_ptr<OpenStream> alive = stream.lock();
                                         if (alive) open.push_back(std::move(alive));
                                         return !alive;
                                     }),
                      streams.end());
    }
    for (const auto& stream : open) stream->wake();
}

}  // namespace web
