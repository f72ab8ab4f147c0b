#include "transfer/shared/consumed_queue.h"

#include <exception>
#include <stdexcept>

#include "transfer/database/database_error.h"

namespace transfer {
namespace {

constexpr const char* kDeletedState = "DELETE";
// Entries are removed a batch at a time (a round trip per entry would cost as much as sending the row); unused
// places of a batch hold NULL, which matches no entry. One statement text serves every batch.
constexpr int kEntriesPerRemoval = 50;

bool plain_identifier(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

std::string batch_removal(const std::string& table, const char* state_test) {
    std::string sql = "DELETE FROM " + table + " WHERE MCH_NO = :MCH_NO AND STATE " + state_test +
                      " :STATE AND RDB$DB_KEY IN (";
    for (int i = 0; i < kEntriesPerRemoval; ++i) sql += (i ? ",:ENTRY_KEY" : ":ENTRY_KEY") + std::to_string(i);
    return sql + ")";
}

bool is_connection_loss(const std::exception_ptr& failure) {
    try {
        std::rethrow_exception(failure);
    } catch (const DatabaseError& error) {
        return error.category() == DatabaseError::Category::ConnectionLost;
    } catch (...) {
        return false;
    }
}

}  // namespace

ConsumedQueue::ConsumedQueue(std::string table, std::string key_column) : table_(std::move(table)) {
    // The names are pasted into SQL, so only the system's own plain names are accepted.
    if (!plain_identifier(table_) || !plain_identifier(key_column))
        throw std::invalid_argument("queue names must be plain upper-case identifiers");
    std::string select = "SELECT RDB$DB_KEY, " + key_column + " FROM " + table_ + " WHERE MCH_NO = :MCH_NO AND STATE ";
    deletions_sql_ = select + "= :STATE";
    changes_sql_ = select + "<> :STATE";
    consume_deletions_sql_ = batch_removal(table_, "=");
    consume_changes_sql_ = batch_removal(table_, "<>");
}

std::vector<ConsumedQueue::Entry> ConsumedQueue::read(RunContext& context, const std::string& sql) const {
    ResultSet rows = context.head_office.query(sql, {{"MCH_NO", context.machine_number}, {"STATE", kDeletedState}});
    std::vector<Entry> entries;
    entries.reserve(static_cast<size_t>(rows.record_count()));
    for (; !rows.eof(); rows.next()) entries.push_back({rows.text(0), rows.value(1)});
    return entries;
}

std::vector<ConsumedQueue::Entry> ConsumedQueue::deletions(RunContext& context) const {
    return read(context, deletions_sql_);
}

std::vector<ConsumedQueue::Entry> ConsumedQueue::changes(RunContext& context) const {
    return read(context, changes_sql_);
}

void ConsumedQueue::consume(RunContext& context, const std::vector<Entry>& entries, bool deletion_entries) const {
    if (entries.empty()) return;
    // A run that writes nothing counts what it would consume.
    if (!context.writes()) {
        context.tally.consumed += static_cast<int>(entries.size());
        return;
    }
    const std::string& sql = deletion_entries ? consume_deletions_sql_ : consume_changes_sql_;
    Transaction transaction(context.head_office);
    long consumed = 0;
    for (size_t first = 0; first < entries.size(); first += kEntriesPerRemoval) {
        Params params = {{"MCH_NO", context.machine_number}, {"STATE", kDeletedState}};
        for (size_t i = 0; i < static_cast<size_t>(kEntriesPerRemoval); ++i) {
            Value key = first + i < entries.size() ? Value(entries[first + i].entry_key) : Value();
            params.emplace_back("ENTRY_KEY" + std::to_string(i), std::move(key));
        }
        consumed += context.head_office.execute_counted(sql, params);
    }
    transaction.commit();
    context.tally.consumed += static_cast<int>(consumed);
}

void ConsumedQueue::apply_deletions(RunContext& context, const std::function<void(const Entry&)>& remove) const {
    std::vector<Entry> read_entries;
    size_t done = 0;
    std::exception_ptr failure;
    try {
        read_entries = deletions(context);
        for (; done < read_entries.size(); ++done) remove(read_entries[done]);
    } catch (...) {
        failure = std::current_exception();
    }
    // A removal cut off by a lost link never reached the terminal: the entry and the ones after it stay queued,
    // or the row would stay on the till for good (no full transfer removes it either).
    std::vector<Entry> consumed = read_entries;
    if (failure && is_connection_loss(failure)) consumed.resize(done);
    try {
        consume(context, consumed, true);
    } catch (...) {
        if (!failure) throw;
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace transfer
