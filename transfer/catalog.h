#pragma once

#include <string>
#include <string_view>

#include "transfer/database/connection.h"

namespace transfer {

/// Every table the schema upgrade and the categories ask the catalog about: their facts are read together, in
/// one statement, the first time any of them is asked about on a terminal connection.
void expect_terminal_tables(Connection& terminal);

/// True when the terminal has a table of that name (compared in upper case). Errors are raised.
bool table_exists(Connection& terminal, std::string_view table);
/// True when the terminal has an index of that name (compared in upper case), whatever its table. Errors are
/// raised.
bool index_exists(Connection& terminal, std::string_view index);
/// Adds `table`.`column` as VARCHAR(width) when the catalog lacks it. A failure (table missing, type clash, no
/// rights) leaves the terminal as it was and is not raised; a lost connection is.
void add_text_column(Connection& terminal, std::string_view table, std::string_view column, int width);
/// Adds `table`.`column` as DOUBLE PRECISION when the catalog lacks it. Only a lost connection is raised.
void add_number_column(Connection& terminal, std::string_view table, std::string_view column);
/// Runs `create_sql` (a CREATE TABLE of this program) when the terminal lacks `table`. Errors are raised.
void create_table_when_missing(Connection& terminal, std::string_view table, const std::string& create_sql);

/// True for a name this program may write into DDL text: a plain identifier (trailing blanks allowed).
bool is_plain_identifier(std::string_view name);
/// The ALTER TABLE that adds a text column of `width`, or a DOUBLE PRECISION one when `width` is 0.
std::string column_addition(std::string_view table, std::string_view column, int width);

}  // namespace transfer
