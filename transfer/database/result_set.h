#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transfer/database/text_util.h"
#include "transfer/database/value.h"

namespace transfer {

/// What the server said about one column of a result.
struct Column {
    std::string name;      ///< alias name as the server reports it (upper case unless quoted)
    std::string field;     ///< catalog column name, empty for expressions
    std::string relation;  ///< catalog table name, empty for expressions
    short sql_type = 0;    ///< SQL_* type without the nullable bit
    short sub_type = 0;
    short scale = 0;       ///< negative for NUMERIC/DECIMAL
    short length = 0;      ///< bytes
    bool nullable = true;
};

/// All rows of a query, fetched into memory. Fields by name (case ignored) or by position.
class ResultSet {
public:
    using Rows = std::vector<std::vector<Value>>;

    ResultSet() = default;
    ResultSet(std::vector<Column> columns, Rows rows);
    virtual ~ResultSet() = default;
    ResultSet(ResultSet&&) = default;
    ResultSet& operator=(ResultSet&&) = default;

    /// A second cursor over the same rows, which are shared, not copied: several readers (terminal turns on
    /// their own threads) can walk one large result at once. The rows must not change while views exist, so
    /// only a plain query result is shared, never editable rows.
    ResultSet shared_view() const;

    /// Number of rows.
    int record_count() const { return static_cast<int>(row_count()); }
    /// Current row counted from 1; 0 when there is no row.
    int record_number() const { return eof() ? 0 : static_cast<int>(current_) + 1; }
    /// True past the last row (and for an empty result).
    bool eof() const { return current_ >= row_count(); }
    /// Step to the next row.
    void next() { if (!eof()) ++current_; }
    /// Back to the first row.
    void first() { current_ = 0; }

    /// Columns of the result, in order.
    const std::vector<Column>& columns() const { return columns_; }
    /// Position of a column by name (case ignored); throws DatabaseError naming it when missing.
    int column_index(std::string_view name) const;
    /// True when the result has a column of that name.
    bool has_column(std::string_view name) const;

    /// Typed value of the current row; NULL stays NULL.
    const Value& value(std::string_view name) const { return value(column_index(name)); }
    const Value& value(int position) const;
    /// Text of the current row's field: NULL gives the empty text, numbers their shortest decimal form.
    std::string text(std::string_view name) const { return value(name).text(); }
    std::string text(int position) const { return value(position).text(); }

protected:
    std::vector<Column> columns_;
    size_t current_ = 0;
    // Fields are looked up by name for every row written, so the lookup must not allocate.
    std::unordered_map<std::string, int, CaseInsensitiveHash, CaseInsensitiveEqual> index_by_name_;

    void index_columns();
    /// The rows, for results that own theirs (editable rows change them).
    Rows& rows() {
        if (!rows_) rows_ = std::make_shared<Rows>();
        return *rows_;
    }
    const Rows& rows() const { return *rows_; }
    size_t row_count() const { return rows_ ? rows_->size() : 0; }

private:
    std::shared_ptr<Rows> rows_;
};

}  // namespace transfer
