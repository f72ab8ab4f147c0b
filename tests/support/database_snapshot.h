#pragma once

// Everything a database holds, as text: each user table's rows (sorted), its columns and its indexes. Two
// snapshots compare equal exactly when nothing was written, created or changed in between.

#include <map>
#include <string>
#include <vector>

#include "tests/support/test_databases.h"
#include "transfer/database/connection.h"

namespace zendrel_test {

using DatabaseSnapshot = std::map<std::string, std::vector<std::vector<std::string>>>;

inline DatabaseSnapshot snapshot_of(transfer::Connection& database) {
    DatabaseSnapshot snapshot;
    snapshot["(columns)"] = sorted_rows(database,
                                        "SELECT RDB$RELATION_NAME, RDB$FIELD_NAME, RDB$FIELD_SOURCE FROM "
                                        "RDB$RELATION_FIELDS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
    snapshot["(indexes)"] = sorted_rows(database,
                                        "SELECT RDB$INDEX_NAME, RDB$RELATION_NAME FROM RDB$INDICES WHERE "
                                        "COALESCE(RDB$SYSTEM_FLAG, 0) = 0");
    for (const std::vector<std::string>& table :
         rows_of(database, "SELECT TRIM(RDB$RELATION_NAME) FROM RDB$RELATIONS WHERE COALESCE(RDB$SYSTEM_FLAG, 0) = 0 "
                           "AND RDB$VIEW_BLR IS NULL"))
        snapshot[table.at(0)] = sorted_rows(database, "SELECT * FROM " + table.at(0));
    return snapshot;
}

}  // namespace zendrel_test
