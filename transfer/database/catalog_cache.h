#pragma once

// What a database's catalog says about the tables a connection asks for: their columns, the columns with a
// default, their indexes. On a slow link every probe costs round trips, so the facts of many tables are read in
// one statement and kept; DDL sent through the cache updates it, any other DDL on the connection drops it.

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "transfer/database/server_probe.h"

namespace transfer {

class Connection;

/// One DDL statement of this program, the table it changes, and whether its failure is to be ignored (a column
/// addition that cannot be made leaves the database as it was and reports nothing).
struct SchemaChange {
    std::string sql;
    std::string table;
    bool failure_ignored = false;
};

class CatalogCache {
public:
    explicit CatalogCache(Connection& connection) : connection_(connection) {}
    CatalogCache(const CatalogCache&) = delete;
    CatalogCache& operator=(const CatalogCache&) = delete;

    /// Names tables whose facts are read together, in one statement, the first time any of them is asked about.
    void expect(const std::vector<std::string_view>& tables);

    /// Table and column names are compared in upper case, trailing blanks left out.
    bool has_table(std::string_view table);
    bool has_column(std::string_view table, std::string_view column);
    /// True when `table` has an index of that name (one with at least one column).
    bool has_index(std::string_view table, std::string_view index);
    /// True when some index of `table` has `column` as its first column.
    bool has_index_leading_with(std::string_view table, std::string_view column);
    /// Columns of `table` that have a default, of their own or from their domain.
    const std::set<std::string>& columns_with_defaults(std::string_view table);

    /// What kind of server this is. The first catalog read asks for it in the same statement on Firebird.
    const ServerIdentity& server();
    /// The server's kind when it has been asked already, else null (nothing is sent to find out).
    const ServerIdentity* known_server() const { return server_ ? &*server_ : nullptr; }

    /// Between the turns of a kept attachment: the facts are kept, and the next question first asks the server, in
    /// one row, whether the tables' catalog rows are still those they were read from (another program may have
    /// changed the layout meanwhile); when they are not, or cannot be told so cheaply, they are read again.
    void rest();

    /// Sends `changes` in order, each committed on its own. A failure that is not ignored is raised and the
    /// changes after it are not made. To a Firebird server they all go in one round trip.
    void change(const std::vector<SchemaChange>& changes);

private:
    struct TableFacts {
        bool exists = false;
        std::set<std::string> columns;
        std::set<std::string> defaults;
        std::map<std::string, std::string> indexes;  // name -> first column
    };

    Connection& connection_;
    std::set<std::string, std::less<>> expected_;
    std::map<std::string, TableFacts, std::less<>> known_;
    std::optional<ServerIdentity> server_;
    unsigned long generation_ = 0;  // the connection's schema generation the facts belong to
    // A Firebird server's digest of the catalog rows the facts were read from, for the one read that holds them
    // all (empty when there were several reads, or none on Firebird), and whether it is to be confirmed before the
    // facts are used again.
    std::vector<std::string> digest_tables_;
    std::string digest_;
    bool unconfirmed_ = false;

    const TableFacts& facts(std::string_view table);
    void read(const std::vector<std::string>& tables);
    void forget_if_stale();
    void forget();
    void confirm();
};

}  // namespace transfer
