#include "transfer/shared/shared_reads.h"

#include "transfer/run_context.h"

namespace transfer {
namespace {

// The same statement with the same values gives the same rows within one run. A control character starts each
// part, so no statement text can pass for a key made by object().
std::string key_of(std::string_view sql, const Params& params) {
    std::string key = "\x1e" + std::string(sql);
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
    std::shared_ptr<const void> rows =
        shared(key_of(sql, params), [&] { return std::make_shared<const ResultSet>(head_office.query(sql, params)); });
    return static_cast<const ResultSet*>(rows.get())->shared_view();
}

std::shared_ptr<const void> SharedReads::shared(const std::string& key,
                                                const std::function<std::shared_ptr<const void>()>& make) {
    std::promise<std::shared_ptr<const void>> promise;
    Shared shared;
    bool maker = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = results_.find(key);
        if (it == results_.end()) {
            shared = promise.get_future().share();
            results_.emplace(key, shared);
            maker = true;
        } else {
            shared = it->second;
        }
    }
    if (maker) {
        try {
            promise.set_value(make());
        } catch (...) {
            promise.set_exception(std::current_exception());
            std::lock_guard<std::mutex> lock(mutex_);
            results_.erase(key);
        }
    }
    return shared.get();
}

// The context's member that needs the shared reads: it lives here so that the context stays below this piece.
ResultSet RunContext::shared_query(std::string_view sql, const Params& params) const {
    return shared_reads ? shared_reads->query(head_office, sql, params) : head_office.query(sql, params);
}

}  // namespace transfer
