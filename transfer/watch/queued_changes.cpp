/*
 * Turns the queue backlog into, per machine number, the categories whose queue holds entries;
 * machine numbers without entries never appear.
 */
#include "transfer/watch/queued_changes.h"

#include "transfer/watch/queue_backlog.h"

namespace transfer {

QueuedChanges queued_changes(Connection& head_office) {
    QueuedChanges changes;
    for (const auto& [machine_number, backlog] : read_queue_backlog(head_office))
        for (const ChangeQueue& queue : change_queues())
            if (backlog.in(queue.table) > 0) changes[machine_number].insert(queue.category);
    return changes;
}

}  // namespace transfer
