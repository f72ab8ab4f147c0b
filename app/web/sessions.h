#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "app/web/accounts.h"

namespace web {

/// A logged-in browser: who, with which role, and the token every action must carry back (CSRF).
struct Session {
    std::string user;
    Role role = Role::Viewer;
    std::string csrf_token;
};

/// Sessions kept in memory (a restart logs everybody out). A session id is 32 random bytes, given to the
/// browser in an HttpOnly SameSite=Strict cookie; it ends after `idle` without a request and after 12 hours in
/// any case. Requests come in on the server's threads: one mutex guards the table.
class SessionStore {
public:
    using Clock = std::chrono::steady_clock;
    explicit SessionStore(std::chrono::minutes idle) : idle_(idle) {}

    /// A new session; returns its id.
    std::string create(const std::string& user, Role role);
    /// The session of `id`, when it has not ended; counts as activity.
    std::optional<Session> find(const std::string& id);
    void end(const std::string& id);
    /// True while the session of `id` has not ended; unlike find(), not counted as activity (an open event
    /// stream does not keep its session alive).
    bool alive(const std::string& id);

private:
    struct Entry {
        Session session;
        Clock::time_point created;
        Clock::time_point last_seen;
    };
    std::chrono::minutes idle_;
    std::mutex mutex_;
    std::map<std::string, Entry> sessions_;

    bool ended(const Entry& entry, Clock::time_point now) const;
};

/// Slows password guessing without letting a stranger lock an operator out. Failures are counted per client
/// address (20 free, for an office behind one address) and per account name from that address (5 free); past
/// them each further try of that key must wait, 2 s doubling with each failure up to 5 minutes. Failures for a
/// name from other addresses never hold up its owner at her own. A try is counted as it is admitted, in the same
/// step as the check, so tries sent at once cannot slip past the count; a success takes its count back and
/// clears both keys. Names are kept only as a hash. What is kept is bounded: keys whose wait is long over go,
/// and past `most_keys` the longest untouched go first. One mutex guards the table.
class LoginGate {
public:
    using Clock = std::chrono::steady_clock;
    using Now = std::function<Clock::time_point()>;
    /// `now` tells the time (tests hand in their own clock).
    explicit LoginGate(std::size_t most_keys = 20000, Now now = Clock::now)
        : most_keys_(most_keys), now_(std::move(now)) {}

    /// 0 when a login of `name` from `address` may be tried now (and is counted as failed until succeeded()), else
    /// the seconds to wait (and nothing is counted).
    int admit(const std::string& name, const std::string& address);
    /// The login admitted for `name` from `address` succeeded.
    void succeeded(const std::string& name, const std::string& address);
    /// Keys kept now (for tests and the memory bound).
    std::size_t kept();

private:
    struct Entry {
        int failures = 0;
        Clock::time_point next_try{};
        Clock::time_point last_seen{};
    };
    std::size_t most_keys_;
    Now now_;
    std::mutex mutex_;
    std::map<std::string, Entry> keys_;
    int admitted_since_prune_ = 0;

    int wait_of(const std::string& key, Clock::time_point now) const;  // with mutex_ held
    void count(const std::string& key, int free_failures, Clock::time_point now);  // with mutex_ held
    void prune(Clock::time_point now);  // with mutex_ held
};

/// A short hash of an account name, for what is kept about strangers' tries: never the name typed itself.
std::string name_key(const std::string& name);

/// `bytes` random bytes as hex text (libsodium's generator).
std::string random_token(std::size_t bytes = 32);
/// Compares two secrets in time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

}  // namespace web
