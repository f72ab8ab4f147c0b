#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "transfer/database/connection.h"
#include "transfer/database/result_set.h"

namespace transfer {

/// The rows of one terminal table matching a lookup condition, kept with their DB_KEY so that an edit
/// writes exactly the row that was read. Edit or append, assign, post, apply.
class EditableRows : public ResultSet {
public:
    /// Runs the lookup again; a change that was not applied is dropped.
    void requery();

    /// Starts editing the current row.
    void edit();
    /// Starts a new row whose fields are all empty; it becomes the current row when posted.
    void append();
    /// Assigns a field of the row being edited, converted to the column's type: text is cut to the column's
    /// width in bytes (never inside a double-byte character); text into a number column must denote a number;
    /// numbers into text columns take their shortest decimal form; fractions into integer columns round half
    /// away from zero. Throws DatabaseError naming the column.
    void set(std::string_view column, const Value& value);
    void set(int position, const Value& value);
    /// `value` as `set` would store it in `column`, without editing anything.
    Value converted(std::string_view column, const Value& value) const {
        return convert(columns_[static_cast<size_t>(column_index(column))], value);
    }
    /// Ends editing; throws DatabaseError naming the column when a NOT NULL column has no value.
    void post();
    /// Writes the posted row and commits it (or leaves it to the open `Transaction`). When the terminal refuses
    /// it (key clash, constraint, trigger, row no longer there) nothing is written, the refused change is
    /// forgotten and the result carries the server's reason. A lost connection raises.
    ApplyResult apply();
    /// append + set every field + post + apply.
    ApplyResult append_row(const Params& fields);
    /// Makes the first row whose `column` equals `value` (exact, case counts) current; false when none.
    bool locate(std::string_view column, const Value& value);

private:
    friend class Connection;
    EditableRows(Connection& connection, std::string table, std::string condition, Params condition_params);

    enum class State { Browsing, Editing, Inserting, PostedEdit, PostedInsert };

    Connection* connection_;
    std::string table_;
    std::string condition_;
    Params condition_params_;
    std::string select_sql_;
    std::vector<std::string> db_keys_;  // parallel to rows_; empty for rows appended here until edited again
    State state_ = State::Browsing;
    std::vector<Value> pending_;
    std::vector<bool> assigned_;
    std::vector<Value> before_;  // the row as it was, to restore on refusal
    size_t pending_row_ = 0;

    void load();
    Value convert(const Column& column, const Value& value) const;
    void forget_pending();
    std::string key_of_appended(const std::vector<Value>& inserted);
};

}  // namespace transfer
