/*
 * Holds a query's rows in memory behind a cursor. Fields can be read by case-insensitive name or
 * by position. The rows sit behind a shared pointer, so shared_view can give more cursors over the
 * same data without copying it. Each object rebuilds its own name index from its columns.
 */
#include "transfer/database/result_set.h"

#include <cctype>

#include "transfer/database/database_error.h"
#include "transfer/database/text_util.h"

namespace transfer {
namespace {

}  // namespace

ResultSet::ResultSet(std::vector<Column> columns, Rows rows)
    : columns_(std::move(columns)), rows_(std::make_shared<Rows>(std::move(rows))) {
    // Must run after columns_ is set, since the index maps each name to its position there.
    index_columns();
}

ResultSet ResultSet::shared_view() const {
    ResultSet view;
    view.columns_ = columns_;
    view.rows_ = rows_;
    // The view copies columns_ and then builds its own index. Its cursor starts at row 0 whatever
    // this object's position.
    view.index_columns();
    return view;
}

void ResultSet::index_columns() {
    index_by_name_.clear();
    // emplace does not overwrite, so with two columns whose names match when case is ignored, the
    // name finds the first.
    for (size_t i = 0; i < columns_.size(); ++i) index_by_name_.emplace(columns_[i].name, static_cast<int>(i));
}

int ResultSet::column_index(std::string_view name) const {
    auto it = index_by_name_.find(name);
    if (it == index_by_name_.end()) throw DatabaseError("Field '" + std::string(name) + "' not found");
    return it->second;
}

bool ResultSet::has_column(std::string_view name) const { return index_by_name_.find(name) != index_by_name_.end(); }

const Value& ResultSet::value(int position) const {
    // Checked before the position, so an exhausted cursor reports "No current record" even for a
    // bad index.
    if (eof()) throw DatabaseError("No current record");
    if (position < 0 || static_cast<size_t>(position) >= columns_.size())
        throw DatabaseError("Field index " + std::to_string(position) + " out of range");
    return (*rows_)[current_][static_cast<size_t>(position)];
}

}  // namespace transfer
