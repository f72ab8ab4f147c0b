#pragma once

// The statement texts a database server holds prepared for its attachments, as it received them: what a
// transfer really sent, down to its spacing and line breaks.

#include <set>
#include <string>
#include <vector>

#include "tests/support/test_databases.h"
#include "transfer/database/named_parameters.h"

namespace zendrel_test {

/// Read over a fresh attachment (`database.connect()`), whose first transaction sees the monitoring tables as
/// they are now.
inline std::set<std::string> prepared_statement_texts(TestDatabase& database) {
    auto watcher = database.connect();
    std::set<std::string> texts;
    for (const std::vector<std::string>& row : rows_of(*watcher, "SELECT MON$SQL_TEXT FROM MON$STATEMENTS"))
        texts.insert(row.at(0));
    return texts;
}

/// `sql` as the server receives it: named markers become positional ones.
inline std::string as_sent(const std::string& sql) { return transfer::rewrite_named_parameters(sql).sql; }

}  // namespace zendrel_test
