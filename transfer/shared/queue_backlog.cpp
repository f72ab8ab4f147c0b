/*
 * Counts the queued entries each machine number still has waiting, for status display. One UNION
 * ALL statement, built once, asks every queue in change_queues() for its per-machine count.
 * read_queue_backlog keeps only non-zero counts, in a vector indexed by queue position. backlog_of
 * then looks a machine up and falls back to all zeros.
 */
#include "transfer/shared/queue_backlog.h"

#include "transfer/database/text_util.h"

namespace transfer {
namespace {

// Fixed names only: each branch says by its number which queue it counts.
std::string backlog_sql() {
    std::string sql;
    const std::vector<ChangeQueue>& queues = change_queues();
    for (size_t i = 0; i < queues.size(); ++i) {
        if (!sql.empty()) sql += " UNION ALL ";
        // COUNT(STATE) skips NULL states, which never leave the queue. Branch i reads, for
        // example, "SELECT 1 AS QUEUE_NUMBER, MCH_NO, COUNT(STATE) ... FROM MEMBER_TEMP".
        sql += "SELECT " + std::to_string(i) + " AS QUEUE_NUMBER, MCH_NO, COUNT(STATE) AS WAITING FROM " +
               queues[i].table + " GROUP BY MCH_NO";
    }
    return sql;
}

}  // namespace

const std::vector<ChangeQueue>& change_queues() {
    static const std::vector<ChangeQueue> queues = {
        {"PRODUCT_TEMP", 0}, {"MEMBER_TEMP", 7}, {"PSALE_TEMP", 6}, {"PTSALE_TEMP", 8}, {"GSALE_TEMP", 12},
    };
    return queues;
}

std::map<std::string, QueueBacklog> read_queue_backlog(Connection& head_office) {
    static const std::string sql = backlog_sql();
    ResultSet rows = head_office.query(sql);
    std::map<std::string, QueueBacklog> backlog;
    for (; !rows.eof(); rows.next()) {
        int waiting = static_cast<int>(std::stol(rows.text("WAITING")));
        // A machine whose entries all have a NULL STATE gets no key at all.
        if (waiting == 0) continue;
        // Numbers differing only in trailing blanks share one key, so their counts add up in the
        // += below.
        QueueBacklog& counts = backlog[std::string(without_trailing_blanks(rows.text("MCH_NO")))];
        // Sizes a new entry to one slot per queue; on an existing entry this leaves it unchanged.
        counts.resize(change_queues().size(), 0);
        counts[static_cast<size_t>(std::stol(rows.text("QUEUE_NUMBER")))] += waiting;
    }
    return backlog;
}

QueueBacklog backlog_of(const std::map<std::string, QueueBacklog>& backlog,
                        const std::string& machine_number) {
    auto found = backlog.find(std::string(without_trailing_blanks(machine_number)));
    return found == backlog.end() ? QueueBacklog(change_queues().size(), 0) : found->second;
}

}  // namespace transfer
