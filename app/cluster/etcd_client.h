#pragma once

// etcd v3 through its JSON gateway (POST /v3/...): the same leases, transactions and ranges as its gRPC clients,
// over plain HTTP/1.1 or TLS, with nothing but Boost.Beast and OpenSSL, which the console already uses.

#include <chrono>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace cluster {

/// How to reach the etcd cluster. The password is a secret: it is sent to etcd only, never shown.
struct EtcdSettings {
    std::vector<std::string> endpoints;  ///< "http://host:port" or "https://host:port", tried in turn
    std::string user;                    ///< empty: etcd without authentication
    std::string password;
    std::string ca_file;                 ///< TLS: the authority etcd's certificate must come from (empty: system's)
    std::string cert_file;               ///< TLS client certificate and key, where etcd asks for one
    std::string key_file;
    /// One request to one member, connect to answer; past it the next member is asked.
    std::chrono::milliseconds timeout{1500};
};

/// etcd could not be asked (no member answered in time) or refused the request; what() names the member and the
/// reason, never the password.
class EtcdError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct KeyValue {
    std::string key;
    std::string value;
    std::int64_t lease = 0;
};

/// One connection to the etcd cluster, kept open between requests and moved to the next endpoint when a member
/// does not answer or has no leader. Not thread-safe: each thread that speaks to etcd has its own.
class EtcdClient {
public:
    explicit EtcdClient(EtcdSettings settings);
    ~EtcdClient();
    EtcdClient(const EtcdClient&) = delete;
    EtcdClient& operator=(const EtcdClient&) = delete;

    /// One gateway call: `path` as "/v3/kv/range", `body` as the gateway's JSON (keys and values in base64).
    nlohmann::json call(std::string_view path, const nlohmann::json& body);

    /// A new lease of `ttl`; its id.
    std::int64_t grant_lease(std::chrono::seconds ttl);
    /// Renews the lease; the time it has left, zero when etcd no longer knows it (it ran out or was revoked).
    std::chrono::seconds keep_alive(std::int64_t lease);
    void revoke_lease(std::int64_t lease);
    /// Every key that starts with `prefix`, in key order.
    std::vector<KeyValue> range_prefix(const std::string& prefix);
    /// The same for several prefixes, read in one request at one revision.
    std::vector<std::vector<KeyValue>> range_prefixes(const std::vector<std::string>& prefixes);
    /// Claims the keys that do not exist yet for `value` under `lease`, many in one request where none is taken
    /// meanwhile; the keys it got.
    std::vector<std::string> create_all(const std::vector<std::string>& keys, const std::string& value,
                                        std::int64_t lease);
    /// Writes every key and value in as few requests as etcd allows (a transaction holds at most 128 operations).
    void put_all(const std::vector<std::pair<std::string, std::string>>& entries);
    /// A put or delete when `key` holds what is expected: `expected_value` empty means "the key does not exist".
    /// True when the condition held and the change was made.
    bool put_if(const std::string& key, const std::string& expected_value, const std::string& value,
                std::int64_t lease);
    bool delete_if(const std::string& key, const std::string& expected_value);
    void put(const std::string& key, const std::string& value, std::int64_t lease = 0);

    /// Requests sent since the client was made (for the cost of the cluster at rest).
    long requests() const { return requests_; }

private:
    struct Link;
    EtcdSettings settings_;
    std::unique_ptr<Link> link_;
    std::size_t endpoint_ = 0;  // the member asked first: the last one that answered
    std::string token_;         // etcd's authentication token, when a user is set
    long requests_ = 0;

    nlohmann::json call_once(std::size_t endpoint, std::string_view path, const std::string& body, bool& retry_auth);
    void authenticate(std::size_t endpoint);
};

/// The gateway's byte strings are base64.
std::string to_base64(std::string_view bytes);
std::string from_base64(std::string_view text);
/// The first key after every key that starts with `prefix` (etcd's range_end for a prefix).
std::string prefix_end(std::string prefix);

}  // namespace cluster
