#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "transfer/database/apply_result.h"
#include "transfer/database/connect_failure.h"
#include "transfer/database/database_error.h"
#include "transfer/database/result_set.h"
#include "transfer/database/text_codec.h"
#include "transfer/database/value.h"

namespace transfer {

class CatalogCache;
class EditableRows;
class Statement;
class Transaction;
namespace isc {
class TransactionHandle;
}

/// Values bound by name to the `:NAME` markers of a statement (names compared without regard to case).
using Params = std::vector<std::pair<std::string, Value>>;

/// Everything needed to attach to one database; also the login that every terminal shares (its `database` is
/// then filled per terminal). The defaults of the user's settings live in the settings reader, not here.
/// Secrets stay here; they are never logged.
struct ConnectionSettings {
    std::string database;  ///< "host:path", "host/port:path" or a local path
    std::string user;
    std::string password;
    std::string role;
    int sql_dialect = 3;
    int connect_timeout_seconds = 15;
    /// A call that has not returned after this many seconds is ended and raised as a lost connection (0: never).
    int stall_timeout_seconds = 120;
    std::string text_encoding = "CP950";  ///< how database text is decoded for people (log, window)
    /// Queries run in the transaction in which a Firebird server commits each write itself, so that a short
    /// session (a terminal's turn) keeps one transaction from its first statement to its close instead of two,
    /// each of which costs round trips to start and to end. A long-lived connection (the head office) reads in a
    /// read-only transaction that is renewed now and then instead.
    bool one_transaction = false;
};

/// One attachment. Statements are prepared once and reused; every command commits on its own unless a
/// `Transaction` groups it. Not copyable or movable: result sets and transactions refer to it.
class Connection {
public:
    /// Attaches; throws DatabaseError (category ConnectionLost when the server cannot be reached).
    explicit Connection(ConnectionSettings settings);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    /// Runs a SELECT in a read-only read-committed transaction and fetches every row.
    ResultSet query(std::string_view sql, const Params& params = {});
    /// Runs a statement that returns no rows and commits it (or leaves it to the open `Transaction`).
    void execute(std::string_view sql, const Params& params = {});
    /// Runs a statement that writes and answers with exactly one row (a block that suspends once) and commits it
    /// on its own, or leaves it to the open `Transaction`. On a Firebird server the commit rides with the
    /// execution, so the whole costs one round trip.
    ResultSet execute_returning(std::string_view sql, const Params& params = {});
    /// Runs one row-writing command (INSERT, UPDATE, DELETE of one row). A refusal by the server (key clash,
    /// constraint, trigger) is no error: the statement is undone and the result carries the reason.
    ApplyResult write(std::string_view sql, const Params& params = {});
    /// Runs `block`, an EXECUTE BLOCK that hands back one INTEGER (its `:NAME` markers in the parameter list only),
    /// unprepared with its values in one round trip, committed by a Firebird server as it ends (or left to the
    /// open `Transaction`), and returns the integer. Firebird servers only.
    long execute_counting_block(std::string_view block, const Params& params);
    /// `execute` that tells how many rows the statement changed (0 for DDL).
    long execute_counted(std::string_view sql, const Params& params = {}) { return execute_counting(sql, params, true); }
    /// Opens the rows of `table` that match `condition` (SQL with named parameters, empty for all rows)
    /// for editing and appending.
    EditableRows open_rows(std::string_view table, std::string_view condition = {}, Params condition_params = {});
    /// Lookup, edit the first row found or append one, assign `fields`, post, apply.
    /// The result says whether the terminal refused the write, and why.
    ApplyResult upsert(std::string_view table, std::string_view condition, const Params& condition_params,
                const Params& fields);

    /// Codec for the database's text (decoding for the log, cutting text at column width).
    const TextCodec& codec() const { return codec_; }
    /// The address part of the database string, for messages.
    const std::string& database() const { return settings_.database; }
    /// What this connection was opened with, to open another one like it (secrets included: never show it).
    const ConnectionSettings& settings() const { return settings_; }
    /// What the database's catalog holds about the tables asked for, read once and kept for this connection.
    CatalogCache& catalog();
    /// Counts the schema changes run on this connection; catalog facts of an older count are read again.
    unsigned long schema_generation() const { return schema_generation_; }
    /// Tells the connection its database's layout changed by other means than a DDL statement of its own (DDL
    /// inside a block): statements prepared against the old layout are dropped.
    void schema_changed();

    /// From now on every statement that would change the database raises instead (a dry run, a verification):
    /// the last guard that such a run writes nothing, whatever a transfer tries. Queries still run.
    void refuse_writes(bool refuse) { refuse_writes_ = refuse; }
    bool writes_refused() const { return refuse_writes_; }
    /// One round trip to the server: false when the attachment is gone. Never throws.
    bool ping() noexcept;
    /// `ping` that waits `seconds` at most (a kept attachment whose link was cut must not cost the stall
    /// timeout): false when the attachment is gone or did not answer in time. Never throws.
    bool answers_within(int seconds) noexcept;
    /// Lets a kept attachment wait for its next turn without holding anything on its server: the turn's
    /// transaction is committed (its writes are committed already). The layout facts read from the catalog are
    /// kept but confirmed by the next turn's first question, in one row (another program may change the layout
    /// meanwhile), and read again when they changed; on a server that cannot confirm them they are dropped.
    /// Prepared statements stay. Throws DatabaseError when the link is lost.
    void rest();
    /// Closes the link to the server at once, even while another thread waits inside a call on this connection,
    /// which then returns with a lost-connection error. Safe from any thread.
    void abort_link() noexcept;

private:
    friend class EditableRows;
    friend class EventWait;
    friend class Transaction;

    struct Prepared {
        std::unique_ptr<Statement> statement;
        std::vector<std::string> names;
    };

    ConnectionSettings settings_;
    TextCodec codec_;
    unsigned int handle_ = 0;  // isc_db_handle; kept as its plain type so this header needs no ibase.h
    std::unique_ptr<isc::TransactionHandle> read_transaction_;
    std::unique_ptr<isc::TransactionHandle> each_committed_;  // Firebird: commits after every statement itself
    std::chrono::steady_clock::time_point read_transaction_started_;
    int read_transaction_uses_ = 0;
    Transaction* group_ = nullptr;
    // Looked up by the caller's text without copying it: a batch block's text is long and sent per batch.
    struct TextHash {
        using is_transparent = void;
        size_t operator()(std::string_view text) const { return std::hash<std::string_view>{}(text); }
    };
    std::unordered_map<std::string, Prepared, TextHash, std::equal_to<>> statements_;
    std::unordered_set<std::string> sent_once_;  // texts sent without preparing; the next time they are prepared
    std::unique_ptr<CatalogCache> catalog_;
    unsigned long schema_generation_ = 0;

    bool refuse_writes_ = false;
    int watch_depth_ = 0;
    int link_socket_ = -1;  // the attachment's socket, where the client cannot close the link itself

    /// Runs `work` (calls into the client library) under the stall watchdog.
    template <typename Work>
    auto watched(Work&& work);
    Prepared& prepare(std::string_view sql);
    unsigned int* reading_transaction();
    unsigned int* self_committing_transaction();
    void end_self_committing_transaction();
    static std::vector<const Value*> arguments(const std::vector<std::string>& names, const Params& params);
    void run(Prepared& prepared, const Params& params, unsigned int* transaction, bool one_row = false);
    /// Runs `work` with the open `Transaction`'s handle, else in a transaction of its own that is committed
    /// when `work` returns.
    template <typename Work>
    auto in_write_transaction(Work&& work);
    bool sent_unprepared(std::string_view sql, const Params& params, bool count_rows);
    std::optional<long> counted_in_one_call(std::string_view sql, const Params& params);
    long execute_counting(std::string_view sql, const Params& params, bool count_rows);
    void check_writes_allowed(std::string_view sql) const;
    const std::set<std::string>& columns_with_defaults(const std::string& table);
    void drop_statements();
    void detach() noexcept;
    /// The error of a failed attach: the operator's reason for `failure`, then the client's own words.
    /// The attach's failure with its reason; the client's own words follow when `with_client_words`.
    DatabaseError connect_failed(ConnectFailure failure, const std::optional<DatabaseError>& client,
                                 bool with_client_words = true) const;
    /// The error of a call whose link ended (`Stalled` or `Lost`): the operator's reason, then the call's error.
    DatabaseError link_ended(ConnectFailure failure, const DatabaseError& client) const;
};

/// Groups several commands and applies into one transaction: commit() makes them durable together;
/// leaving the scope without commit() rolls every one of them back.
class Transaction {
public:
    explicit Transaction(Connection& connection);
    ~Transaction();
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    /// Commits everything done on the connection since this transaction began. Statements run afterwards
    /// commit on their own again.
    void commit();

private:
    friend class Connection;
    Connection& connection_;
    std::unique_ptr<isc::TransactionHandle> handle_;
};

}  // namespace transfer
