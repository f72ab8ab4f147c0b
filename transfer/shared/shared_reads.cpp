#include "transfer/shared/shared_reads.h"

namespace transfer {
namespace {

// The same statement with the same values gives the same rows within one run.
std::string key_of(std::string_view sql, const Params& params) {
    std::string key(sql);
    for (const auto& [name, value] : params) {
        key += '\x1f';
        key += name;
        key += '=';
        key += std::to_string(static_cast<int>(value.kind()));
        key += ':';
        key += value.text();
    }
    return key;
}

}  // namespace

ResultSet SharedReads::query(Connection& head_office, std::string_view sql, const Params& params) {
    std::string key = key_of(sql, params);
    std::promise<std::shared_ptr<const ResultSet>> promise;
    Shared shared;
    bool reader = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = results_.find(key);
        if (it == results_.end()) {
            shared = promise.get_future().share();
            results_.emplace(key, shared);
            reader = true;
        } else {
            shared = it->second;
        }
    }
    if (reader) {
        try {
            promise.set_value(std::make_shared<const ResultSet>(head_office.query(sql, params)));
        } catch (...) {
            promise.set_exception(std::current_exception());
            std::lock_guard<std::mutex> lock(mutex_);
            results_.erase(key);
        }
    }
    return shared.get()->shared_view();
}

}  // namespace transfer
