/*
 * Turns row matches into SQL conditions and carries out each described write as a terminal
 * statement. `TablesTransaction` ties a terminal transaction to a group on the context's tables
 * and restores the sent and removed tallies unless committed. `WrittenTables` sends every write
 * straight to the terminal, and keeps one column-only row set per table for appends.
 */
#include "transfer/shared/terminal_tables.h"

#include <algorithm>
#include <map>

#include "transfer/database/editable_rows.h"
#include "transfer/run_context.h"

namespace transfer {

namespace {

// Each case returns its operator followed by the ":" that starts the bound marker; `Equal`, and
// any value outside the enum, gives " = :".
const char* comparison(MatchTerm::Test test) {
    switch (test) {
        case MatchTerm::Test::Before: return " < :";
        case MatchTerm::Test::AtMost: return " <= :";
        case MatchTerm::Test::AtLeast: return " >= :";
        case MatchTerm::Test::Equal: break;
    }
    return " = :";
}

}  // namespace

// The context's own members that need the tables: they live here so that the context stays below this piece.
TerminalTables& RunContext::tables() {
    // Created on first use only when nothing else was set, so a context without other tables
    // writes for real.
    if (!terminal_tables) terminal_tables = std::make_shared<WrittenTables>(*this);
    return *terminal_tables;
}

bool RunContext::writes() { return tables().writes(); }

// Every pair goes into one group, so all of them must hold at once (AND).
RowMatch RowMatch::where(const Params& equal_columns) {
    std::vector<MatchTerm> group;
    group.reserve(equal_columns.size());
    for (const auto& [column, value] : equal_columns) group.push_back({{column}, value, MatchTerm::Test::Equal});
    return RowMatch{{std::move(group)}};
}

RowMatch RowMatch::operator||(const RowMatch& other) const {
    RowMatch both = *this;
    both.any_of.insert(both.any_of.end(), other.any_of.begin(), other.any_of.end());
    return both;
}

// Terms within a group are joined by AND, and groups by OR, bracketed only when there are several.
// Markers are numbered from `params.size()`, so appending to filled params keeps the names unique.
// Example: where({{"A",1},{"B",2}}) || where({{"C",3}}) on empty params gives "(A = :ZK0 AND B =
// :ZK1) OR (C = :ZK2)".
std::string RowMatch::condition(Params& params) const {
    std::string sql;
    for (const std::vector<MatchTerm>& group : any_of) {
        std::string terms;
        for (const MatchTerm& term : group) {
            std::string joined;
            // Several columns are concatenated with SQL `||` before the test.
            for (const std::string& column : term.columns) joined += (joined.empty() ? "" : " || ") + column;
            std::string marker = "ZK" + std::to_string(params.size());
            terms += (terms.empty() ? "" : " AND ") + joined + comparison(term.test) + marker;
            params.emplace_back(marker, term.value);
        }
        // An empty group, as `every_row` builds it, matches every row.
        if (terms.empty()) terms = "1 = 1";
        sql += any_of.size() > 1 ? (sql.empty() ? "(" : " OR (") + terms + ")" : terms;
    }
    // With no groups at all, the condition matches nothing.
    return sql.empty() ? "1 = 0" : sql;
}

std::vector<std::string> RowMatch::columns() const {
    std::vector<std::string> named;
    for (const std::vector<MatchTerm>& group : any_of)
        for (const MatchTerm& term : group)
            for (const std::string& column : term.columns)
                if (std::find(named.begin(), named.end(), column) == named.end()) named.push_back(column);
    return named;
}

// The tallies are saved before the group opens, so a rollback can put them back exactly.
TablesTransaction::TablesTransaction(RunContext& context)
    : context_(context),
      transaction_(context.terminal),
      sent_before_(context.tally.sent),
      removed_before_(context.tally.removed) {
    context_.tables().begin_group();
}

TablesTransaction::~TablesTransaction() {
    if (committed_) return;
    context_.tables().end_group(false);
    context_.tally.sent = sent_before_;
    context_.tally.removed = removed_before_;
}

// The terminal commits first: if that throws, `committed_` stays false and the destructor undoes
// the group and the counts.
void TablesTransaction::commit() {
    transaction_.commit();
    committed_ = true;
    context_.tables().end_group(true);
}

struct WrittenTables::Appenders {
    std::map<std::string, EditableRows, std::less<>> by_table;
};

WrittenTables::WrittenTables(RunContext& context) : context_(context), appenders_(std::make_unique<Appenders>()) {}

WrittenTables::~WrittenTables() = default;

EditableRows& WrittenTables::appender(std::string_view table) {
    auto found = appenders_->by_table.find(table);
    if (found != appenders_->by_table.end()) return found->second;
    // Opened on "1 = 0", so it reads no rows; it is cached for this object's lifetime.
    return appenders_->by_table.emplace(std::string(table), context_.terminal.open_rows(table, "1 = 0")).first->second;
}

void WrittenTables::empty(std::string_view, std::string_view empty_sql) {
    context_.tally.removed += static_cast<int>(context_.terminal.execute_counted(empty_sql));
}

void WrittenTables::remove(std::string_view table, const RowMatch& match) {
    Params params;
    std::string sql = "DELETE FROM " + std::string(table) + " WHERE " + match.condition(params);
    context_.tally.removed += static_cast<int>(context_.terminal.execute_counted(sql, params));
}

ApplyResult WrittenTables::upsert(std::string_view table, const RowMatch& key, const Params& fields) {
    Params params;
    std::string condition = key.condition(params);
    return context_.terminal.upsert(table, condition, params, fields);
}

ApplyResult WrittenTables::append(std::string_view table, const Params& fields) {
    return appender(table).append_row(fields);
}

ApplyResult WrittenTables::insert(std::string_view, std::string_view insert_sql, const Params& fields) {
    return context_.terminal.write(insert_sql, fields);
}

ApplyResult WrittenTables::replace(std::string_view table, const RowMatch& key, const Params& fields) {
    Params params;
    // This deletion uses `execute`, not `execute_counted`, so the replaced rows stay out of
    // `removed`.
    context_.terminal.execute("DELETE FROM " + std::string(table) + " WHERE " + key.condition(params), params);
    return append(table, fields);
}

std::vector<std::string> WrittenTables::columns(std::string_view table) {
    std::vector<std::string> names;
    for (const Column& column : appender(table).columns()) names.push_back(column.field);
    return names;
}

}  // namespace transfer
