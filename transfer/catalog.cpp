#include "transfer/catalog.h"
#include "transfer/database/text_util.h"

#include <cctype>
#include <string>

namespace transfer {
namespace {

// Names reach the catalog as bound values; only the fixed names of this program ever reach DDL text,
// and those are checked to be plain identifiers before they are written into it.
bool is_plain_identifier(std::string_view name) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return false;
    return true;
}

bool column_exists(Connection& terminal, std::string_view table, std::string_view column) {
    ResultSet rows = terminal.query(
        "SELECT * FROM RDB$RELATION_FIELDS \n"
        "WHERE RDB$RELATION_NAME = :TABLE_NAME\n"
        "AND RDB$FIELD_NAME = :COLUMN_NAME",
        {{"TABLE_NAME", Value(table)}, {"COLUMN_NAME", Value(column)}});
    return rows.record_count() > 0;
}

void add_column(Connection& terminal, std::string_view table, std::string_view column,
                const std::string& type) noexcept {
    try {
        if (column_exists(terminal, table, column)) return;
        if (!is_plain_identifier(table) || !is_plain_identifier(column)) return;
        terminal.execute("ALTER TABLE " + std::string(table) + " ADD " + std::string(column) + type);
    } catch (...) {
        // A column that cannot be added is no reason to stop: the step is retried at the next run.
    }
}

}  // namespace

bool table_exists(Connection& terminal, std::string_view table) {
    ResultSet rows = terminal.query("SELECT * FROM RDB$Relations  WHERE RDB$RELATION_NAME = :TABLE_NAME",
                                    {{"TABLE_NAME", Value(upper_case(table))}});
    return rows.record_count() > 0;
}

bool index_exists(Connection& terminal, std::string_view index) {
    ResultSet rows =
        terminal.query("SELECT RDB$INDEX_NAME FROM RDB$INDEX_SEGMENTS  WHERE RDB$INDEX_NAME = :INDEX_NAME",
                       {{"INDEX_NAME", Value(upper_case(index))}});
    return rows.record_count() > 0;
}

void add_text_column(Connection& terminal, std::string_view table, std::string_view column, int width) noexcept {
    add_column(terminal, table, column, " VARCHAR(" + std::to_string(width) + ")");
}

void add_number_column(Connection& terminal, std::string_view table, std::string_view column) noexcept {
    add_column(terminal, table, column, " Double Precision");
}

}  // namespace transfer
