#include "transfer/shared/marked_queue_cycle.h"

#include <stdexcept>
#include <vector>

#include "transfer/database/connection.h"
#include "transfer/shared/row_guard.h"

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
                                   BillLineLoader load_lines, BillLineAppender append_line)
    : terminal_table_(std::move(terminal_table)),
      load_lines_(std::move(load_lines)),
      append_line_(std::move(append_line)) {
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
    remove_bill_sql_ = "DELETE FROM " + terminal_table_ + " WHERE MASTERBILLID = :MASTERBILLID";
}

void MarkedQueueCycle::run(RunContext& context) const {
    Connection& head_office = context.head_office;
    const Params queue_params = {
        {"MARK", kTakenMark}, {"MCH_NO", context.machine_number}, {"STATE", kDeletedState}};
    const Params marked_params = {{"MARK", kTakenMark}, {"MCH_NO", context.machine_number}};

    // Deletions: every marked bill leaves the terminal, including the changes a cut-off cycle had marked;
    // those are reloaded below.
    head_office.execute(mark_deletions_sql_, queue_params);
    ResultSet marked = head_office.query(marked_bills_sql_, marked_params);
    for (; !marked.eof(); marked.next())
        context.terminal.execute(remove_bill_sql_, {{"MASTERBILLID", marked.value(0)}});
    head_office.execute(drop_marked_deletions_sql_, queue_params);

    // Changes: each marked bill is read anew and replaces its terminal rows.
    head_office.execute(mark_changes_sql_, queue_params);
    ResultSet changed = head_office.query(marked_bills_sql_, marked_params);
    // Opened on no row: the appends need the table's columns only, not its whole content in memory.
    EditableRows target = context.terminal.open_rows(terminal_table_, "1 = 0");
    for (; !changed.eof(); changed.next()) reload_bill(context, target, changed.value(0));
    head_office.execute(drop_marked_changes_sql_, queue_params);
}

void MarkedQueueCycle::reload_bill(RunContext& context, EditableRows& target, const Value& bill) const {
    ResultSet lines = load_lines_(context, bill);
    // A bill that yields no line (gone, voided, every line stopped) leaves the terminal as it is.
    if (lines.eof()) return;
    Transaction bill_transaction(context.terminal);
    context.terminal.execute(remove_bill_sql_, {{"MASTERBILLID", bill}});
    context.progress_maximum(lines.record_count());
    const std::string bill_key = bill.text();
    for (; !lines.eof(); lines.next()) {
        context.progress(lines.record_number());
        note_write(context, append_line_(target, lines), terminal_table_, bill_key);
    }
    bill_transaction.commit();
}

}  // namespace transfer
