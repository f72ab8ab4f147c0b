#include "transfer/catalog.h"

#include <cctype>

#include "transfer/database/catalog_cache.h"
#include "transfer/database/text_util.h"

namespace transfer {

void expect_terminal_tables(Connection& terminal) {
    terminal.catalog().expect({
        // extended or created by the schema upgrade
        "MEMBER", "LOC_PDC", "LOC_TYPE", "PROMOTION", "GPROMOTION", "PTSALE", "POS_COST", "MEMDIS_LEVEL",
        "MEMLEVEL_PDCLASS_DIS", "VIPCARD_SUB", "PGPROMOTION", "ADDCASH_SUB", "ADDCASH_SUB2", "ENDCASH_DATA",
        "SMARTCARD_DATA", "EINVOICE_WORD",
        // created or extended by a category
        "PROD_SALE",
    });
}

// Names reach the catalog as bound values; only the fixed names of this program ever reach DDL text,
// and those are checked to be plain identifiers before they are written into it.
bool is_plain_identifier(std::string_view name) {
    while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
    if (name.empty() || !(std::isalpha(static_cast<unsigned char>(name[0])) || name[0] == '_')) return false;
    for (char c : name)
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$')) return false;
    return true;
}

std::string column_addition(std::string_view table, std::string_view column, int width) {
    std::string type = width > 0 ? " VARCHAR(" + std::to_string(width) + ")" : " Double Precision";
    return "ALTER TABLE " + std::string(table) + " ADD " + std::string(column) + type;
}

namespace {

void add_column(Connection& terminal, std::string_view table, std::string_view column, int width) {
    try {
        CatalogCache& catalog = terminal.catalog();
        // A missing table cannot take the column: the step is retried at the next run.
        if (!catalog.has_table(table) || catalog.has_column(table, column)) return;
        if (!is_plain_identifier(table) || !is_plain_identifier(column)) return;
        catalog.change({{column_addition(table, column, width), std::string(table), true}});
    } catch (const DatabaseError& error) {
        // A column that cannot be added is no reason to stop: the step is retried at the next run. A terminal
        // that is gone is another matter: taken for "the column exists", the turn would go on writing into a
        // dead link, so it ends the turn as everywhere else.
        if (error.category() == DatabaseError::Category::ConnectionLost) throw;
    }
}

}  // namespace

bool table_exists(Connection& terminal, std::string_view table) { return terminal.catalog().has_table(table); }

bool index_exists(Connection& terminal, std::string_view index) {
    ResultSet rows =
        terminal.query("SELECT RDB$INDEX_NAME FROM RDB$INDEX_SEGMENTS  WHERE RDB$INDEX_NAME = :INDEX_NAME",
                       {{"INDEX_NAME", Value(upper_case(index))}});
    return rows.record_count() > 0;
}

void add_text_column(Connection& terminal, std::string_view table, std::string_view column, int width) {
    add_column(terminal, table, column, width);
}

void add_number_column(Connection& terminal, std::string_view table, std::string_view column) {
    add_column(terminal, table, column, 0);
}

void create_table_when_missing(Connection& terminal, std::string_view table, const std::string& create_sql) {
    CatalogCache& catalog = terminal.catalog();
    if (!catalog.has_table(table)) catalog.change({{create_sql, std::string(table), false}});
}

}  // namespace transfer
