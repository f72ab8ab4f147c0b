#include "transfer/shared/marked_queue_cycle.h"

#include <stdexcept>
#include <vector>

#include "transfer/database/connection.h"
#include "transfer/shared/row_guard.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer {
namespace {

constexpr const char* kDeletedState = "DELETE";
constexpr const char* kTakenMark = "W";

bool plain_name(const std::string& name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return false;
    return true;
}

}  // namespace

MarkedQueueCycle::MarkedQueueCycle(std::string queue_table, std::string terminal_table,
                                   BillLineLoader load_lines, BillLineFields line_fields)
    : terminal_table_(std::move(terminal_table)),
      load_lines_(std::move(load_lines)),
      line_fields_(std::move(line_fields)) {
    // The names are pasted into SQL, so only the system's own plain names are accepted.
    if (!plain_name(queue_table) || !plain_name(terminal_table_))
        throw std::invalid_argument("queue and table names must be plain upper-case identifiers");
    const std::string& q = queue_table;
    mark_deletions_sql_ = "UPDATE " + q + " SET TRAN_CODE = :MARK WHERE MCH_NO = :MCH_NO AND STATE = :STATE";
    marked_bills_sql_ = "SELECT MASTERBILLID FROM " + q + " WHERE TRAN_CODE = :MARK AND MCH_NO = :MCH_NO";
    drop_marked_deletions_sql_ =
        "DELETE FROM " + q + " WHERE TRAN_CODE = :MARK AND MCH_NO = :MCH_NO AND STATE = :STATE";
    mark_changes_sql_ = "UPDATE " + q + " SET TRAN_CODE = :MARK WHERE MCH_NO = :MCH_NO AND STATE <> :STATE";
    drop_marked_changes_sql_ =
        "DELETE FROM " + q + " WHERE TRAN_CODE = :MARK AND MCH_NO = :MCH_NO AND STATE <> :STATE";
    // What the marks would take, for a run that writes nothing: after the deletion marks, every marked entry
    // (a cut-off cycle's too); after the change marks, the changes and the entries left marked without a state.
    deletion_bills_sql_ = "SELECT MASTERBILLID FROM " + q +
                          " WHERE MCH_NO = :MCH_NO AND (STATE = :STATE OR TRAN_CODE = :MARK)";
    change_bills_sql_ = "SELECT MASTERBILLID FROM " + q +
                        " WHERE MCH_NO = :MCH_NO AND (STATE <> :STATE OR (TRAN_CODE = :MARK AND STATE IS NULL))";
    count_entries_sql_ = "SELECT COUNT(*) FROM " + q + " WHERE MCH_NO = :MCH_NO AND ";
}

void MarkedQueueCycle::run(RunContext& context) const {
    Connection& head_office = context.head_office;
    const bool writes = context.writes();
    const Params queue_params = {
        {"MARK", kTakenMark}, {"MCH_NO", context.machine_number}, {"STATE", kDeletedState}};
    const Params marked_params = {{"MARK", kTakenMark}, {"MCH_NO", context.machine_number}};
    const Params entry_params = {{"MCH_NO", context.machine_number}, {"STATE", kDeletedState}};
    auto marked_bills = [&](const std::string& mark_sql, const std::string& unmarked_sql) {
        if (!writes) return head_office.query(unmarked_sql, queue_params);
        head_office.execute(mark_sql, queue_params);
        return head_office.query(marked_bills_sql_, marked_params);
    };
    auto drop_marked = [&](const std::string& drop_sql, const char* state_test) {
        if (writes) {
            context.tally.consumed += static_cast<int>(head_office.execute_counted(drop_sql, queue_params));
            return;
        }
        ResultSet count = head_office.query(count_entries_sql_ + state_test, entry_params);
        context.tally.consumed += static_cast<int>(count.value(0).to_double());
    };

    // Deletions: every marked bill leaves the terminal, including the changes a cut-off cycle had marked;
    // those are reloaded below.
    ResultSet marked = marked_bills(mark_deletions_sql_, deletion_bills_sql_);
    for (; !marked.eof(); marked.next())
        context.tables().remove(terminal_table_, RowMatch::where({{"MASTERBILLID", marked.value(0)}}));
    drop_marked(drop_marked_deletions_sql_, "STATE = :STATE");

    // Changes: each marked bill is read anew and replaces its terminal rows.
    ResultSet changed = marked_bills(mark_changes_sql_, change_bills_sql_);
    for (; !changed.eof(); changed.next()) reload_bill(context, changed.value(0));
    drop_marked(drop_marked_changes_sql_, "STATE <> :STATE");
}

void MarkedQueueCycle::reload_bill(RunContext& context, const Value& bill) const {
    ResultSet lines = load_lines_(context, bill);
    // A bill that yields no line (gone, voided, every line stopped) leaves the terminal as it is.
    if (lines.eof()) return;
    Transaction bill_transaction(context.terminal);
    context.tables().remove(terminal_table_, RowMatch::where({{"MASTERBILLID", bill}}));
    context.progress_maximum(lines.record_count());
    const std::string bill_key = bill.text();
    for (; !lines.eof(); lines.next()) {
        context.progress(lines.record_number());
        note_write(context, context.tables().append(terminal_table_, line_fields_(lines)), terminal_table_, bill_key);
    }
    bill_transaction.commit();
}

}  // namespace transfer
