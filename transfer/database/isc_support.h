#pragma once

// Internal helpers around the Firebird/InterBase classic C API. Only the database layer includes this.

#include <ibase.h>

#include <string>
#include <string_view>
#include <vector>

#include "transfer/database/database_error.h"

namespace transfer::isc {

/// True when the status vector holds an error.
inline bool failed(const ISC_STATUS* status) { return status[0] == 1 && status[1] != 0; }

/// Builds the exception for a failed call: the server's formatted message, its primary code and category.
DatabaseError error_from(const ISC_STATUS* status, std::string_view context);

/// Throws when the status vector holds an error.
inline void check(const ISC_STATUS* status, std::string_view context) {
    if (failed(status)) throw error_from(status, context);
}

/// Every error code of a status vector, in order (the primary one first).
std::vector<long> error_codes(const ISC_STATUS* status);

/// True for codes that mean the server or the network went away.
bool is_connection_loss(long code);

/// Low-level transaction handle; rolls back in its destructor unless committed.
class TransactionHandle {
public:
    /// ReadWriteEachCommitted: Firebird commits (retaining) after every statement that wrote, as it ends.
    enum class Access { ReadOnly, ReadWrite, ReadWriteEachCommitted };

    TransactionHandle(isc_db_handle* db, Access access);
    ~TransactionHandle();
    TransactionHandle(const TransactionHandle&) = delete;
    TransactionHandle& operator=(const TransactionHandle&) = delete;

    isc_tr_handle* get() { return &handle_; }
    bool active() const { return handle_ != 0; }
    void commit();
    /// Rolls back; errors are swallowed because this runs on failure paths (a dead connection included).
    void rollback() noexcept;

private:
    isc_tr_handle handle_ = 0;
};

}  // namespace transfer::isc
