#include "app/web/sessions.h"

#include <sodium.h>

#include <algorithm>
#include <vector>

namespace web {
namespace {

constexpr auto kLongest = std::chrono::hours(12);
constexpr int kFreeFailures = 5;
constexpr int kLongestWaitSeconds = 300;

}  // namespace

std::string random_token(std::size_t bytes) {
    if (sodium_init() < 0) throw std::runtime_error("libsodium cannot be initialised");
    std::vector<unsigned char> random(bytes);
    randombytes_buf(random.data(), random.size());
    std::string hex(bytes * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
    hex.pop_back();
    return hex;
}

bool same_secret(const std::string& a, const std::string& b) {
    return a.size() == b.size() && sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

std::string SessionStore::create(const std::string& user, Role role) {
    std::string id = random_token();
    Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    // Ended sessions go when a new one comes, so the table never grows with abandoned browsers.
    for (auto it = sessions_.begin(); it != sessions_.end();)
        it = (now - it->second.last_seen > idle_ || now - it->second.created > kLongest) ? sessions_.erase(it)
                                                                                          : std::next(it);
    sessions_[id] = {{user, role, random_token()}, now, now};
    return id;
}

std::optional<Session> SessionStore::find(const std::string& id) {
    Clock::time_point now = Clock::now();
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = sessions_.find(id);
    if (found == sessions_.end()) return std::nullopt;
    if (now - found->second.last_seen > idle_ || now - found->second.created > kLongest) {
        sessions_.erase(found);
        return std::nullopt;
    }
    found->second.last_seen = now;
    return found->second.session;
}

void SessionStore::end(const std::string& id) {
    std::lock_guard<std::mutex> guard(mutex_);
    sessions_.erase(id);
}

int LoginThrottle::wait_seconds(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    auto found = keys_.find(key);
    if (found == keys_.end()) return 0;
    auto left = std::chrono::ceil<std::chrono::seconds>(found->second.next_try - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

void LoginThrottle::failed(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    Entry& entry = keys_[key];
    ++entry.failures;
    if (entry.failures < kFreeFailures) return;
    int doublings = std::min(entry.failures - kFreeFailures, 8);
    int wait = std::min(2 << doublings, kLongestWaitSeconds);
    entry.next_try = Clock::now() + std::chrono::seconds(wait);
}

void LoginThrottle::succeeded(const std::string& key) {
    std::lock_guard<std::mutex> guard(mutex_);
    keys_.erase(key);
}

}  // namespace web
