#pragma once

#include <string_view>

#include "transfer/database/connection.h"

namespace transfer {

/// True when the terminal has a table of that name (compared in upper case). Errors are raised.
bool table_exists(Connection& terminal, std::string_view table);
/// True when the terminal has an index of that name (compared in upper case). Errors are raised.
bool index_exists(Connection& terminal, std::string_view index);
/// Adds `table`.`column` as VARCHAR(width) when the catalog lacks it. Never raises: a failure (table missing,
/// type clash, no rights) leaves the terminal as it was.
void add_text_column(Connection& terminal, std::string_view table, std::string_view column, int width) noexcept;
/// Adds `table`.`column` as DOUBLE PRECISION when the catalog lacks it. Never raises.
void add_number_column(Connection& terminal, std::string_view table, std::string_view column) noexcept;

}  // namespace transfer
