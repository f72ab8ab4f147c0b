/*
 * Derives the change queues once from the category table and counts, per machine number and queue,
 * the entries with a STATE in one UNION ALL statement built from them. QueueBacklog keeps one
 * machine number's per-queue counts; read_queue_backlog fills a map of them by machine number and
 * backlog_of looks one up.
 */
#include "transfer/watch/queue_backlog.h"

#include "transfer/category_table.h"
#include "transfer/database/text_util.h"

namespace transfer {
namespace {

// Fixed names only, from the category table: each branch names the queue it counts.
std::string backlog_sql() {
    std::string sql;
    for (const ChangeQueue& queue : change_queues()) {
        // The separator goes only between branches; with no queues the statement stays empty.
        if (!sql.empty()) sql += " UNION ALL ";
        // COUNT(STATE) skips NULLs, so a group holding only NULL-STATE entries reports 0 and the
        // reader drops it.
        sql += "SELECT '" + queue.table + "' AS QUEUE_TABLE, MCH_NO, COUNT(STATE) AS WAITING FROM " + queue.table +
               " GROUP BY MCH_NO";
    }
    return sql;
}

}  // namespace

const std::vector<ChangeQueue>& change_queues() {
    // Built on the first call and kept; categories with an empty change_queue get no queue.
    static const std::vector<ChangeQueue> queues = [] {
        std::vector<ChangeQueue> made;
        for (const CategoryEntry& category : category_table())
            if (!category.change_queue.empty()) made.push_back({category.change_queue, category.number});
        return made;
    }();
    return queues;
}

int QueueBacklog::in(std::string_view table) const {
    auto found = waiting.find(table);
    return found == waiting.end() ? 0 : found->second;
}

int QueueBacklog::total() const {
    int sum = 0;
    for (const auto& [table, count] : waiting) sum += count;
    return sum;
}

std::map<std::string, QueueBacklog, std::less<>> read_queue_backlog(Connection& head_office) {
    // The statement is built once, since the queue list never changes after its first call.
    static const std::string sql = backlog_sql();
    ResultSet rows = head_office.query(sql);
    std::map<std::string, QueueBacklog, std::less<>> backlog;
    for (; !rows.eof(); rows.next()) {
        int waiting = static_cast<int>(std::stol(rows.text("WAITING")));
        if (waiting == 0) continue;
        // Both texts are trimmed so keys match queue.table and queue keys; += merges rows that
        // land on the same keys after trimming.
        QueueBacklog& queues = backlog[std::string(without_trailing_blanks(rows.text("MCH_NO")))];
        queues.waiting[std::string(without_trailing_blanks(rows.text("QUEUE_TABLE")))] += waiting;
    }
    return backlog;
}

QueueBacklog backlog_of(const std::map<std::string, QueueBacklog, std::less<>>& backlog, std::string_view queue_key) {
    auto found = backlog.find(queue_key);
    return found == backlog.end() ? QueueBacklog{} : found->second;
}

}  // namespace transfer
