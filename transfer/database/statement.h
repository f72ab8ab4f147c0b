#pragma once

// Internal: one prepared DSQL statement with its descriptors. Connections cache these by SQL text.

#include <ibase.h>

#include <memory>
#include <string>
#include <vector>

#include "transfer/database/result_set.h"
#include "transfer/database/value.h"

namespace transfer {

class Statement {
public:
    /// Prepares `sql` (named parameters already rewritten to `?`) on `db` inside `tr`.
    Statement(isc_db_handle* db, isc_tr_handle* tr, const std::string& sql);
    ~Statement();
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    int parameter_count() const { return input_ ? input_->sqld : 0; }
    const std::vector<Column>& columns() const { return columns_; }
    bool is_select() const { return type_ == isc_info_sql_stmt_select || type_ == isc_info_sql_stmt_select_for_upd; }
    bool is_ddl() const { return type_ == isc_info_sql_stmt_ddl; }
    /// An executable block or procedure with output parameters: no cursor, one row that comes with the execution.
    bool returns_one_row() const { return type_ == isc_info_sql_stmt_exec_procedure && !columns_.empty(); }

    /// Binds positional values and executes; for a SELECT the cursor is then open, a statement that returns one
    /// row has it waiting.
    void execute(isc_tr_handle* tr, const std::vector<const Value*>& args);
    /// Binds and executes a statement that answers with exactly one row (a singleton SELECT, a block that
    /// suspends once), which comes back with the execution: no separate fetch.
    void execute_for_one_row(isc_tr_handle* tr, const std::vector<const Value*>& args);
    /// Prepares and executes `sql` (no rows returned) in one call, the values' own types standing for the
    /// parameters' types.
    static void execute_immediately(isc_db_handle* db, isc_tr_handle* tr, const std::string& sql,
                                    const std::vector<const Value*>& args);
    /// Prepares and executes `block`, an EXECUTE BLOCK that hands back one INTEGER, in one call, and returns that
    /// integer; `args` are its parameters' values, each in its own type.
    static long execute_immediately_for_count(isc_db_handle* db, isc_tr_handle* tr, const std::string& block,
                                              const std::vector<const Value*>& args = {});
    /// Fetches every row of the open cursor (blobs are read inside `tr`) and closes it.
    std::vector<std::vector<Value>> fetch_all(isc_tr_handle* tr);
    /// Rows touched by the last execution of an INSERT, UPDATE or DELETE.
    long affected_rows();

private:
    isc_db_handle* db_;
    isc_stmt_handle handle_ = 0;
    int type_ = 0;
    bool row_waiting_ = false;
    std::unique_ptr<char[]> input_storage_, output_storage_;
    XSQLDA* input_ = nullptr;
    XSQLDA* output_ = nullptr;
    std::vector<Column> columns_;
    std::vector<std::vector<char>> output_buffers_;
    std::vector<short> output_nulls_;
    std::vector<short> input_types_, input_subtypes_, input_scales_, input_lengths_;
    std::vector<std::vector<char>> input_buffers_;
    std::vector<short> input_nulls_;

    void describe(const std::string& sql);
    void bind(const std::vector<const Value*>& args);
    Value read_column(int index, isc_tr_handle* tr);
    std::string read_blob(ISC_QUAD* id, isc_tr_handle* tr);
};

}  // namespace transfer
