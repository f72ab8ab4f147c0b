#pragma once

#include <string>
#include <vector>

namespace transfer {

/// How one terminal table differs from what a full transfer would leave there. A row is missing when its key is
/// only in what the transfer would leave, extra when only on the terminal, different when both hold the key
/// with other values; a key is a duplicate when the terminal holds it in more rows than the transfer writes
/// under it (a till may read either). Keys are the row's identifying columns, UTF-8, printable, joined by "/".
struct TableDifferences {
    int category = 0;  ///< the data category that writes the table (kAlwaysRuns for the every-terminal step)
    std::string table;
    int rows_compared = 0;
    int missing = 0;
    int extra = 0;
    int different = 0;
    int duplicate = 0;
    /// Rows a full transfer keeps as they are and the till still applies today, although the head office does
    /// not hold them as current: a warning, since no transfer takes them away.
    int stale = 0;
    /// Set when the table was not compared: why (UTF-8), e.g. its category was skipped.
    std::string not_compared_because;
    bool extras_possible = false;  ///< false for a table the category only adds to and updates
    std::vector<std::string> missing_keys;  ///< a few samples of each
    std::vector<std::string> extra_keys;
    std::vector<std::string> different_keys;
    std::vector<std::string> duplicate_keys;
    std::vector<std::string> stale_keys;

    bool compared() const { return not_compared_because.empty(); }
    /// Compared, and equal to what a full transfer would leave there.
    bool in_sync() const { return compared() && missing == 0 && extra == 0 && different == 0 && duplicate == 0; }
};

}  // namespace transfer
