/*
 * Talks to etcd's v3 JSON gateway over HTTP or HTTPS with Boost.Beast: every request is a POST of
 * a JSON body to a path. call() tries the members in turn, starting with the last one that
 * answered, and keeps one connection (Link) to a single member at a time. When a user is set,
 * call_once logs in first to get a token, and call() logs in once more if a member rejects the
 * token. The lease, range, transaction and put helpers build etcd's request shapes, with keys and
 * values base64-coded as the gateway requires.
 */
#include "app/cluster/etcd_client.h"

#include <openssl/evp.h>

#include <algorithm>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <optional>

namespace cluster {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

struct Endpoint {
    bool tls = false;
    std::string host;
    std::string port;
};

Endpoint parse_endpoint(const std::string& text) {
    Endpoint endpoint;
    std::string_view rest = text;
    if (rest.substr(0, 8) == "https://") {
        endpoint.tls = true;
        rest.remove_prefix(8);
    } else if (rest.substr(0, 7) == "http://") {
        rest.remove_prefix(7);
    } else {
        throw EtcdError("etcd endpoint " + text + " starts neither with http:// nor with https://");
    }
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    std::size_t colon = rest.rfind(':');
    if (colon == std::string_view::npos || colon + 1 == rest.size() || rest.find('/') != std::string_view::npos)
        throw EtcdError("etcd endpoint " + text + " has no port: write it as http://host:2379");
    endpoint.host = std::string(rest.substr(0, colon));
    endpoint.port = std::string(rest.substr(colon + 1));
    if (endpoint.host.size() > 2 && endpoint.host.front() == '[' && endpoint.host.back() == ']')
        endpoint.host = endpoint.host.substr(1, endpoint.host.size() - 2);
    return endpoint;
}

// Only the name localhost or a literal loopback address counts; any other name fails make_address
// and is treated as not loopback.
bool on_loopback(const std::string& host) {
    if (host == "localhost") return true;
    boost::system::error_code error;
    const asio::ip::address address = asio::ip::make_address(host, error);
    return !error && address.is_loopback();
}

// Protobuf's JSON mapping writes 64-bit integers as strings, so both forms are read; anything
// else, including a missing field, is 0.
std::int64_t number_of(const nlohmann::json& value) {
    if (value.is_number_integer()) return value.get<std::int64_t>();
    if (value.is_string()) return std::stoll(value.get<std::string>());
    return 0;
}

}  // namespace

// The connection to one member. Every step is asynchronous with the stream's own deadline and the io_context run
// until it ends: a member that accepts and then says nothing costs the timeout, never a hung watch.
struct EtcdClient::Link {
    asio::io_context io;
    // Set only for https; it must outlive the ssl stream that refers to it, which is why both live
    // in the Link.
    std::optional<asio::ssl::context> tls_context;
    // Exactly one of plain and secure is set, depending on the endpoint's scheme.
    std::optional<beast::tcp_stream> plain;
    std::optional<beast::ssl_stream<beast::tcp_stream>> secure;
    std::size_t endpoint = 0;
    // Bytes read past one response stay here for the next read on the same connection.
    beast::flat_buffer buffer;

    // Deadlines and connect always act on the TCP layer, under TLS or not.
    beast::tcp_stream& lowest() { return secure ? beast::get_lowest_layer(*secure) : *plain; }

    // result starts as would_block and the handler overwrites it. restart() is needed because
    // run() returned after the previous step. run() returns once the operation completes or the
    // deadline closes the stream, so one step never waits longer than the timeout.
    template <class Start>
    void step(std::chrono::milliseconds timeout, Start start, const char* what) {
        lowest().expires_after(timeout);
        beast::error_code result = asio::error::would_block;
        start([&result](beast::error_code error, auto&&...) { result = error; });
        io.restart();
        io.run();
        if (result) throw EtcdError(std::string(what) + ": " + result.message());
    }
};

// Only parses and checks the endpoints; no connection is made until the first call.
EtcdClient::EtcdClient(EtcdSettings settings) : settings_(std::move(settings)) {
    if (settings_.endpoints.empty()) throw EtcdError("no etcd endpoint is set");
    for (const std::string& text : settings_.endpoints) {
        const Endpoint endpoint = parse_endpoint(text);  // a mistyped endpoint is said at start, not later
        // etcd's login goes out as it stands to get a token, which every request then carries.
        if (!settings_.user.empty() && !endpoint.tls && !on_loopback(endpoint.host))
            throw EtcdError("etcd endpoint " + text +
                            " is plain http:// and etcd's login would cross the network unencrypted: use https:// "
                            "endpoints in [cluster] Endpoints (with CaFile), or etcd without a login on loopback");
    }
}

EtcdClient::~EtcdClient() = default;

// With three endpoints and endpoint_ at 1, members 1, 2 and 0 are tried in that order. Each member
// gets a second attempt only when the first failed on a rejected token. The member that answers
// becomes the first to try next time.
nlohmann::json EtcdClient::call(std::string_view path, const nlohmann::json& body) {
    const std::string text = body.dump();
    std::string reasons;
    for (std::size_t tried = 0; tried < settings_.endpoints.size(); ++tried) {
        std::size_t endpoint = (endpoint_ + tried) % settings_.endpoints.size();
        bool retry_auth = false;
        for (int attempt = 0; attempt < 2; ++attempt) {
            try {
                nlohmann::json answer = call_once(endpoint, path, text, retry_auth);
                endpoint_ = endpoint;
                return answer;
            } catch (const EtcdError& error) {
                // After any failure the connection's state is unknown (a half-read answer, a
                // closed stream), so the next attempt reconnects.
                link_.reset();
                if (retry_auth && attempt == 0) {
                    token_.clear();
                    continue;  // the token ran out: log in once more on the same member
                }
                if (!reasons.empty()) reasons += "; ";
                reasons += settings_.endpoints[endpoint] + ": " + error.what();
                break;
            }
        }
    }
    // reasons holds one entry per member tried, so the error names every member and why it failed.
    throw EtcdError("no etcd member answered (" + reasons + ")");
}

nlohmann::json EtcdClient::call_once(std::size_t endpoint, std::string_view path, const std::string& body,
                                     bool& retry_auth) {
    const Endpoint where = parse_endpoint(settings_.endpoints[endpoint]);
    // A new Link is built when there is none or it points at another member. Connect and the TLS
    // handshake then each run as a step under the timeout.
    if (!link_ || link_->endpoint != endpoint) {
        link_ = std::make_unique<Link>();
        link_->endpoint = endpoint;
        tcp::resolver resolver(link_->io);
        beast::error_code error;
        auto addresses = resolver.resolve(where.host, where.port, error);
        if (error) throw EtcdError("cannot resolve " + where.host + ": " + error.message());
        if (where.tls) {
            link_->tls_context.emplace(asio::ssl::context::tls_client);
            asio::ssl::context& context = *link_->tls_context;
            // Refuses anything older than TLS 1.2 and verifies the member's certificate against
            // CaFile, or the system's defaults when none is set. A client certificate is sent only
            // when CertFile is set.
            context.set_options(asio::ssl::context::no_sslv2 | asio::ssl::context::no_sslv3 |
                                asio::ssl::context::no_tlsv1 | asio::ssl::context::no_tlsv1_1);
            context.set_verify_mode(asio::ssl::verify_peer);
            try {
                if (settings_.ca_file.empty())
                    context.set_default_verify_paths();
                else
                    context.load_verify_file(settings_.ca_file);
                if (!settings_.cert_file.empty()) {
                    context.use_certificate_chain_file(settings_.cert_file);
                    context.use_private_key_file(settings_.key_file, asio::ssl::context::pem);
                }
            } catch (const boost::system::system_error& failure) {
                throw EtcdError(std::string("cannot use the TLS files of [cluster]: ") + failure.what());
            }
            link_->secure.emplace(link_->io, context);
            // The certificate must name the host exactly as the endpoint writes it.
            link_->secure->set_verify_callback(asio::ssl::host_name_verification(where.host));
            // The member's name in the handshake, for a member that serves several names.
            SSL_set_tlsext_host_name(link_->secure->native_handle(), where.host.c_str());
        } else {
            link_->plain.emplace(link_->io);
        }
        link_->step(
            settings_.timeout,
            [&](auto done) { link_->lowest().async_connect(addresses, std::move(done)); }, "cannot connect");
        if (link_->secure)
            link_->step(
                settings_.timeout,
                [&](auto done) { link_->secure->async_handshake(asio::ssl::stream_base::client, std::move(done)); },
                "TLS handshake failed");
    }
    // authenticate() itself calls call_once with this path; without this check the login would try
    // to log in first.
    const bool logging_in = path == "/v3/auth/authenticate";
    if (!settings_.user.empty() && token_.empty() && !logging_in) authenticate(endpoint);

    // Counts every request sent, logins included.
    ++requests_;
    http::request<http::string_body> request{http::verb::post, std::string(path), 11};
    request.set(http::field::host, where.host + ":" + where.port);
    request.set(http::field::content_type, "application/json");
    if (!token_.empty()) request.set(http::field::authorization, token_);
    request.keep_alive(true);
    request.body() = body;
    request.prepare_payload();
    http::response<http::string_body> response;
    auto exchange = [&](auto& stream) {
        link_->step(
            settings_.timeout, [&](auto done) { http::async_write(stream, request, std::move(done)); },
            "cannot send");
        link_->step(
            settings_.timeout,
            [&](auto done) { http::async_read(stream, link_->buffer, response, std::move(done)); }, "no answer");
    };
    if (link_->secure)
        exchange(*link_->secure);
    else
        exchange(*link_->plain);

    // Parsing without exceptions: a body that is not JSON comes back discarded and is handled as
    // an error below.
    nlohmann::json answer = nlohmann::json::parse(response.body(), nullptr, false);
    if (response.result() != http::status::ok || answer.is_discarded() || answer.contains("error")) {
        // etcd's own message when the body carries one; otherwise the first 200 bytes of the raw
        // body.
        std::string message = answer.is_object() && answer.contains("message") && answer["message"].is_string()
                                  ? answer["message"].get<std::string>()
                                  : response.body().substr(0, 200);
        // gRPC's Unauthenticated, or the token's own words: a token etcd forgot (it restarted, it ran out).
        retry_auth = !settings_.user.empty() && !logging_in &&
                     ((answer.is_object() && answer.value("code", 0) == 16) ||
                      message.find("token") != std::string::npos);
        throw EtcdError("HTTP " + std::to_string(response.result_int()) + ": " + message);
    }
    // When the member asks to close, the link is dropped so that the next request reconnects
    // instead of writing to a closed stream.
    if (!response.keep_alive()) link_.reset();
    return answer;
}

// The old token is cleared first so the login request carries no Authorization header. The login's
// own retry flag is ignored, so a failed login is never retried here.
void EtcdClient::authenticate(std::size_t endpoint) {
    bool ignored = false;
    token_.clear();
    nlohmann::json answer = call_once(endpoint, "/v3/auth/authenticate",
                                      nlohmann::json{{"name", settings_.user}, {"password", settings_.password}}.dump(),
                                      ignored);
    token_ = answer.value("token", "");
    if (token_.empty()) throw EtcdError("etcd gave no token for user " + settings_.user);
}

// etcd's lease IDs are nonzero, so an ID of 0 (missing or unreadable) means nothing was granted.
std::int64_t EtcdClient::grant_lease(std::chrono::seconds ttl) {
    nlohmann::json answer = call("/v3/lease/grant", {{"TTL", ttl.count()}});
    std::int64_t id = number_of(answer.value("ID", nlohmann::json()));
    if (id == 0) throw EtcdError("etcd granted no lease");
    return id;
}

// The answer may come wrapped in "result" or bare, and both are accepted. A missing TTL reads as 0
// seconds.
std::chrono::seconds EtcdClient::keep_alive(std::int64_t lease) {
    nlohmann::json answer = call("/v3/lease/keepalive", {{"ID", std::to_string(lease)}});
    const nlohmann::json& result = answer.contains("result") ? answer["result"] : answer;
    return std::chrono::seconds(number_of(result.value("TTL", nlohmann::json())));
}

void EtcdClient::revoke_lease(std::int64_t lease) { call("/v3/lease/revoke", {{"ID", std::to_string(lease)}}); }

namespace {
// etcd's default limit of operations in one transaction.
constexpr std::size_t kMostOperations = 128;

// Ranges from the prefix up to prefix_end, which covers exactly the keys that start with the
// prefix.
nlohmann::json prefix_range(const std::string& prefix) {
    return {{"key", to_base64(prefix)}, {"range_end", to_base64(prefix_end(prefix))}};
}

// An answer without kvs gives an empty list, and a key without a lease gets lease 0.
std::vector<KeyValue> key_values(const nlohmann::json& answer) {
    std::vector<KeyValue> found;
    for (const nlohmann::json& kv : answer.value("kvs", nlohmann::json::array()))
        found.push_back({from_base64(kv.value("key", "")), from_base64(kv.value("value", "")),
                         number_of(kv.value("lease", nlohmann::json()))});
    return found;
}

// An empty expected value means the key must not exist (its create revision is 0), so these
// helpers cannot test for a key whose value is empty.
nlohmann::json condition(const std::string& key, const std::string& expected_value) {
    if (expected_value.empty())
        return {{"key", to_base64(key)}, {"target", "CREATE"}, {"result", "EQUAL"}, {"create_revision", 0}};
    return {{"key", to_base64(key)}, {"target", "VALUE"}, {"result", "EQUAL"}, {"value", to_base64(expected_value)}};
}

// Lease 0 leaves the key without a lease: it stays until deleted.
nlohmann::json put_request(const std::string& key, const std::string& value, std::int64_t lease) {
    nlohmann::json put = {{"key", to_base64(key)}, {"value", to_base64(value)}};
    if (lease != 0) put["lease"] = std::to_string(lease);
    return {{"request_put", put}};
}
}  // namespace

std::vector<KeyValue> EtcdClient::range_prefix(const std::string& prefix) {
    return key_values(call("/v3/kv/range", prefix_range(prefix)));
}

// One transaction without comparisons always runs its success branch, and etcd answers every read
// at the same revision, so the prefixes are read as one consistent picture.
std::vector<std::vector<KeyValue>> EtcdClient::range_prefixes(const std::vector<std::string>& prefixes) {
    nlohmann::json reads = nlohmann::json::array();
    for (const std::string& prefix : prefixes) reads.push_back({{"request_range", prefix_range(prefix)}});
    nlohmann::json answer = call("/v3/kv/txn", {{"success", reads}});
    std::vector<std::vector<KeyValue>> found;
    for (const nlohmann::json& response : answer.value("responses", nlohmann::json::array()))
        found.push_back(key_values(response.value("response_range", nlohmann::json::object())));
    if (found.size() != prefixes.size()) throw EtcdError("etcd answered a read of several prefixes in part");
    return found;
}

// Claims keys in transactions of at most 128: 300 keys go as 128, 128 and 44. Each transaction is
// all or nothing, so one taken key fails its whole batch, which then falls back to one conditional
// put per key. Returns only the keys this call created.
std::vector<std::string> EtcdClient::create_all(const std::vector<std::string>& keys, const std::string& value,
                                                std::int64_t lease) {
    std::vector<std::string> created;
    for (std::size_t start = 0; start < keys.size(); start += kMostOperations) {
        const std::size_t end = std::min(keys.size(), start + kMostOperations);
        nlohmann::json compare = nlohmann::json::array(), puts = nlohmann::json::array();
        for (std::size_t i = start; i < end; ++i) {
            compare.push_back(condition(keys[i], ""));
            puts.push_back(put_request(keys[i], value, lease));
        }
        if (call("/v3/kv/txn", {{"compare", compare}, {"success", puts}}).value("succeeded", false)) {
            created.insert(created.end(), keys.begin() + static_cast<std::ptrdiff_t>(start),
                           keys.begin() + static_cast<std::ptrdiff_t>(end));
            continue;
        }
        // Another host took one of them meanwhile: one by one, so that the rest are still claimed.
        for (std::size_t i = start; i < end; ++i)
            if (put_if(keys[i], "", value, lease)) created.push_back(keys[i]);
    }
    return created;
}

// Writes without lease or condition, in batches of at most 128.
void EtcdClient::put_all(const std::vector<std::pair<std::string, std::string>>& entries) {
    for (std::size_t start = 0; start < entries.size(); start += kMostOperations) {
        nlohmann::json puts = nlohmann::json::array();
        for (std::size_t i = start; i < std::min(entries.size(), start + kMostOperations); ++i)
            puts.push_back(put_request(entries[i].first, entries[i].second, 0));
        call("/v3/kv/txn", {{"success", puts}});
    }
}

// The put happens only if the comparison holds; the return value says whether it did.
bool EtcdClient::put_if(const std::string& key, const std::string& expected_value, const std::string& value,
                        std::int64_t lease) {
    nlohmann::json answer = call("/v3/kv/txn", {{"compare", nlohmann::json::array({condition(key, expected_value)})},
                                                {"success", nlohmann::json::array({put_request(key, value, lease)})}});
    return answer.value("succeeded", false);
}

bool EtcdClient::delete_if(const std::string& key, const std::string& expected_value) {
    nlohmann::json answer =
        call("/v3/kv/txn", {{"compare", nlohmann::json::array({condition(key, expected_value)})},
                            {"success", nlohmann::json::array({{{"request_delete_range", {{"key", to_base64(key)}}}}})}});
    return answer.value("succeeded", false);
}

void EtcdClient::put(const std::string& key, const std::string& value, std::int64_t lease) {
    nlohmann::json put = {{"key", to_base64(key)}, {"value", to_base64(value)}};
    if (lease != 0) put["lease"] = std::to_string(lease);
    call("/v3/kv/put", put);
}

// EVP_EncodeBlock writes 4 characters for each started group of 3 bytes plus a closing NUL: 5
// bytes need 8 characters plus 1. The resize to the returned length drops the NUL.
std::string to_base64(std::string_view bytes) {
    std::string text(4 * ((bytes.size() + 2) / 3) + 1, '\0');
    int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(text.data()),
                                 reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
    text.resize(static_cast<std::size_t>(length));
    return text;
}

// The buffer is at most 3 bytes per 4 characters, plus slack.
std::string from_base64(std::string_view text) {
    if (text.empty()) return {};
    std::string bytes(3 * (text.size() / 4) + 3, '\0');
    int length = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(bytes.data()),
                                 reinterpret_cast<const unsigned char*>(text.data()), static_cast<int>(text.size()));
    if (length < 0) throw EtcdError("etcd sent a value that is not base64");
    // EVP_DecodeBlock counts the padding's bytes as data.
    std::size_t padding = 0;
    // A 4-character text ending in "==" decodes to a count of 3 bytes, less 2 for the padding,
    // leaving 1 byte.
    for (std::size_t i = text.size(); i > 0 && text[i - 1] == '='; --i) ++padding;
    bytes.resize(static_cast<std::size_t>(length) - padding);
    return bytes;
}

std::string prefix_end(std::string prefix) {
    // The last byte is raised by one ("ab" becomes "ac"). A trailing 0xff cannot be raised, so it
    // is dropped and the byte before it is raised instead: "a" followed by 0xff becomes "b".
    while (!prefix.empty()) {
        unsigned char last = static_cast<unsigned char>(prefix.back());
        if (last < 0xff) {
            prefix.back() = static_cast<char>(last + 1);
            return prefix;
        }
        prefix.pop_back();
    }
    return std::string(1, '\0');  // every key
}

}  // namespace cluster
