#pragma once

#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "transfer/database/connection.h"
#include "transfer/database/result_set.h"

namespace transfer {

/// Head-office results that the terminal turns of one run read alike (the product list of a top category), read
/// once and shared read-only between the turns, so memory does not grow with the number of terminals in
/// flight. Thread-safe: the mutex guards the map only; a result, once read, is never changed.
class SharedReads {
public:
    /// The rows of `sql` with `params`: the first caller reads them on its own head-office connection, every later
    /// caller (on any thread) gets a view of the same rows. A failed read is not kept: the next caller tries again.
    ResultSet query(Connection& head_office, std::string_view sql, const Params& params = {});

    /// Something made from the head office once per run and then only read (a store's price list), under a
    /// key that names what it holds and for whom ("store prices", store code): the first caller makes it, every
    /// later one gets the same object. A failure is not kept.
    template <typename T>
    std::shared_ptr<const T> object(const std::string& key, const std::function<std::shared_ptr<const T>()>& make) {
        return std::static_pointer_cast<const T>(
            shared(key, [&]() -> std::shared_ptr<const void> { return make(); }));
    }

private:
    using Shared = std::shared_future<std::shared_ptr<const void>>;
    std::mutex mutex_;
    std::map<std::string, Shared> results_;

    std::shared_ptr<const void> shared(const std::string& key, const std::function<std::shared_ptr<const void>()>& make);
};

}  // namespace transfer
