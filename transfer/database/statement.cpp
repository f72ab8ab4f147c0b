/*
 * Wraps one statement on a Firebird/InterBase connection through the isc DSQL API. The constructor
 * prepares the SQL, describes its outputs and parameters, and binds each output column to a buffer
 * owned by the object for its whole life. Each execute binds the argument values into the input
 * descriptor. fetch_all then turns output buffers into Values, reading blobs through their own
 * handle. A statement that returns one row gets that row from the execute itself and hands it out
 * on the next fetch_all. The two execute_immediately paths send SQL without preparing it,
 * describing each value by its own type.
 */
#include "transfer/database/statement.h"

#include <charconv>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "transfer/database/isc_support.h"

namespace transfer {
namespace {

// The descriptor lives in the caller's storage, which is replaced on each call, so any XSQLDA
// pointer from an earlier call on the same storage dangles. sqln is the capacity and sqld, zero
// here, is filled by the server.
XSQLDA* make_sqlda(std::unique_ptr<char[]>& storage, int count) {
    if (count < 1) count = 1;
    storage = std::make_unique<char[]>(XSQLDA_LENGTH(count));
    std::memset(storage.get(), 0, XSQLDA_LENGTH(count));
    auto* da = reinterpret_cast<XSQLDA*>(storage.get());
    da->version = SQLDA_VERSION1;
    da->sqln = static_cast<ISC_SHORT>(count);
    return da;
}

std::string format_date(const std::tm& t) {
    char buffer[32];
    // std::tm counts years from 1900 and months from 0; both are shifted back to calendar numbers.
    std::snprintf(buffer, sizeof buffer, "%04d/%02d/%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday);
    return buffer;
}

std::string format_time(const std::tm& t) {
    char buffer[32];
    std::snprintf(buffer, sizeof buffer, "%02d:%02d:%02d", t.tm_hour, t.tm_min, t.tm_sec);
    return buffer;
}

Value scaled(std::int64_t raw, short scale) {
    // A negative scale counts decimal digits: raw 12345 with scale -2 gives Decimal{12345, 2},
    // that is 123.45. A scale of zero or above returns the raw integer as it is.
    if (scale >= 0) return Value(raw);
    return Value(Decimal{raw, -scale});
}

constexpr short kBooleanType = 32764;  // SQL_BOOLEAN, Firebird 3 and later
constexpr short kNullType = 32766;     // SQL_NULL: a parameter whose type the server could not infer

}  // namespace

Statement::Statement(isc_db_handle* db, isc_tr_handle* tr, const std::string& sql) : db_(db) {
    ISC_STATUS_ARRAY status;
    isc_dsql_allocate_statement(status, db_, &handle_);
    isc::check(status, "allocate statement");

    // The prepare describes at most 20 columns into this area, and sqld reports how many there
    // really are.
    output_ = make_sqlda(output_storage_, 20);
    isc_dsql_prepare(status, tr, &handle_, 0, sql.c_str(), 3, output_);
    if (isc::failed(status)) {
        // The error is built before the free, since the free writes into the same status array.
        DatabaseError error = isc::error_from(status, sql);
        isc_dsql_free_statement(status, &handle_, DSQL_drop);
        throw error;
    }
    try {
        describe(sql);
    } catch (...) {
        // The destructor does not run for a half-built statement: free the server's statement here.
        ISC_STATUS_ARRAY ignored;
        isc_dsql_free_statement(ignored, &handle_, DSQL_drop);
        throw;
    }
}

void Statement::describe(const std::string& sql) {
    ISC_STATUS_ARRAY status;
    // Past 20 columns the area is rebuilt to the real count and described again. output_ must be
    // taken from make_sqlda, because the old storage is freed.
    if (output_->sqld > output_->sqln) {
        int count = output_->sqld;
        output_ = make_sqlda(output_storage_, count);
        isc_dsql_describe(status, &handle_, 1, output_);
        isc::check(status, sql);
    }

    // Parameters follow the same pattern, starting with room for 10.
    input_ = make_sqlda(input_storage_, 10);
    isc_dsql_describe_bind(status, &handle_, 1, input_);
    isc::check(status, sql);
    if (input_->sqld > input_->sqln) {
        int count = input_->sqld;
        input_ = make_sqlda(input_storage_, count);
        isc_dsql_describe_bind(status, &handle_, 1, input_);
        isc::check(status, sql);
    }

    char item = isc_info_sql_stmt_type;
    char info[16];
    isc_dsql_sql_info(status, &handle_, 1, &item, sizeof info, info);
    isc::check(status, sql);
    // The reply holds the item byte, then a 2-byte little-endian length, then the value. If the
    // item is missing, type_ keeps its earlier value.
    if (info[0] == isc_info_sql_stmt_type) {
        short len = static_cast<short>(isc_vax_integer(info + 1, 2));
        type_ = static_cast<int>(isc_vax_integer(info + 3, len));
    }

    // Output buffers stay bound for the statement's life.
    int out_count = output_->sqld;
    output_buffers_.resize(static_cast<size_t>(out_count));
    output_nulls_.assign(static_cast<size_t>(out_count), 0);
    for (int i = 0; i < out_count; ++i) {
        XSQLVAR& var = output_->sqlvar[i];
        Column column;
        column.name.assign(var.aliasname, static_cast<size_t>(var.aliasname_length));
        column.field.assign(var.sqlname, static_cast<size_t>(var.sqlname_length));
        column.relation.assign(var.relname, static_cast<size_t>(var.relname_length));
        column.sql_type = static_cast<short>(var.sqltype & ~1);
        column.sub_type = var.sqlsubtype;
        column.scale = var.sqlscale;
        column.length = var.sqllen;
        // The low bit of sqltype marks a nullable column; it is masked off of sql_type.
        column.nullable = (var.sqltype & 1) != 0;
        columns_.push_back(column);
        // A VARYING value is preceded by its 2-byte length, which sqllen does not count.
        size_t size = static_cast<size_t>(var.sqllen) + (column.sql_type == SQL_VARYING ? 2 : 0);
        output_buffers_[static_cast<size_t>(i)].assign(size + 8, 0);
        // These pointers go into the vectors' storage, so output_buffers_ and output_nulls_ must
        // not be resized again while the statement lives.
        var.sqldata = output_buffers_[static_cast<size_t>(i)].data();
        var.sqlind = &output_nulls_[static_cast<size_t>(i)];
    }

    int in_count = input_->sqld;
    input_buffers_.resize(static_cast<size_t>(in_count));
    input_nulls_.assign(static_cast<size_t>(in_count), 0);
    for (int i = 0; i < in_count; ++i) {
        XSQLVAR& var = input_->sqlvar[i];
        // Only the descriptions are kept here. bind_value sets each parameter's data, type and
        // indicator anew on every execute.
        input_types_.push_back(static_cast<short>(var.sqltype & ~1));
        input_subtypes_.push_back(var.sqlsubtype);
        input_scales_.push_back(var.sqlscale);
        input_lengths_.push_back(var.sqllen);
    }
}

Statement::~Statement() {
    if (handle_) {
        ISC_STATUS_ARRAY status;
        isc_dsql_free_statement(status, &handle_, DSQL_drop);
    }
}

void Statement::execute(isc_tr_handle* tr, const std::vector<const Value*>& args) {
    // Statements for which returns_one_row holds take the single-round-trip path instead.
    if (returns_one_row()) return execute_for_one_row(tr, args);
    bind(args);
    ISC_STATUS_ARRAY status;
    // With no parameters the input area is left out rather than sent empty.
    isc_dsql_execute(status, tr, &handle_, 1, parameter_count() > 0 ? input_ : nullptr);
    isc::check(status, "execute");
}

void Statement::execute_for_one_row(isc_tr_handle* tr, const std::vector<const Value*>& args) {
    bind(args);
    // The row comes back with the execution, in the same round trip; a second row would be an error.
    ISC_STATUS_ARRAY status;
    isc_dsql_execute2(status, tr, &handle_, 1, parameter_count() > 0 ? input_ : nullptr, output_);
    isc::check(status, "execute");
    // Tells fetch_all that the output buffers already hold the row.
    row_waiting_ = true;
}

namespace {

// What the server said a parameter is; a statement sent without preparing has nothing to say.
struct Described {
    // For immediate execution these defaults describe each value: a NULL goes out as a nullable
    // one-byte text.
    short type = SQL_TEXT;
    short sub_type = 0;
    short scale = 0;
    short length = 1;
};

// Every value is sent in its own type; the server converts it to the parameter's type.
void bind_value(XSQLVAR& var, std::vector<char>& buffer, short& null_flag, const Value& value,
                const Described& described) {
    var.sqlind = &null_flag;
    // The descriptor slot is reused across executes, so scale and subtype from the previous value
    // are reset.
    var.sqlscale = 0;
    var.sqlsubtype = 0;
    null_flag = 0;
    switch (value.kind()) {
        case Value::Kind::Null: {
            short type = described.type;
            // SQL_NULL is not a type that can be sent, so such a NULL is sent as text.
            if (type == kNullType) type = SQL_TEXT;
            var.sqltype = static_cast<ISC_SHORT>(type | 1);
            var.sqlsubtype = described.sub_type;
            var.sqlscale = described.scale;
            var.sqllen = described.length;
            buffer.assign(static_cast<size_t>(var.sqllen) + 8, 0);
            null_flag = -1;
            break;
        }
        case Value::Kind::Text: {
            const std::string& text = value.as_text();
            if (text.size() > 32765) throw DatabaseError("Text parameter longer than 32765 bytes");
            // Always nullable text with its exact byte length; the server converts it to the
            // parameter's type.
            var.sqltype = SQL_TEXT | 1;
            // Keep a text parameter's own character set (DB_KEY values are OCTETS).
            if (described.type == SQL_TEXT || described.type == SQL_VARYING) var.sqlsubtype = described.sub_type;
            var.sqllen = static_cast<ISC_SHORT>(text.size());
            buffer.assign(text.begin(), text.end());
            // The trailing NUL sits in the buffer but outside sqllen.
            buffer.push_back('\0');
            break;
        }
        case Value::Kind::Integer: {
            var.sqltype = SQL_INT64 | 1;
            var.sqllen = 8;
            std::int64_t raw = value.as_integer();
            buffer.resize(8);
            // The raw 8 bytes are copied in host byte order.
            std::memcpy(buffer.data(), &raw, 8);
            break;
        }
        case Value::Kind::Decimal: {
            var.sqltype = SQL_INT64 | 1;
            var.sqllen = 8;
            // Decimal{12345, 2} is sent as INT64 12345 with sqlscale -2.
            var.sqlscale = static_cast<ISC_SHORT>(-value.as_decimal().scale);
            std::int64_t raw = value.as_decimal().unscaled;
            buffer.resize(8);
            std::memcpy(buffer.data(), &raw, 8);
            break;
        }
        case Value::Kind::Double: {
            var.sqltype = SQL_DOUBLE | 1;
            var.sqllen = 8;
            double raw = value.as_double();
            buffer.resize(8);
            std::memcpy(buffer.data(), &raw, 8);
            break;
        }
    }
    // Set last, because assign, push_back and resize may move the buffer's storage.
    var.sqldata = buffer.data();
}

}  // namespace

void Statement::bind(const std::vector<const Value*>& args) {
    // A count mismatch throws before any slot is touched.
    if (static_cast<int>(args.size()) != parameter_count())
        throw DatabaseError("Statement expects " + std::to_string(parameter_count()) + " parameters, got " +
                            std::to_string(args.size()));
    for (int i = 0; i < parameter_count(); ++i) {
        size_t at = static_cast<size_t>(i);
        // Rebuilt from what describe recorded, since bind_value overwrites the slot's own type
        // fields.
        Described described{input_types_[at], input_subtypes_[at], input_scales_[at], input_lengths_[at]};
        bind_value(input_->sqlvar[i], input_buffers_[at], input_nulls_[at], *args[at], described);
    }
}

namespace {

// The values of a statement sent without preparing, each described by its own type.
struct ImmediateInput {
    std::unique_ptr<char[]> storage;
    XSQLDA* sqlda = nullptr;
    std::vector<std::vector<char>> buffers;
    std::vector<short> nulls;

    explicit ImmediateInput(const std::vector<const Value*>& args)
        : buffers(args.size()), nulls(args.size(), 0) {
        // The area has at least one slot even with no arguments, while sqld still records the true
        // count.
        sqlda = make_sqlda(storage, static_cast<int>(std::max<size_t>(args.size(), 1)));
        sqlda->sqld = static_cast<short>(args.size());
        for (size_t i = 0; i < args.size(); ++i)
            bind_value(sqlda->sqlvar[i], buffers[i], nulls[i], *args[i], Described{});
    }
    // A null descriptor tells the server there are no parameters.
    XSQLDA* get() { return sqlda->sqld > 0 ? sqlda : nullptr; }
};

}  // namespace

void Statement::execute_immediately(isc_db_handle* db, isc_tr_handle* tr, const std::string& sql,
                                    const std::vector<const Value*>& args) {
    ImmediateInput input(args);
    ISC_STATUS_ARRAY status;
    // No statement handle is made; the SQL is prepared and run by the server in one call.
    isc_dsql_execute_immediate(status, db, tr, 0, sql.c_str(), 3, input.get());
    isc::check(status, sql);
}

long Statement::execute_immediately_for_count(isc_db_handle* db, isc_tr_handle* tr, const std::string& block,
                                              const std::vector<const Value*>& args) {
    ImmediateInput input(args);
    std::unique_ptr<char[]> storage;
    // One nullable LONG output slot points straight at the local count, so the block's single
    // result lands there.
    XSQLDA* output = make_sqlda(storage, 1);
    output->sqld = 1;
    ISC_LONG count = 0;
    short null_flag = 0;
    XSQLVAR& var = output->sqlvar[0];
    var.sqltype = SQL_LONG | 1;
    var.sqllen = sizeof count;
    var.sqlscale = 0;
    var.sqldata = reinterpret_cast<char*>(&count);
    var.sqlind = &null_flag;
    ISC_STATUS_ARRAY status;
    isc_dsql_exec_immed2(status, db, tr, 0, block.c_str(), 3, input.get(), output);
    isc::check(status, block);
    // A NULL result counts as 0.
    return null_flag < 0 ? 0 : static_cast<long>(count);
}

std::vector<std::vector<Value>> Statement::fetch_all(isc_tr_handle* tr) {
    std::vector<std::vector<Value>> rows;
    // A one-row statement has no cursor: its row came back with the execute, and it is handed out
    // once. A second call returns no rows.
    if (row_waiting_ || returns_one_row()) {
        if (!row_waiting_) return rows;
        row_waiting_ = false;
        std::vector<Value> row;
        row.reserve(columns_.size());
        for (int i = 0; i < static_cast<int>(columns_.size()); ++i) row.push_back(read_column(i, tr));
        rows.push_back(std::move(row));
        return rows;
    }
    ISC_STATUS_ARRAY status;
    while (true) {
        ISC_STATUS code = isc_dsql_fetch(status, &handle_, 1, output_);
        // A fetch returns 100 once the rows are used up.
        if (code == 100) break;
        if (isc::failed(status)) {
            // The error is read from the status array before the close reuses anything.
            DatabaseError error = isc::error_from(status, "fetch");
            ISC_STATUS_ARRAY ignored;
            isc_dsql_free_statement(ignored, &handle_, DSQL_close);
            throw error;
        }
        std::vector<Value> row;
        row.reserve(columns_.size());
        try {
            for (int i = 0; i < static_cast<int>(columns_.size()); ++i) row.push_back(read_column(i, tr));
        } catch (...) {
            // A cached statement whose cursor stayed open could never run again on this connection.
            ISC_STATUS_ARRAY ignored;
            isc_dsql_free_statement(ignored, &handle_, DSQL_close);
            throw;
        }
        rows.push_back(std::move(row));
    }
    // DSQL_close ends the cursor but keeps the prepared statement, so it can be executed again.
    isc_dsql_free_statement(status, &handle_, DSQL_close);
    isc::check(status, "close cursor");
    return rows;
}

long Statement::affected_rows() {
    char item = isc_info_sql_records;
    char info[64];
    ISC_STATUS_ARRAY status;
    isc_dsql_sql_info(status, &handle_, 1, &item, sizeof info, info);
    isc::check(status, "row count");
    long total = 0;
    if (info[0] != isc_info_sql_records) return 0;
    // Skips the item byte and its 2-byte total length. Clusters of kind byte, 2-byte length and
    // value follow until isc_info_end.
    const char* p = info + 3;
    while (*p != isc_info_end) {
        char kind = *p++;
        short len = static_cast<short>(isc_vax_integer(p, 2));
        p += 2;
        long count = isc_vax_integer(p, len);
        p += len;
        // Only inserted, updated and deleted rows are summed; rows selected are not counted.
        if (kind == isc_info_req_insert_count || kind == isc_info_req_update_count ||
            kind == isc_info_req_delete_count)
            total += count;
    }
    return total;
}

Value Statement::read_column(int index, isc_tr_handle* tr) {
    const XSQLVAR& var = output_->sqlvar[index];
    // The indicator is consulted only when the column is nullable.
    if ((var.sqltype & 1) && *var.sqlind < 0) return Value();
    const char* data = var.sqldata;
    switch (var.sqltype & ~1) {
        // CHAR data comes back padded to its full declared length, and the padding is kept.
        case SQL_TEXT: return Value(std::string(data, static_cast<size_t>(var.sqllen)));
        case SQL_VARYING: {
            unsigned short len;
            std::memcpy(&len, data, 2);
            // The 2-byte length prefix is read in host byte order.
            return Value(std::string(data + 2, len));
        }
        case SQL_SHORT: {
            ISC_SHORT raw;
            std::memcpy(&raw, data, sizeof raw);
            return scaled(raw, var.sqlscale);
        }
        case SQL_LONG: {
            ISC_LONG raw;
            std::memcpy(&raw, data, sizeof raw);
            return scaled(raw, var.sqlscale);
        }
        case SQL_INT64: {
            ISC_INT64 raw;
            std::memcpy(&raw, data, sizeof raw);
            return scaled(raw, var.sqlscale);
        }
        case SQL_FLOAT: {
            float raw;
            std::memcpy(&raw, data, sizeof raw);
            // Widen through the float's own shortest text so 99.4f reads as 99.4, not 99.40000152587891.
            char buffer[32];
            // to_chars gives the shortest text that reads back as the same float.
            auto result = std::to_chars(buffer, buffer + sizeof buffer, raw);
            double widened = 0;
            std::from_chars(buffer, result.ptr, widened);
            return Value(widened);
        }
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            double raw;
            std::memcpy(&raw, data, sizeof raw);
            return Value(raw);
        }
        case SQL_TYPE_DATE: {
            std::tm t{};
            isc_decode_sql_date(reinterpret_cast<const ISC_DATE*>(data), &t);
            return Value(format_date(t));
        }
        case SQL_TYPE_TIME: {
            std::tm t{};
            isc_decode_sql_time(reinterpret_cast<const ISC_TIME*>(data), &t);
            return Value(format_time(t));
        }
        case SQL_TIMESTAMP: {
            std::tm t{};
            isc_decode_timestamp(reinterpret_cast<const ISC_TIMESTAMP*>(data), &t);
            return Value(format_date(t) + " " + format_time(t));
        }
        case SQL_BLOB: {
            ISC_QUAD id;
            std::memcpy(&id, data, sizeof id);
            // The column holds only the blob's id; the content is read through a separate blob
            // handle in the same transaction.
            return Value(read_blob(&id, tr));
        }
        case kBooleanType: return Value(std::string(*data ? "True" : "False"));
        default: throw DatabaseError("Column " + columns_[static_cast<size_t>(index)].name + " has an unsupported type");
    }
}

std::string Statement::read_blob(ISC_QUAD* id, isc_tr_handle* tr) {
    ISC_STATUS_ARRAY status;
    isc_blob_handle blob = 0;
    isc_open_blob2(status, db_, tr, &blob, id, 0, nullptr);
    isc::check(status, "open blob");
    std::string content;
    char segment[8192];
    while (true) {
        unsigned short got = 0;
        ISC_STATUS code = isc_get_segment(status, &blob, &got, sizeof segment, segment);
        // isc_segment marks a segment that did not fit the buffer, and the rest follows on the
        // next call. Any other nonzero code ends the loop.
        if (code != 0 && code != isc_segment) break;
        content.append(segment, got);
    }
    // Only the end-of-blob status counts as success. Any other stop is raised, but only after the
    // blob has been closed.
    bool ended = status[1] == isc_segstr_eof;
    DatabaseError error = ended ? DatabaseError("") : isc::error_from(status, "read blob");
    ISC_STATUS_ARRAY close_status;
    isc_close_blob(close_status, &blob);
    if (!ended) throw error;
    return content;
}

}  // namespace transfer
