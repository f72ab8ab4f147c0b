/*
 * Table-driven checks of rewrite_named_parameters: each case gives input SQL, the expected text
 * with every :name marker replaced by ?, and the expected names in marker order. Markers inside
 * quoted literals (doubled quotes included), double-quoted identifiers, line and block comments,
 * and after an unclosed quote are expected to stay as written.
 */
#include "transfer/database/named_parameters.h"

#include <gtest/gtest.h>

namespace {

struct RewriteCase {
    const char* sql;
    const char* positional;
    // Expected names in marker order, upper-cased (:a is expected as A) and repeated per
    // occurrence (:K twice gives K, K).
    std::vector<std::string> names;
};

class NamedParameters : public ::testing::TestWithParam<RewriteCase> {};

TEST_P(NamedParameters, RewritesOnlyMarkersOutsideLiteralsIdentifiersAndComments) {
    const RewriteCase& c = GetParam();
    transfer::PositionalSql out = transfer::rewrite_named_parameters(c.sql);
    EXPECT_EQ(out.sql, c.positional);
    EXPECT_EQ(out.names, c.names);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, NamedParameters,
    ::testing::Values(
        RewriteCase{"SELECT * FROM T WHERE A = :a AND B = :B_2", "SELECT * FROM T WHERE A = ? AND B = ?", {"A", "B_2"}},
        RewriteCase{"SELECT ':X' FROM T WHERE A = :Y", "SELECT ':X' FROM T WHERE A = ?", {"Y"}},
        RewriteCase{"SELECT 'it''s :X' FROM T WHERE A=:Y", "SELECT 'it''s :X' FROM T WHERE A=?", {"Y"}},
        RewriteCase{"SELECT \"odd:NAME\" FROM T WHERE A=:Y", "SELECT \"odd:NAME\" FROM T WHERE A=?", {"Y"}},
        RewriteCase{"SELECT 1 -- :X\nFROM T WHERE A=:Y", "SELECT 1 -- :X\nFROM T WHERE A=?", {"Y"}},
        RewriteCase{"SELECT /* :X */ 1 FROM T WHERE A=:Y", "SELECT /* :X */ 1 FROM T WHERE A=?", {"Y"}},
        RewriteCase{"WHERE A = :K OR B = :K", "WHERE A = ? OR B = ?", {"K", "K"}},
        RewriteCase{"SELECT 'unterminated :X", "SELECT 'unterminated :X", {}}));

}  // namespace
