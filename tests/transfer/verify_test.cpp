// A verification compares each terminal table with what a full transfer would leave there and writes nothing:
// in sync right after a full transfer; after rows changed behind the tool's back, the tables that differ are
// named with the rows missing, extra and different and their keys.
#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "tests/transfer/checking_runs.h"
#include "transfer/run/run_findings.h"

namespace {

using transfer::RunPurpose;
using transfer::TableDifferences;
using transfer::TransferMode;
using zendrel_test::snapshot_of;

class Verify : public zendrel_test::CheckingRuns, public ::testing::WithParamInterface<transfer::KeyMode> {
protected:
    std::vector<TableDifferences> verify() {
        zendrel_test::DatabaseSnapshot terminal_before = snapshot_of(*terminal);
        zendrel_test::DatabaseSnapshot head_office_before = snapshot_of(*head_office);
        // The mode shown is changes-only: a verification compares with a full transfer all the same.
        Outcome checked = run(RunPurpose::Verify, TransferMode::Changes, GetParam());
        EXPECT_EQ(snapshot_of(*terminal), terminal_before);
        EXPECT_EQ(snapshot_of(*head_office), head_office_before);
        EXPECT_EQ(checked.record.terminals.size(), 1u);
        return checked.record.terminals.empty() ? std::vector<TableDifferences>{}
                                                : checked.record.terminals[0].differences;
    }
};

TEST_P(Verify, FindsEveryCategoryInSyncAfterAFullTransfer) {
    data.load("");
    run(RunPurpose::Transfer, TransferMode::Full, GetParam());
    std::vector<TableDifferences> tables = verify();
    std::set<int> categories;
    for (const TableDifferences& table : tables) {
        EXPECT_TRUE(table.in_sync()) << table.table << ": missing " << table.missing << ", extra " << table.extra
                                     << ", different " << table.different << " "
                                     << testing::PrintToString(table.missing_keys)
                                     << testing::PrintToString(table.extra_keys)
                                     << testing::PrintToString(table.different_keys);
        EXPECT_GT(table.rows_compared, 0) << table.table;
        categories.insert(table.category);
    }
    for (int k = 0; k < transfer::kCategoryCount; ++k) EXPECT_TRUE(categories.count(k)) << "category " << k;
}

TEST_P(Verify, NamesThePriceChangedThePromotionLineRemovedAndTheStaffRowAddedOnTheTerminal) {
    data.load("");
    run(RunPurpose::Transfer, TransferMode::Full, GetParam());
    terminal->execute("UPDATE LOC_PDC SET STD_PRICE = 99 WHERE PROD_ID = 'P1'");
    terminal->execute("DELETE FROM PROMOTION WHERE MASTERBILLID = 'B1' AND TEMPPRODID = '2'");
    terminal->execute("INSERT INTO LOC_PERS (LAB_NO, CNAME) VALUES ('E9', 'unknown clerk')");

    struct Found {
        int category, missing, extra, different;
        std::vector<std::string> keys;
        bool operator==(const Found&) const = default;
    };
    std::map<std::string, Found> out_of_sync;
    for (const TableDifferences& table : verify()) {
        if (table.in_sync()) continue;
        std::vector<std::string> keys = table.missing_keys;
        keys.insert(keys.end(), table.extra_keys.begin(), table.extra_keys.end());
        keys.insert(keys.end(), table.different_keys.begin(), table.different_keys.end());
        out_of_sync[table.table] = {table.category, table.missing, table.extra, table.different, keys};
    }
    std::string product_key = GetParam() == transfer::KeyMode::ProductNumber ? "P1"
                              : GetParam() == transfer::KeyMode::Barcode     ? "4710001"
                                                                              : "P1/4710001";
    std::map<std::string, Found> expected = {
        {"LOC_PDC", {0, 0, 0, 1, {product_key}}},
        {"LOC_PERS", {1, 0, 1, 0, {"E9"}}},
        {"PROMOTION", {6, 1, 0, 0, {"B1/2"}}},
    };
    EXPECT_EQ(out_of_sync.size(), expected.size());
    for (const auto& [table, found] : expected) {
        ASSERT_TRUE(out_of_sync.count(table)) << table;
        const Found& got = out_of_sync[table];
        EXPECT_EQ(got.category, found.category) << table;
        EXPECT_EQ(got.missing, found.missing) << table;
        EXPECT_EQ(got.extra, found.extra) << table;
        EXPECT_EQ(got.different, found.different) << table;
        EXPECT_EQ(got.keys, found.keys) << table;
    }
}

INSTANTIATE_TEST_SUITE_P(KeyModes, Verify,
                         ::testing::Values(transfer::KeyMode::ProductNumber, transfer::KeyMode::Barcode,
                                           transfer::KeyMode::Both),
                         [](const ::testing::TestParamInfo<transfer::KeyMode>& info) {
                             return "Key" + std::to_string(static_cast<int>(info.param));
                         });

}  // namespace
