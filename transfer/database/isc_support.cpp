/*
 * Turns Firebird status vectors into DatabaseError values and wraps a transaction handle.
 * error_from joins the server's formatted messages, reads the SQLSTATE and the primary code, then
 * scans every code with for_each_code to pick a category. TransactionHandle starts a
 * read-committed transaction in its constructor, and rollback clears the handle so that a later
 * rollback does nothing.
 */
#include "transfer/database/isc_support.h"

#include <initializer_list>

namespace transfer::isc {

// Codes meaning the attachment itself is gone. error_from checks these before refusals, so a
// status vector holding both kinds counts as ConnectionLost.
bool is_connection_loss(long code) {
    switch (code) {
        case isc_network_error:
        case isc_net_connect_err:
        case isc_net_read_err:
        case isc_net_write_err:
        case isc_lost_db_connection:
        case isc_conn_lost:
        case isc_att_shutdown:
        case isc_shutdown:
        case isc_bad_db_handle:
        case isc_unavailable:
            return true;
        default:
            return false;
    }
}

namespace {

// Writes the server turned down because of their content or a lock: key clash, foreign key, check,
// an exception from a trigger, validation, update conflict, deadlock. They give RefusedWrite only
// when no connection-loss code is present.
bool is_refusal(long code) {
    switch (code) {
        case isc_unique_key_violation:
        case isc_no_dup:
        case isc_foreign_key:
        case isc_check_constraint:
        case isc_except:
        case isc_except2:
        case isc_not_valid:
        case isc_not_valid_for_var:
        case isc_not_valid_for:
        case isc_update_conflict:
        case isc_deadlock:
        case isc_lock_conflict:
            return true;
        default:
            return false;
    }
}

// Walks the error codes of a status vector (skipping their arguments).
template <typename F>
void for_each_code(const ISC_STATUS* status, F&& f) {
    // Each entry is a type word followed by its arguments. The walk stops at isc_arg_end.
    const ISC_STATUS* p = status;
    while (*p != isc_arg_end) {
        ISC_STATUS type = *p++;
        if (type == isc_arg_gds) {
            f(static_cast<long>(*p));
            ++p;
        } else if (type == isc_arg_cstring) {
            // A counted string carries two words, its length and its pointer, so both are skipped.
            p += 2;
        } else {
            // Every other argument type carries a single word.
            ++p;
        }
    }
}

}  // namespace

std::vector<long> error_codes(const ISC_STATUS* status) {
    std::vector<long> codes;
    for_each_code(status, [&](long code) { codes.push_back(code); });
    return codes;
}

DatabaseError error_from(const ISC_STATUS* status, std::string_view context) {
    std::string status_text;
    char buffer[1024];
    const ISC_STATUS* vector = status;
    // fb_interpret moves `vector` past each message it formats and returns 0 once none is left, so
    // every message ends up joined with "; ".
    while (fb_interpret(buffer, sizeof buffer, &vector) > 0) {
        if (!status_text.empty()) status_text += "; ";
        status_text += buffer;
    }
    // Five characters of SQLSTATE and a terminating zero.
    char sqlstate[6] = {};
    fb_sqlstate(sqlstate, status);
    std::string message = status_text;
    if (!context.empty()) message += " [" + std::string(context) + "]";
    // When failed() holds, status[0] is isc_arg_gds and status[1] is the first error code.
    long primary = static_cast<long>(status[1]);
    DatabaseError::Category category = DatabaseError::Category::Other;
    for_each_code(status, [&](long code) {
        if (is_connection_loss(code)) category = DatabaseError::Category::ConnectionLost;
    });
    if (category == DatabaseError::Category::Other) {
        for_each_code(status, [&](long code) {
            if (is_refusal(code)) category = DatabaseError::Category::RefusedWrite;
        });
    }
    return DatabaseError(message, primary, category, sqlstate, status_text);
}

TransactionHandle::TransactionHandle(isc_db_handle* db, Access access) {
    // Read committed, record version, wait on locks: see committed data, never block on readers.
    static const char read_write[] = {isc_tpb_version3, isc_tpb_write, isc_tpb_read_committed, isc_tpb_rec_version,
                                      isc_tpb_wait};
    static const char read_only[] = {isc_tpb_version3, isc_tpb_read, isc_tpb_read_committed, isc_tpb_rec_version,
                                     isc_tpb_wait};
    static const char each_committed[] = {isc_tpb_version3, isc_tpb_write,      isc_tpb_read_committed,
                                          isc_tpb_rec_version, isc_tpb_wait, isc_tpb_autocommit};
    // Each Access picks its own parameter block together with that block's size.
    // ReadWriteEachCommitted is the read-write block plus isc_tpb_autocommit.
    const char* tpb = access == Access::ReadOnly ? read_only : access == Access::ReadWrite ? read_write : each_committed;
    auto tpb_length = static_cast<unsigned short>(access == Access::ReadOnly    ? sizeof read_only
                                                  : access == Access::ReadWrite ? sizeof read_write
                                                                                : sizeof each_committed);
    ISC_STATUS_ARRAY status;
    // On failure check throws from the constructor, so the object never exists and its
    // destructor's rollback does not run.
    isc_start_transaction(status, &handle_, 1, db, tpb_length, tpb);
    check(status, "start transaction");
}

// Rolls back whatever is still open; rollback returns at once when handle_ is 0.
TransactionHandle::~TransactionHandle() { rollback(); }

void TransactionHandle::commit() {
    if (!handle_) return;
    ISC_STATUS_ARRAY status;
    isc_commit_transaction(status, &handle_);
    // The error is built from this status first, then rollback clears handle_, so after a failed
    // commit the object is inactive.
    if (failed(status)) {
        DatabaseError error = error_from(status, "commit");
        rollback();
        throw error;
    }
}

void TransactionHandle::rollback() noexcept {
    if (!handle_) return;
    ISC_STATUS_ARRAY status;
    isc_rollback_transaction(status, &handle_);
    // A dead connection cannot roll back; the server does it when it notices. Forget the handle either way.
    handle_ = 0;
}

}  // namespace transfer::isc
