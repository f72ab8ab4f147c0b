/*
 * Loads the rows of one table that match a condition, each with its RDB$DB_KEY, into memory, and
 * lets a caller move through them, change one row or add one, then send that single change to the
 * server. The calls follow a fixed order: edit() or append() starts a change, set() converts and
 * stores assigned values in a pending copy, post() checks required columns and writes the copy
 * into memory, and apply() builds an UPDATE or INSERT of only the assigned columns. A write the
 * server refuses is undone in memory as well, so the rows held here keep matching what the table
 * really contains.
 */
#include "transfer/database/editable_rows.h"
#include "transfer/database/text_util.h"

#include <ibase.h>

#include <algorithm>
#include <charconv>
#include <limits>

namespace transfer {
namespace {

// Double-quotes an identifier and doubles any quote inside it, e.g. AB"C becomes "AB""C".
std::string quoted(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    out.push_back('"');
    return out;
}

// Rounds a plain decimal text ("-12.345") to `places` decimals, halves away from zero, exactly.
bool round_decimal(std::string_view text, int places, Decimal& out) {
    // Worked example: "-12.345" with places 2 gives whole "12" and fraction "345", so digits
    // become "1234"; the third fraction digit '5' rounds up to 1235, giving unscaled -1235 at
    // scale 2. Any sign, exponent or non-digit left in the text makes from_chars stop early, so
    // false is returned.
    bool negative = false;
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) {
        negative = text.front() == '-';
        text.remove_prefix(1);
    }
    size_t point = text.find('.');
    std::string_view whole = text.substr(0, point);
    std::string_view fraction = point == std::string_view::npos ? std::string_view() : text.substr(point + 1);
    std::string digits(whole);
    for (int i = 0; i < places; ++i) digits.push_back(i < static_cast<int>(fraction.size()) ? fraction[static_cast<size_t>(i)] : '0');
    bool round_up = static_cast<int>(fraction.size()) > places && fraction[static_cast<size_t>(places)] >= '5';
    // Leading zeros are stripped, and all zeros become "0". An empty whole part such as ".5" with
    // places 0 also reaches here as "0" and then rounds up to 1.
    size_t first = digits.find_first_not_of('0');
    digits = first == std::string::npos ? "0" : digits.substr(first);
    std::uint64_t magnitude = 0;
    auto result = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude);
    if (result.ec != std::errc() || result.ptr != digits.data() + digits.size()) return false;
    if (round_up) ++magnitude;
    // The magnitude must fit a positive int64 before the sign is applied, so negating it cannot
    // overflow.
    if (magnitude > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return false;
    out.unscaled = negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    out.scale = places;
    return true;
}

DatabaseError field_error(const Column& column, const std::string& what) {
    return DatabaseError("Field '" + column.name + "': " + what);
}

}  // namespace

EditableRows::EditableRows(Connection& connection, std::string table, std::string condition, Params condition_params)
    : connection_(&connection),
      table_(std::move(table)),
      condition_(std::move(condition)),
      condition_params_(std::move(condition_params)) {
    // RDB$DB_KEY comes first, so result column 0 is the key and column i+1 is columns_[i]. The
    // table name goes in unquoted, exactly as the caller gave it.
    select_sql_ = "SELECT " + table_ + ".RDB$DB_KEY, " + table_ + ".* FROM " + table_;
    if (!condition_.empty()) select_sql_ += " WHERE " + condition_;
    load();
}

// Replaces everything held here: the columns, the rows and their keys. It moves to the first row
// and drops any change not yet applied.
void EditableRows::load() {
    ResultSet result = connection_->query(select_sql_, condition_params_);
    columns_.assign(result.columns().begin() + 1, result.columns().end());
    rows().clear();
    db_keys_.clear();
    for (result.first(); !result.eof(); result.next()) {
        db_keys_.push_back(result.value(0).text());
        std::vector<Value> row;
        row.reserve(columns_.size());
        for (int i = 1; i <= static_cast<int>(columns_.size()); ++i) row.push_back(result.value(i));
        rows().push_back(std::move(row));
    }
    current_ = 0;
    index_columns();
    forget_pending();
}

void EditableRows::requery() { load(); }

void EditableRows::forget_pending() {
    state_ = State::Browsing;
    pending_.clear();
    assigned_.clear();
    before_.clear();
}

// before_ keeps the row as it was read. apply() restores it on a refusal and uses it to find the
// key of a row appended earlier. assigned_ starts all false, so the UPDATE carries only the
// columns that set() touches.
void EditableRows::edit() {
    if (eof()) throw DatabaseError("No current record to edit in " + table_);
    state_ = State::Editing;
    pending_ = rows()[current_];
    before_ = pending_;
    assigned_.assign(columns_.size(), false);
    pending_row_ = current_;
}

// A new row starts all null, with nothing assigned. before_ is emptied because there is no earlier
// state to go back to.
void EditableRows::append() {
    state_ = State::Inserting;
    pending_.assign(columns_.size(), Value());
    assigned_.assign(columns_.size(), false);
    before_.clear();
}

void EditableRows::set(std::string_view column, const Value& value) { set(column_index(column), value); }

void EditableRows::set(int position, const Value& value) {
    if (state_ != State::Editing && state_ != State::Inserting)
        throw DatabaseError("Table " + table_ + " is not in edit or insert mode");
    if (position < 0 || static_cast<size_t>(position) >= columns_.size())
        throw DatabaseError("Field index " + std::to_string(position) + " out of range");
    const Column& target = columns_[static_cast<size_t>(position)];
    // Values are converted as they are assigned, so a bad value throws here, naming the field,
    // instead of failing later at apply().
    pending_[static_cast<size_t>(position)] = convert(target, value);
    assigned_[static_cast<size_t>(position)] = true;
}

Value EditableRows::convert(const Column& column, const Value& value) const {
    if (value.is_null()) return value;
    switch (column.sql_type) {
        case SQL_TEXT:
        case SQL_VARYING: {
            std::string text = value.text();
            // Text is cut by the codec to the declared column length.
            return Value(std::string(connection_->codec().cut(text, static_cast<size_t>(column.length))));
        }
        case SQL_SHORT:
        case SQL_LONG:
        case SQL_INT64: {
            std::string text;
            if (value.kind() == Value::Kind::Text) {
                double parsed = 0;
                if (!parse_number(value.as_text(), parsed))
                    throw field_error(column, "'" + value.as_text() + "' is not a valid number");
                // round_decimal reads only plain decimal text, so text in exponent form is
                // rewritten from the parsed double as its shortest decimal.
                text = std::string(trim_blanks(value.as_text()));
                if (text.find_first_of("eE") != std::string::npos) text = shortest_decimal(parsed);
            } else {
                text = value.text();
            }
            Decimal number;
            // Firebird scales are zero or negative, so -scale is the number of decimals to keep.
            // For example, 123.456 into scale -2 becomes unscaled 12346.
            if (!round_decimal(text, -column.scale, number)) throw field_error(column, "value " + text + " out of range");
            std::int64_t limit = column.sql_type == SQL_SHORT  ? std::numeric_limits<std::int16_t>::max()
                                 : column.sql_type == SQL_LONG ? std::numeric_limits<std::int32_t>::max()
                                                               : std::numeric_limits<std::int64_t>::max();
            // The range is checked on the unscaled integer against the storage type's maximum,
            // using the same bound for negative values.
            if (number.unscaled > limit || number.unscaled < -limit) throw field_error(column, "value " + text + " out of range");
            if (column.scale == 0) return Value(number.unscaled);
            return Value(number);
        }
        case SQL_FLOAT:
        case SQL_DOUBLE:
        case SQL_D_FLOAT: {
            if (value.kind() == Value::Kind::Text) {
                double parsed = 0;
                if (!parse_number(value.as_text(), parsed))
                    throw field_error(column, "'" + value.as_text() + "' is not a valid number");
                return Value(parsed);
            }
            return Value(value.to_double());
        }
        default:
            // Dates, times, blobs: the server converts the text form.
            return Value(value.text());
    }
}

void EditableRows::post() {
    // Does nothing unless a change is open, so calling post() twice, or calling it before apply(),
    // is harmless.
    if (state_ != State::Editing && state_ != State::Inserting) return;
    bool inserting = state_ == State::Inserting;
    for (size_t i = 0; i < columns_.size(); ++i) {
        const Column& column = columns_[i];
        if (column.nullable || !pending_[i].is_null()) continue;
        // A stored row already satisfied the table; only what this edit assigns can break it.
        if (!inserting && !assigned_[i]) continue;
        // An unassigned column of a new row is left to the table's default, if it has one.
        if (inserting && !assigned_[i] && connection_->columns_with_defaults(column.relation).count(column.field))
            continue;
        throw DatabaseError("Field '" + column.name + "' must have a value");
    }
    // The new row has an empty key until apply() learns one, and it becomes the current row.
    if (inserting) {
        rows().push_back(pending_);
        db_keys_.emplace_back();
        pending_row_ = rows().size() - 1;
        current_ = pending_row_;
        state_ = State::PostedInsert;
    } else {
        rows()[pending_row_] = pending_;
        state_ = State::PostedEdit;
    }
}

ApplyResult EditableRows::apply() {
    // apply() posts an open change itself. When nothing was posted it sends nothing and reports
    // success.
    if (state_ == State::Editing || state_ == State::Inserting) post();
    if (state_ != State::PostedEdit && state_ != State::PostedInsert) return ApplyResult::written();
    Params params;
    std::string sql;
    if (state_ == State::PostedInsert) {
        std::string names, markers;
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (!assigned_[i]) continue;
            if (!names.empty()) {
                names += ",";
                markers += ",";
            }
            // Markers are named after the column position, so each one is unique within a
            // statement and cannot clash with the condition's own parameters, unless those also
            // use the ZV prefix.
            std::string marker = "ZV" + std::to_string(i);
            names += quoted(columns_[i].field);
            markers += ":" + marker;
            params.emplace_back(marker, pending_[i]);
        }
        sql = names.empty() ? "INSERT INTO " + table_ + " DEFAULT VALUES"
                            : "INSERT INTO " + table_ + " (" + names + ") VALUES (" + markers + ")";
    } else {
        std::string assignments;
        for (size_t i = 0; i < columns_.size(); ++i) {
            if (!assigned_[i]) continue;
            if (!assignments.empty()) assignments += ",";
            std::string marker = "ZV" + std::to_string(i);
            assignments += quoted(columns_[i].field) + " = :" + marker;
            params.emplace_back(marker, pending_[i]);
        }
        // An edit that assigned nothing makes no round trip.
        if (assignments.empty()) {
            forget_pending();
            return ApplyResult::written();
        }
        // A row appended in this pass is edited like any other: a second head-office row with the same key
        // overwrites the first.
        if (db_keys_[pending_row_].empty()) db_keys_[pending_row_] = key_of_appended(before_);
        sql = "UPDATE " + table_ + " SET " + assignments + " WHERE RDB$DB_KEY = :ZDB_KEY";
        params.emplace_back("ZDB_KEY", Value(db_keys_[pending_row_]));
        if (!condition_.empty()) {
            // The lookup condition too, so a record slot reused by another row is never overwritten.
            sql += " AND (" + condition_ + ")";
            params.insert(params.end(), condition_params_.begin(), condition_params_.end());
        }
    }
    bool written = false;
    std::string reason;
    try {
        // An appended row whose key could not be found counts as a row that is gone. It is refused
        // without asking the server.
        bool row_gone = state_ == State::PostedEdit && db_keys_[pending_row_].empty();
        // Rows are counted only for an UPDATE, where zero affected rows means the row changed or
        // vanished after it was read. An INSERT that raises no error counts as written.
        long affected = row_gone ? 0 : connection_->execute_counting(sql, params, state_ == State::PostedEdit);
        written = state_ == State::PostedInsert || affected > 0;
        if (!written) reason = "the row of " + table_ + " is no longer there as it was read";
    } catch (const DatabaseError& error) {
        // Only a refusal by the server is turned into a result. Any other error propagates and
        // leaves the change posted but unapplied.
        if (error.category() != DatabaseError::Category::RefusedWrite) throw;
        reason = error.status_text();
    }
    if (!written) {
        // The refused change is forgotten so that later applies on this result never send it again.
        if (state_ == State::PostedInsert) {
            rows().erase(rows().begin() + static_cast<std::ptrdiff_t>(pending_row_));
            db_keys_.erase(db_keys_.begin() + static_cast<std::ptrdiff_t>(pending_row_));
            // Points past the last row, so eof() holds after a refused append.
            current_ = rows().size();
        } else {
            rows()[pending_row_] = before_;
        }
    }
    forget_pending();
    return written ? ApplyResult::written() : ApplyResult::refused(std::move(reason));
}

// The WHERE clause repeats the lookup condition and adds an equality for each non-null, exactly
// comparable column. The first key not already held here belongs to the row just inserted.
std::string EditableRows::key_of_appended(const std::vector<Value>& inserted) {
    // Not every terminal hands a new row's key back (RETURNING), so it is found by what was inserted, among the
    // rows this result does not hold yet. Exact comparisons only: blobs and floating-point columns are left out.
    std::string sql = "SELECT " + table_ + ".RDB$DB_KEY FROM " + table_ + " WHERE ";
    sql += condition_.empty() ? "1 = 1" : "(" + condition_ + ")";
    Params params = condition_params_;
    for (size_t i = 0; i < columns_.size(); ++i) {
        short type = columns_[i].sql_type;
        if (inserted[i].is_null() || type == SQL_BLOB || type == SQL_FLOAT || type == SQL_DOUBLE || type == SQL_D_FLOAT)
            continue;
        std::string marker = "ZV" + std::to_string(i);
        sql += " AND " + quoted(columns_[i].field) + " = :" + marker;
        params.emplace_back(marker, inserted[i]);
    }
    ResultSet found = connection_->query(sql, params);
    for (found.first(); !found.eof(); found.next()) {
        std::string key = found.value(0).text();
        if (std::find(db_keys_.begin(), db_keys_.end(), key) == db_keys_.end()) return key;
    }
    return {};  // gone meanwhile: a refusal like any row no longer there
}

ApplyResult EditableRows::append_row(const Params& fields) {
    // Runs the whole sequence for one new row: start it, assign each named field, post and apply.
    // A field name or value that cannot be used throws from set() before anything is sent.
    append();
    for (const auto& [name, value] : fields) set(name, value);
    post();
    return apply();
}

// Compares by text form, and a null matches only a null. On a match it moves to the first matching
// row; otherwise current_ is left as it was.
bool EditableRows::locate(std::string_view column, const Value& value) {
    int index = column_index(column);
    for (size_t i = 0; i < rows().size(); ++i) {
        const Value& field = rows()[i][static_cast<size_t>(index)];
        if (field.is_null() != value.is_null()) continue;
        if (field.text() == value.text()) {
            current_ = i;
            return true;
        }
    }
    return false;
}

}  // namespace transfer
