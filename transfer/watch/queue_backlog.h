#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/database/connection.h"

namespace transfer {

/// A head-office change queue a changes-only transfer takes its work from, and the data category that consumes it.
struct ChangeQueue {
    std::string table;
    int category;
};

/// Every change queue, in category order, as the category table names them: PRODUCT_TEMP, PSALE_TEMP,
/// MEMBER_TEMP, PTSALE_TEMP, GSALE_TEMP.
const std::vector<ChangeQueue>& change_queues();

/// Entries waiting for one machine number, by change queue table; a queue without entries for it has none here.
struct QueueBacklog {
    std::map<std::string, int, std::less<>> waiting;

    /// Entries waiting in `table` (0 when none).
    int in(std::string_view table) const;
    /// Entries waiting in every queue together.
    int total() const;
};

/// Reads, in one head-office statement, how many entries each change queue holds for every machine number
/// that has any: the entries a run would take (a NULL STATE is neither a change nor a deletion and never
/// leaves its queue, so it is not counted). Keys are machine numbers as the database holds them (its text
/// encoding), without trailing blanks. Reads only.
std::map<std::string, QueueBacklog, std::less<>> read_queue_backlog(Connection& head_office);

/// The backlog of the machine number whose queue key (database bytes without trailing blanks) is `queue_key`:
/// empty when it has none.
QueueBacklog backlog_of(const std::map<std::string, QueueBacklog, std::less<>>& backlog, std::string_view queue_key);

}  // namespace transfer
