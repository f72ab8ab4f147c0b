#include "transfer/watch/queued_changes.h"

#include "transfer/shared/queue_backlog.h"

namespace transfer {

QueuedChanges queued_changes(Connection& head_office) {
    const std::vector<ChangeQueue>& queues = change_queues();
    QueuedChanges changes;
    for (const auto& [machine_number, waiting] : read_queue_backlog(head_office))
        for (size_t queue = 0; queue < waiting.size(); ++queue)
            if (waiting[queue] > 0) changes[machine_number].insert(queues[queue].category);
    return changes;
}

}  // namespace transfer
