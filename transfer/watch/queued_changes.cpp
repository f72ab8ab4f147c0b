#include "transfer/watch/queued_changes.h"

#include <stdexcept>
#include <string_view>

#include "transfer/shared/queue_backlog.h"

namespace transfer {
namespace {

// The data category that consumes each change queue.
int category_of(std::string_view queue_table) {
    struct Consumer {
        std::string_view table;
        int category;
    };
    static constexpr Consumer kConsumers[] = {
        {"PRODUCT_TEMP", 0}, {"PSALE_TEMP", 6}, {"MEMBER_TEMP", 7}, {"PTSALE_TEMP", 8}, {"GSALE_TEMP", 12},
    };
    for (const Consumer& consumer : kConsumers)
        if (consumer.table == queue_table) return consumer.category;
    throw std::logic_error("no data category consumes the change queue " + std::string(queue_table));
}

}  // namespace

QueuedChanges queued_changes(Connection& head_office) {
    const std::vector<std::string>& tables = change_queue_tables();
    QueuedChanges changes;
    for (const auto& [machine_number, waiting] : read_queue_backlog(head_office))
        for (size_t queue = 0; queue < waiting.size(); ++queue)
            if (waiting[queue] > 0) changes[machine_number].insert(category_of(tables[queue]));
    return changes;
}

}  // namespace transfer
