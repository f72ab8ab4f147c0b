#include "transfer/database/connection.h"

#include <dlfcn.h>
#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <initializer_list>
#include <type_traits>
#include <unordered_set>

#include "transfer/database/catalog_cache.h"
#include "transfer/database/connect_failure.h"
#include "transfer/database/editable_rows.h"
#include "transfer/database/isc_support.h"
#include "transfer/database/link_socket.h"
#include "transfer/database/named_parameters.h"
#include "transfer/database/reachability.h"
#include "transfer/database/stall_watchdog.h"
#include "transfer/database/statement.h"
#include "transfer/database/text_util.h"

namespace transfer {

static_assert(std::is_same_v<isc_db_handle, unsigned int> && std::is_same_v<isc_tr_handle, unsigned int>,
              "connection.h keeps the client's handles as unsigned int");

namespace {

bool opens_with(std::string_view sql, std::initializer_list<std::string_view> words) {
    std::string_view first = trim_blanks(sql);
    first = first.substr(0, first.find_first_of(" \t\r\n("));
    return std::any_of(words.begin(), words.end(),
                       [&](std::string_view word) { return CaseInsensitiveEqual{}(first, word); });
}

bool mentions(std::string_view sql, std::string_view word) { return upper_case(sql).find(word) != std::string::npos; }

// A plain row write: INSERT, UPDATE or DELETE first, no RETURNING (its row would need an output message).
bool is_plain_row_write(std::string_view sql) {
    return opens_with(sql, {"DELETE", "UPDATE", "INSERT"}) && !mentions(sql, "RETURNING");
}

// What may go to the server unprepared: a plain row write, or a block that hands back nothing. Anything else
// (DDL, after which prepared statements must go; a procedure; a text opening with a comment) is left to the
// prepared path, which handles every kind.
bool may_go_unprepared(std::string_view sql) {
    if (is_plain_row_write(sql)) return true;
    std::string_view rest = trim_blanks(sql);
    if (!opens_with(rest, {"EXECUTE"})) return false;
    rest = trim_blanks(rest.substr(std::string_view("EXECUTE").size()));
    return opens_with(rest, {"BLOCK"}) && !mentions(sql, "RETURNS") && !mentions(sql, "SUSPEND");
}

void add_text(std::string& dpb, char tag, const std::string& text) {
    if (text.empty()) return;
    if (text.size() > 255) throw DatabaseError("Connection parameter too long");
    dpb.push_back(tag);
    dpb.push_back(static_cast<char>(text.size()));
    dpb.append(text);
}

void add_int(std::string& dpb, char tag, int value) {
    dpb.push_back(tag);
    dpb.push_back(4);
    for (int i = 0; i < 4; ++i) dpb.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A long-lived read transaction keeps statements cheap; renewing it now and then keeps it from pinning
// old record versions on a busy head office.
constexpr int kReadTransactionMaxUses = 2000;
constexpr auto kReadTransactionMaxAge = std::chrono::seconds(30);

// Firebird's client can close an attachment's link from another thread; InterBase's has no such entry, so it
// is looked up at run time rather than linked.
using CancelOperation = ISC_STATUS(ISC_EXPORT*)(ISC_STATUS*, isc_db_handle*, ISC_USHORT);
CancelOperation cancel_operation() {
    static CancelOperation cancel =
        reinterpret_cast<CancelOperation>(dlsym(RTLD_DEFAULT, "fb_cancel_operation"));
    return cancel;
}

// Without the client's own way (InterBase's client, or ZENDREL_LINK_ABORT=socket to try this path with
// Firebird's), a hung call is ended by shutting the attachment's socket down.
bool abort_by_socket() {
    static const bool by_socket = [] {
        const char* forced = std::getenv("ZENDREL_LINK_ABORT");
        return !cancel_operation() || (forced && std::string(forced) == "socket");
    }();
    return by_socket;
}

}  // namespace

template <typename Work>
auto Connection::watched(Work&& work) {
    if (watch_depth_ > 0 || !handle_) return work();
    struct Depth {
        int& depth;
        explicit Depth(int& d) : depth(++d) {}
        ~Depth() { --depth; }
    } depth(watch_depth_);
    std::optional<WatchedCall> call;
    if (settings_.stall_timeout_seconds > 0) call.emplace(settings_.stall_timeout_seconds, [this] { abort_link(); });
    try {
        return work();
    } catch (const DatabaseError& error) {
        if (call && call->fired()) throw link_ended(ConnectFailure::Stalled, error);
        // A server that dies mid-call is not always reported as a network error: the client may call the broken
        // exchange something else ("request synchronization error"). Whatever the code, a call that failed on a
        // link that no longer answers is a lost connection.
        if (error.category() == DatabaseError::Category::Other && error.isc_code() != 0 && !ping())
            throw link_ended(ConnectFailure::Lost, error);
        throw;
    }
}

Connection::Connection(ConnectionSettings settings)
    : settings_(std::move(settings)), codec_(settings_.text_encoding) {
    // A machine that drops connection requests would otherwise cost the system's own TCP retries.
    Reach reach = probe_server(settings_.database, settings_.connect_timeout_seconds);
    if (reach != Reach::Answered)
        throw connect_failed(reach == Reach::Silent ? ConnectFailure::NoAnswer : ConnectFailure::Unreachable, {});
    // No lc_ctype: text passes byte for byte in whatever code page the databases hold.
    std::string dpb(1, static_cast<char>(isc_dpb_version1));
    add_text(dpb, isc_dpb_user_name, settings_.user);
    add_text(dpb, isc_dpb_password, settings_.password);
    add_text(dpb, isc_dpb_sql_role_name, settings_.role);
    add_int(dpb, isc_dpb_sql_dialect, settings_.sql_dialect);
    if (settings_.connect_timeout_seconds > 0)
        add_int(dpb, isc_dpb_connect_timeout, settings_.connect_timeout_seconds);
    std::optional<ServerAddress> server = abort_by_socket() ? server_of(settings_.database) : std::nullopt;
    std::set<int> sockets_before = server ? open_sockets() : std::set<int>();
    ISC_STATUS_ARRAY status;
    auto started = std::chrono::steady_clock::now();
    isc_attach_database(status, 0, settings_.database.c_str(), &handle_, static_cast<short>(dpb.size()),
                        dpb.data());
    if (isc::failed(status)) {
        handle_ = 0;
        const bool waited_out =
            settings_.connect_timeout_seconds > 0 &&
            std::chrono::steady_clock::now() - started >=
                std::chrono::seconds(settings_.connect_timeout_seconds) - std::chrono::milliseconds(500);
        const std::vector<long> codes = isc::error_codes(status);
        const ConnectFailure failure = classify_connect_failure(codes, waited_out);
        throw connect_failed(failure, isc::error_from(status, ""), !client_words_contradict(failure, codes));
    }
    if (server) link_socket_ = new_link_to(sockets_before, *server);
}

DatabaseError Connection::connect_failed(ConnectFailure failure, const std::optional<DatabaseError>& client,
                                         bool with_client_words) const {
    // The reason leads in the operator's language; the client's own words follow for whoever digs deeper. Like
    // every message of this layer it is in the database text encoding, which readers decode.
    std::string message = codec_.from_utf8(
        connect_failure_reason(failure, codec_.to_utf8(settings_.database), settings_.connect_timeout_seconds));
    if (client && with_client_words) message += codec_.from_utf8(kServerTextLead) + client->status_text();
    // Whatever stopped the attach (refused, unreachable, wrong password), the database is not reachable.
    return DatabaseError(message, client ? client->isc_code() : 0, DatabaseError::Category::ConnectionLost,
                         client ? client->sqlstate() : "08001", client ? client->status_text() : "");
}

DatabaseError Connection::link_ended(ConnectFailure failure, const DatabaseError& client) const {
    const int limit = failure == ConnectFailure::Stalled ? settings_.stall_timeout_seconds : 0;
    std::string message =
        codec_.from_utf8(connect_failure_reason(failure, codec_.to_utf8(settings_.database), limit) + kServerTextLead) +
        client.what();
    return DatabaseError(message, client.isc_code(), DatabaseError::Category::ConnectionLost, client.sqlstate(),
                         client.status_text());
}

Connection::~Connection() { detach(); }

void Connection::detach() noexcept {
    try {
        watched([this] {
            statements_.clear();  // the client sends these frees with the next request
            read_transaction_.reset();
            try {
                end_self_committing_transaction();
            } catch (const DatabaseError&) {
            }
            if (handle_) {
                ISC_STATUS_ARRAY status;
                isc_detach_database(status, &handle_);
            }
        });
    } catch (...) {
    }
    handle_ = 0;
    link_socket_ = -1;
}

void Connection::abort_link() noexcept {
    if (abort_by_socket()) {
        // Shut down, not closed: the descriptor stays the client's, whose blocked read now returns.
        if (link_socket_ >= 0) ::shutdown(link_socket_, SHUT_RDWR);
        return;
    }
    CancelOperation cancel = cancel_operation();
    if (!cancel || !handle_) return;
    ISC_STATUS_ARRAY status;
    isc_db_handle handle = handle_;
    cancel(status, &handle, fb_cancel_abort);
}

void Connection::drop_statements() { statements_.clear(); }

bool Connection::ping() noexcept {
    // Inside a watched call that call's watchdog stands guard already.
    return answers_within(watch_depth_ > 0 ? 0 : settings_.stall_timeout_seconds);
}

bool Connection::answers_within(int seconds) noexcept {
    if (!handle_) return false;
    try {
        std::optional<WatchedCall> call;
        if (seconds > 0) call.emplace(seconds, [this] { abort_link(); });
        ISC_STATUS_ARRAY status;
        const char items[] = {isc_info_ods_version, isc_info_end};
        char answer[32];
        isc_database_info(status, &handle_, sizeof items, items, sizeof answer, answer);
        return !isc::failed(status) && !(call && call->fired());
    } catch (...) {
        return false;
    }
}

void Connection::rest() {
    watched([this] { end_self_committing_transaction(); });
    if (catalog_) catalog_->rest();
}

isc_tr_handle* Connection::self_committing_transaction() {
    // Started once and kept: the server commits each statement as it ends, so no call is spent on starting and
    // committing transactions.
    if (!each_committed_)
        each_committed_ =
            std::make_unique<isc::TransactionHandle>(&handle_, isc::TransactionHandle::Access::ReadWriteEachCommitted);
    return each_committed_->get();
}

void Connection::end_self_committing_transaction() {
    // Its writes are committed already; committing it, rather than rolling it back, says so and costs the same
    // round trip.
    std::unique_ptr<isc::TransactionHandle> ending = std::move(each_committed_);
    if (ending) ending->commit();
}

isc_tr_handle* Connection::reading_transaction() {
    if (group_) return group_->handle_->get();
    if (settings_.one_transaction) return self_committing_transaction();
    auto now = std::chrono::steady_clock::now();
    if (read_transaction_ && (read_transaction_uses_ >= kReadTransactionMaxUses ||
                              now - read_transaction_started_ > kReadTransactionMaxAge)) {
        try {
            read_transaction_->commit();
        } catch (const DatabaseError& error) {
            if (error.category() == DatabaseError::Category::ConnectionLost) throw;
        }
        read_transaction_.reset();
    }
    if (!read_transaction_) {
        read_transaction_ =
            std::make_unique<isc::TransactionHandle>(&handle_, isc::TransactionHandle::Access::ReadOnly);
        read_transaction_started_ = now;
        read_transaction_uses_ = 0;
    }
    ++read_transaction_uses_;
    return read_transaction_->get();
}

Connection::Prepared& Connection::prepare(std::string_view sql) {
    auto it = statements_.find(sql);
    if (it != statements_.end()) return it->second;
    std::string key(sql);
    PositionalSql positional = rewrite_named_parameters(sql);
    Prepared prepared;
    prepared.statement = std::make_unique<Statement>(&handle_, reading_transaction(), positional.sql);
    prepared.names = std::move(positional.names);
    return statements_.emplace(std::move(key), std::move(prepared)).first->second;
}

std::vector<const Value*> Connection::arguments(const std::vector<std::string>& names, const Params& params) {
    std::vector<const Value*> args;
    args.reserve(names.size());
    std::vector<bool> used(params.size(), false);
    const CaseInsensitiveEqual same_name;
    // Callers mostly give the values in the statement's own order (a batch block has thousands), so the value
    // after the last one found is tried first; only a name out of order costs a scan. A list that names one
    // parameter twice is scanned throughout, so the first of the two is taken as always.
    bool in_order_hint = params.size() > 8;
    if (in_order_hint) {
        std::unordered_set<std::string_view, CaseInsensitiveHash, CaseInsensitiveEqual> names;
        names.reserve(params.size());
        for (const auto& param : params)
            if (!names.insert(param.first).second) in_order_hint = false;
    }
    size_t next = 0;
    for (const std::string& name : names) {
        size_t found = params.size();
        if (in_order_hint && next < params.size() && same_name(params[next].first, name)) {
            found = next;
        } else {
            for (size_t i = 0; i < params.size(); ++i) {
                if (same_name(params[i].first, name)) {
                    found = i;
                    break;
                }
            }
        }
        if (found == params.size()) throw DatabaseError("Parameter '" + name + "' has no value");
        used[found] = true;
        args.push_back(&params[found].second);
        next = found + 1;
    }
    for (size_t i = 0; i < params.size(); ++i)
        if (!used[i])
            throw DatabaseError("Parameter '" + params[i].first + "' does not occur in the statement");
    return args;
}

void Connection::run(Prepared& prepared, const Params& params, isc_tr_handle* transaction, bool one_row) {
    std::vector<const Value*> args = arguments(prepared.names, params);
    if (one_row)
        prepared.statement->execute_for_one_row(transaction, args);
    else
        prepared.statement->execute(transaction, args);
}

template <typename Work>
auto Connection::in_write_transaction(Work&& work) {
    if (group_) return work(group_->handle_->get());
    isc::TransactionHandle own(&handle_, isc::TransactionHandle::Access::ReadWrite);
    auto result = work(own.get());
    own.commit();
    return result;
}

bool Connection::sent_unprepared(std::string_view sql, const Params& params, bool count_rows) {
    // Most statements run once per attachment (a table emptied, one row written): sent with their values and
    // prepared by the server in the same call, they cost one round trip instead of two. The second time a text
    // comes it is prepared and kept. Statements whose rows are counted always go prepared.
    if (count_rows || statements_.count(sql) || !may_go_unprepared(sql)) return false;
    if (!sent_once_.insert(std::string(sql)).second) return false;
    PositionalSql positional = rewrite_named_parameters(sql);
    std::vector<const Value*> args = arguments(positional.names, params);
    in_write_transaction([&](isc_tr_handle* transaction) {
        Statement::execute_immediately(&handle_, transaction, positional.sql, args);
        return 0;
    });
    return true;
}

ResultSet Connection::query(std::string_view sql, const Params& params) {
    return watched([&] {
        Prepared& prepared = prepare(sql);
        isc_tr_handle* transaction = reading_transaction();
        run(prepared, params, transaction);
        std::vector<std::vector<Value>> rows = prepared.statement->fetch_all(transaction);
        return ResultSet(prepared.statement->columns(), std::move(rows));
    });
}

void Connection::check_writes_allowed(std::string_view sql) const {
    if (refuse_writes_)
        throw WriteForbidden("This run writes nothing, yet a statement would have changed " + settings_.database +
                             ": " + std::string(sql.substr(0, 60)));
}

std::optional<long> Connection::counted_in_one_call(std::string_view sql, const Params& params) {
    // Preparing a statement, running it and asking how many rows it changed take three round trips. A Firebird
    // server runs it inside a block that hands back ROW_COUNT, prepared and run in one. Only statements without
    // values go this way (a block's parameters would need their types declared), and only once the server is
    // known, which on a terminal the layout check has asked already: finding out here would cost a round trip.
    const ServerIdentity* server = catalog_ ? catalog_->known_server() : nullptr;
    if (!server || !server->firebird || !params.empty() || !is_plain_row_write(sql)) return std::nullopt;
    std::string_view statement = trim_blanks(sql);
    while (!statement.empty() && statement.back() == ';')
        statement = trim_blanks(statement.substr(0, statement.size() - 1));
    // A second statement or a comment could change what the block does: such texts go the prepared way.
    for (std::string_view mark : {";", "--", "/*"})
        if (statement.find(mark) != std::string_view::npos) return std::nullopt;
    // On lines of their own, so that a comment closing the statement's text cannot swallow the rest.
    std::string block = "EXECUTE BLOCK RETURNS (ROWS_CHANGED INTEGER) AS BEGIN\n" + std::string(statement) +
                        "\n; ROWS_CHANGED = ROW_COUNT; SUSPEND; END";
    return in_write_transaction([&](isc_tr_handle* transaction) {
        return Statement::execute_immediately_for_count(&handle_, transaction, block);
    });
}

long Connection::execute_counting(std::string_view sql, const Params& params, bool count_rows) {
    check_writes_allowed(sql);
    return watched([&] {
        if (count_rows)
            if (std::optional<long> changed = counted_in_one_call(sql, params)) return *changed;
        if (sent_unprepared(sql, params, count_rows)) return 0L;
        Prepared* prepared = &prepare(sql);
        bool ddl = prepared->statement->is_ddl();
        decltype(statements_)::node_type ddl_statement;
        if (ddl) {
            // A changed table must not be served by statements prepared against its old layout, and DDL runs
            // too seldom to be worth keeping: it lives only for this execution.
            ddl_statement = statements_.extract(std::string(sql));
            schema_changed();
            // A transaction holds on to every table its statements touched until it ends: the long-lived one
            // would leave a table this DDL changes "in use".
            end_self_committing_transaction();
            prepared = &ddl_statement.mapped();
        }
        return in_write_transaction([&](isc_tr_handle* transaction) {
            run(*prepared, params, transaction);
            return count_rows && !ddl ? prepared->statement->affected_rows() : 0L;
        });
    });
}

void Connection::execute(std::string_view sql, const Params& params) { execute_counting(sql, params, false); }

ResultSet Connection::execute_returning(std::string_view sql, const Params& params) {
    check_writes_allowed(sql);
    bool server_commits = !group_ && catalog().server().firebird;
    return watched([&] {
        Prepared& prepared = prepare(sql);
        std::optional<isc::TransactionHandle> own;
        isc_tr_handle* transaction = nullptr;
        if (group_) {
            transaction = group_->handle_->get();
        } else if (server_commits) {
            transaction = self_committing_transaction();
        } else {
            own.emplace(&handle_, isc::TransactionHandle::Access::ReadWrite);
            transaction = own->get();
        }
        run(prepared, params, transaction, true);
        std::vector<std::vector<Value>> rows = prepared.statement->fetch_all(transaction);
        if (own) own->commit();
        return ResultSet(prepared.statement->columns(), std::move(rows));
    });
}

long Connection::execute_counting_block(std::string_view block, const Params& params) {
    check_writes_allowed(block);
    return watched([&] {
        PositionalSql positional = rewrite_named_parameters(block);
        std::vector<const Value*> args = arguments(positional.names, params);
        isc_tr_handle* transaction = group_ ? group_->handle_->get() : self_committing_transaction();
        return Statement::execute_immediately_for_count(&handle_, transaction, positional.sql, args);
    });
}

ApplyResult Connection::write(std::string_view sql, const Params& params) {
    try {
        execute_counting(sql, params, false);
    } catch (const DatabaseError& error) {
        if (error.category() != DatabaseError::Category::RefusedWrite) throw;
        return ApplyResult::refused(error.status_text());
    }
    return ApplyResult::written();
}

EditableRows Connection::open_rows(std::string_view table, std::string_view condition,
                                   Params condition_params) {
    return EditableRows(*this, std::string(table), std::string(condition), std::move(condition_params));
}

ApplyResult Connection::upsert(std::string_view table, std::string_view condition,
                               const Params& condition_params, const Params& fields) {
    EditableRows rows = open_rows(table, condition, condition_params);
    if (rows.record_count() > 0)
        rows.edit();
    else
        rows.append();
    for (const auto& [name, value] : fields) rows.set(name, value);
    rows.post();
    return rows.apply();
}

const std::set<std::string>& Connection::columns_with_defaults(const std::string& table) {
    return catalog().columns_with_defaults(table);
}

CatalogCache& Connection::catalog() {
    if (!catalog_) catalog_ = std::make_unique<CatalogCache>(*this);
    return *catalog_;
}

void Connection::schema_changed() {
    drop_statements();
    ++schema_generation_;
}

Transaction::Transaction(Connection& connection) : connection_(connection) {
    if (connection_.group_) throw DatabaseError("A transaction is already open on this connection");
    handle_ = connection_.watched([&] {
        return std::make_unique<isc::TransactionHandle>(&connection_.handle_,
                                                        isc::TransactionHandle::Access::ReadWrite);
    });
    connection_.group_ = this;
}

Transaction::~Transaction() {
    if (connection_.group_ == this) connection_.group_ = nullptr;
    try {
        connection_.watched([&] { handle_->rollback(); });
    } catch (...) {
    }
}

void Transaction::commit() {
    // Released before committing: whatever the commit's outcome, this handle is finished, and statements
    // after it must start transactions of their own rather than use a dead one.
    if (connection_.group_ == this) connection_.group_ = nullptr;
    connection_.watched([&] { handle_->commit(); });
}

}  // namespace transfer
