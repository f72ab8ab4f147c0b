#pragma once

#include <chrono>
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

private:
    struct Entry {
        Session session;
        Clock::time_point created;
        Clock::time_point last_seen;
    };
    std::chrono::minutes idle_;
    std::mutex mutex_;
    std::map<std::string, Entry> sessions_;
};

/// Slows password guessing: after 5 failed logins in a row for one key (a client address, an account name)
/// each further try must wait, 2 s doubling with each failure up to 5 minutes. A success clears the key. One
/// mutex guards the table.
class LoginThrottle {
public:
    using Clock = std::chrono::steady_clock;
    /// Seconds `key` must still wait before a try is heard; 0 when it may try now.
    int wait_seconds(const std::string& key);
    void failed(const std::string& key);
    void succeeded(const std::string& key);

private:
    struct Entry {
        int failures = 0;
        Clock::time_point next_try{};
    };
    std::mutex mutex_;
    std::map<std::string, Entry> keys_;
};

/// `bytes` random bytes as hex text (libsodium's generator).
std::string random_token(std::size_t bytes = 32);
/// Compares two secrets in time that does not depend on where they differ.
bool same_secret(const std::string& a, const std::string& b);

}  // namespace web
