/*
 * Keeps logged-in sessions and throttles login tries, both in memory, each behind its own mutex.
 * SessionStore maps random ids to sessions and drops ended ones lazily, on lookup and on each
 * create. LoginGate keeps per-key failure counts with a next allowed try: admit() checks and
 * counts in one locked step, succeeded() erases the keys, and prune() bounds the table.
 * random_token, same_secret and name_key wrap libsodium for ids, comparison and hashing.
 */
#include "app/web/sessions.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace web {
namespace {

// Absolute session lifetime, counted from creation however active the session is.
constexpr auto kLongest = std::chrono::hours(12);
constexpr int kFreeFailures = 5;
constexpr int kFreeFailuresPerAddress = 20;
// prune() runs at least once per this many admitted tries, even when the table is not full.
constexpr int kPruneEvery = 256;
constexpr int kLongestWaitSeconds = 300;

}  // namespace

std::string random_token(std::size_t bytes) {
    // sodium_init may be called repeatedly; only a negative result is a failure.
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    std::vector<unsigned char> random(bytes);
    randombytes_buf(random.data(), random.size());
    // One extra byte holds the terminating NUL that sodium_bin2hex writes, which pop_back removes;
    // 32 bytes give 64 hex characters.
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    hex.pop_back();
    return hex;
}

bool same_secret(const std::string& a, const std::string& b) {
    // Lengths are compared first and openly; only the contents are compared in constant time.
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool SessionStore::ended(const Entry& entry, Clock::time_point now) const {
    // Either limit ends a session: idle time since last_seen, or age since created beyond
    // kLongest.
    return now - entry.last_seen > idle_ || now - entry.created > kLongest;
}

std::string SessionStore::create(const std::string& user, Role role) {
    std::string id = random_token();
    Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    // Ended sessions go when a new one comes, so the table never grows with abandoned browsers.
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = ended(it->second, now) ? sessions_.erase(it) : std::next(it);
    // Each session gets its own CSRF token, separate from the id, and starts with created and
    // last_seen both set to now.
    sessions_[id] = {{user, role, random_token()}, now, now};
    return id;
}

std::optional<Session> SessionStore::find(const std::string& id) {
    Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return std::nullopt;
    // Ended sessions are erased here as they are found.
    if (ended(found->second, now)) {
        sessions_.erase(found);
        return std::nullopt;
    }
    // Refreshing last_seen is what keeps an active session alive; alive() does not refresh it.
    found->second.last_seen = now;
    return found->second.session;
}

bool SessionStore::alive(const std::string& id) {
    Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = sessions_.find(id);
    return found != sessions_.end() && !ended(found->second, now);
}

void SessionStore::end(const std::string& id) {
    std::lock_guard<std::mutex> guard(mutex_);
    sessions_.erase(id);
}

std::string name_key(const std::string& name) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    unsigned char hash[16];
    // A 16-byte unkeyed generic hash, written as 32 hex characters. The same name always gives the
    // same key, so failures per name can be counted without keeping the name.
    crypto_generichash(hash, sizeof hash, reinterpret_cast<const unsigned char*>(name.data()), name.size(), nullptr,
                       0);
    char hex[sizeof hash * 2 + 1];
    sodium_bin2hex(hex, sizeof hex, hash, sizeof hash);
    return hex;
}

int LoginGate::wait_of(const std::string& key, Clock::time_point now) const {
    auto found = keys_.find(key);
    if (found == keys_.end()) return 0;
    // Rounded up, so 1.2 s left reports 2 and a pending wait never reports 0.
    auto left = std::chrono::ceil<std::chrono::seconds>(found->second.next_try - now).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void LoginGate::count(const std::string& key, int free_failures, Clock::time_point now) {
    Entry& entry = keys_[key];
    ++entry.failures;
    entry.last_seen = now;
    // The count includes the try being admitted: with 5 free, the 5th admitted try makes the 6th
    // wait 2 s.
    if (entry.failures < free_failures) return;
    int doublings = std::min(entry.failures - free_failures, 8);
    // 2 << d gives 2, 4, 8 and so on seconds. d is capped at 8 (512) and the wait at 300, so from
    // a name key's 13th failure every wait is 5 minutes.
    int wait = std::min(2 << doublings, kLongestWaitSeconds);
    entry.next_try = now + std::chrono::seconds(wait);
}

void LoginGate::prune(Clock::time_point now) {
    // A key quiet for twice the longest wait has nothing left to slow down.
    const auto forgotten = std::chrono::seconds(2 * kLongestWaitSeconds);
    // This pass removes only keys that have been quiet for 600 s and whose wait is over.
    for (auto it = keys_.begin(); it != keys_.end();)
        it = now - it->second.last_seen > forgotten && now >= it->second.next_try ? keys_.erase(it) : std::next(it);
    // Still full: the quarter untouched longest goes in one pass, so that a crowd of strangers' tries does not
    // make every further try search the whole table again.
    if (keys_.size() + 2 <= most_keys_) return;
    std::vector<std::map<std::string, Entry>::iterator> by_age;
    by_age.reserve(keys_.size());
    for (auto it = keys_.begin(); it != keys_.end(); ++it) by_age.push_back(it);
    const std::size_t over = keys_.size() + 2 - most_keys_;
    // At least a quarter, at least enough to make room for two keys, and at least one: with 20000
    // allowed and 19999 kept, 4999 go.
    const std::size_t going = std::min(keys_.size(), std::max({keys_.size() / 4, over, std::size_t{1}}));
    // nth_element puts the `going` oldest entries by last_seen first. Erasing map iterators leaves
    // the other iterators in by_age valid.
    std::nth_element(by_age.begin(), by_age.begin() + static_cast<std::ptrdiff_t>(going - 1), by_age.end(),
                     [](const auto& a, const auto& b) { return a->second.last_seen < b->second.last_seen; });
    for (std::size_t k = 0; k < going; ++k) keys_.erase(by_age[k]);
}

int LoginGate::admit(const std::string& name, const std::string& address) {
    const std::string by_address = "address " + address;
    // Both keys are hashed and built outside the lock, since building them does not touch the
    // table.
    const std::string by_name = "name " + name_key(name) + " from " + address;
    const Clock::time_point now = now_();
    std::lock_guard<std::mutex> guard(mutex_);
    // The longer of the two waits wins; while either key waits, neither count moves.
    int wait = std::max(wait_of(by_address, now), wait_of(by_name, now));
    if (wait > 0) return wait;
    // Pruned when the table could not take two new keys, or every kPruneEvery admissions; the
    // counter advances only while the table has room.
    if (keys_.size() + 2 > most_keys_ || ++admitted_since_prune_ >= kPruneEvery) {
        prune(now);
        admitted_since_prune_ = 0;
    }
    // Counted before the password is checked, so tries sent at the same time each see the earlier
    // tries' counts.
    count(by_address, kFreeFailuresPerAddress, now);
    count(by_name, kFreeFailures, now);
    return 0;
}

void LoginGate::succeeded(const std::string& name, const std::string& address) {
    std::lock_guard<std::mutex> guard(mutex_);
    keys_.erase("address " + address);
    keys_.erase("name " + name_key(name) + " from " + address);
}

std::size_t LoginGate::kept() {
    std::lock_guard<std::mutex> guard(mutex_);
    return keys_.size();
}

}  // namespace web
