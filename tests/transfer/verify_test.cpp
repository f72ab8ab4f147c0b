// A verification compares each terminal table with what a full transfer would leave there and writes nothing:
// in sync right after a full transfer; after rows changed behind the tool's back, the tables that differ are
// named with the rows missing, extra and different and their keys.
#include <gtest/gtest.h>

#include <algorithm>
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

// The fixture's tests each run once per key mode. The members data, run, terminal, head_office and
// Outcome used below are not declared here, so they come from CheckingRuns.
class Verify : public zendrel_test::CheckingRuns, public ::testing::WithParamInterface<transfer::KeyMode> {
protected:
    // The record of the latest verify() call, kept so a test can pass it to run_findings,
    // found_gaps and found_differences after it has read the differences.
    transfer::RunRecord last_verification;

    // Runs a verification under the test's key mode and returns the differences for its single
    // terminal. Both databases are snapshotted before the run and compared after it, so a
    // verification that writes anything fails the test.
    std::vector<TableDifferences> verify() {
        zendrel_test::DatabaseSnapshot terminal_before = snapshot_of(*terminal);
        zendrel_test::DatabaseSnapshot head_office_before = snapshot_of(*head_office);
        // The mode shown is changes-only: a verification compares with a full transfer all the same.
        Outcome checked = run(RunPurpose::Verify, TransferMode::Changes, GetParam());
        last_verification = checked.record;
        EXPECT_EQ(snapshot_of(*terminal), terminal_before);
        EXPECT_EQ(snapshot_of(*head_office), head_office_before);
        // The fixture checks exactly one terminal. If none came back, this expectation reports it,
        // and the empty vector below keeps the return from indexing past the end.
        EXPECT_EQ(checked.record.terminals.size(), 1u);
        return checked.record.terminals.empty() ? std::vector<TableDifferences>{}
                                                : checked.record.terminals[0].differences;
    }
};

// After a full transfer, every table must come out in sync with at least one row compared, so an
// empty comparison cannot pass as agreement. Every category from 0 to category_count() - 1 must
// also show up at least once.
TEST_P(Verify, FindsEveryCategoryInSyncAfterAFullTransfer) {
    data.load("");
    run(RunPurpose::Transfer, TransferMode::Full, GetParam());
    std::vector<TableDifferences> tables = verify();
    std::set<int> categories;
    for (const TableDifferences& table : tables) {
        // On failure the message gives all three counts and all three key lists, so the differing
        // rows can be found without rerunning.
        EXPECT_TRUE(table.in_sync()) << table.table << ": missing " << table.missing << ", extra " << table.extra
                                     << ", different " << table.different << " "
                                     << testing::PrintToString(table.missing_keys)
                                     << testing::PrintToString(table.extra_keys)
                                     << testing::PrintToString(table.different_keys);
        EXPECT_GT(table.rows_compared, 0) << table.table;
        categories.insert(table.category);
    }
    // The set catches a category that produced no TableDifferences at all, which the per-table
    // loop above could never notice.
    for (int k = 0; k < transfer::category_count(); ++k) EXPECT_TRUE(categories.count(k)) << "category " << k;
}

// Three changes are made directly on the terminal after a full transfer, one of each kind. The
// changed price must show as different, the deleted promotion line as missing and the added staff
// row as extra. Every other table must stay in sync.
TEST_P(Verify, NamesThePriceChangedThePromotionLineRemovedAndTheStaffRowAddedOnTheTerminal) {
    data.load("");
    run(RunPurpose::Transfer, TransferMode::Full, GetParam());
    terminal->execute("UPDATE LOC_PDC SET STD_PRICE = 99 WHERE PROD_ID = 'P1'");
    terminal->execute("DELETE FROM PROMOTION WHERE MASTERBILLID = 'B1' AND TEMPPRODID = '2'");
    terminal->execute("INSERT INTO LOC_PERS (LAB_NO, CNAME) VALUES ('E9', 'unknown clerk')");

    // One table's findings flattened for comparison. keys joins the missing, extra and different
    // keys in that order, and the expected lists below rely on that order.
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
    // The LOC_PDC key follows the key mode: the product number, the barcode, or both joined by a
    // slash, such as "P1/4710001" under KeyMode::Both.
    std::string product_key = GetParam() == transfer::KeyMode::ProductNumber ? "P1"
                              : GetParam() == transfer::KeyMode::Barcode     ? "4710001"
                                                                              : "P1/4710001";
    // A composite key is written with a slash between its parts, so PROMOTION's row MASTERBILLID
    // B1, TEMPPRODID 2 is reported as "B1/2".
    std::map<std::string, Found> expected = {
        {"LOC_PDC", {0, 0, 0, 1, {product_key}}},
        {"LOC_PERS", {1, 0, 1, 0, {"E9"}}},
        {"PROMOTION", {6, 1, 0, 0, {"B1/2"}}},
    };
    // The sizes are compared first, so an unexpected extra out-of-sync table fails even though the
    // loop below visits only the expected ones.
    EXPECT_EQ(out_of_sync.size(), expected.size());
    for (const auto& [table, found] : expected) {
        // ASSERT ends the test here, before operator[] below could insert a default Found for a
        // missing table and compare against it.
        ASSERT_TRUE(out_of_sync.count(table)) << table;
        const Found& got = out_of_sync[table];
        EXPECT_EQ(got.category, found.category) << table;
        EXPECT_EQ(got.missing, found.missing) << table;
        EXPECT_EQ(got.extra, found.extra) << table;
        EXPECT_EQ(got.different, found.different) << table;
        EXPECT_EQ(got.keys, found.keys) << table;
    }
}

// Each case adds, beside a transferred row, a second row with the same key. Verify must report it
// as exactly one duplicate with that key and nothing missing, extra or different, and the findings
// line must name it. Each case removes its row again so the cases don't pile up.
TEST_P(Verify, NamesEveryKeyTheTerminalHoldsInASecondRow) {
    data.load("");
    run(RunPurpose::Transfer, TransferMode::Full, GetParam());
    struct Case {
        std::string table;
        int category;
        std::string second_row;  // beside the row the transfer wrote, told apart by one column
        std::string marked;      // that column and its value, for taking the row away again
        std::string key;
    };
    const std::vector<Case> cases = {
        {"LOC_PUBL", 3, "INSERT INTO LOC_PUBL (ID_NO, PUBL_VALUE) VALUES ('ID1', 'stale')", "PUBL_VALUE = 'stale'",
         "ID1"},
        {"POINT_SET", 12, "INSERT INTO POINT_SET (INI_DATE, SAL_AMT, CHG_USER) VALUES ('2098/01/01', 5, 'stale')",
         "CHG_USER = 'stale'", "2098/01/01"},
        {"LOC_WRK", 2, "INSERT INTO LOC_WRK (WRK_NO, WRK_NAME) VALUES ('W1', 'stale')", "WRK_NAME = 'stale'", "W1"},
        {"LOC_WORD", 4, "INSERT INTO LOC_WORD (YY, MM, INV_WORD) VALUES ('115', '01', 'ZZ')", "INV_WORD = 'ZZ'",
         "115/01"},
        {"EINVOICE_WORD", 4,
         "INSERT INTO EINVOICE_WORD (MCH_NO, EYY, EMM, EWORD, CHG_USER) VALUES ('0001', '115', '01', 'E1', 'stale')",
         "CHG_USER = 'stale'", "115/01"},
        {"MCH_ITEM", 9, "INSERT INTO MCH_ITEM (STORE_ID, MCH_NO, MCH_NAME) VALUES ('S01', '0001', 'stale')",
         "MCH_NAME = 'stale'", "0001"},
        {"VIPCARD_SUB", 7,
         "INSERT INTO VIPCARD_SUB (MEMBER_ID, SUBCARD_ID, MAINCARD_ID, SUBCARD_MAN) VALUES ('V1', 'SUB1', 'C', "
         "'stale')",
         "SUBCARD_MAN = 'stale'", "V1/SUB1"},
    };
    // A till's own software may have made VIPCARD_SUB without the key this tool gives it.
    std::string sub_card_key = zendrel_test::rows_of(*terminal,
                                                     "SELECT TRIM(RDB$CONSTRAINT_NAME) FROM RDB$RELATION_CONSTRAINTS "
                                                     "WHERE RDB$RELATION_NAME = 'VIPCARD_SUB' AND "
                                                     "RDB$CONSTRAINT_TYPE = 'PRIMARY KEY'")
                                   .at(0)
                                   .at(0);
    // The primary key is dropped so that a second VIPCARD_SUB row with the same MEMBER_ID and
    // SUBCARD_ID can be inserted at all. Its constraint name is read from the system tables above
    // rather than written out.
    terminal->execute("ALTER TABLE VIPCARD_SUB DROP CONSTRAINT " + sub_card_key);
    for (const Case& held_twice : cases) {
        terminal->execute(held_twice.second_row);
        std::vector<TableDifferences> out_of_sync;
        for (const TableDifferences& table : verify())
            if (!table.in_sync()) out_of_sync.push_back(table);
        // The row is removed before any assertion can end the test, so the next case meets only
        // its own extra row.
        terminal->execute("DELETE FROM " + held_twice.table + " WHERE " + held_twice.marked);
        ASSERT_EQ(out_of_sync.size(), 1u) << held_twice.table;
        const TableDifferences& found = out_of_sync[0];
        EXPECT_EQ(found.table, held_twice.table);
        EXPECT_EQ(found.category, held_twice.category) << held_twice.table;
        EXPECT_EQ(found.duplicate, 1) << held_twice.table;
        EXPECT_EQ(found.duplicate_keys, std::vector<std::string>{held_twice.key}) << held_twice.table;
        EXPECT_EQ(found.missing + found.extra + found.different, 0) << held_twice.table;
        std::string line;
        // The leading space and trailing colon keep one table name from matching inside another's.
        // If several lines match, the last one wins.
        for (const std::string& finding : transfer::run_findings(last_verification))
            if (finding.find(" " + held_twice.table + ": ") != std::string::npos) line = finding;
        // The duplicate count and its keys close the line, as in ", duplicate key 1 (V1/SUB1)".
        EXPECT_NE(line.find(", duplicate key 1 (" + held_twice.key + ")"), std::string::npos) << line;
    }
}

// Tables a full transfer leaves alone when the head office has nothing current for them are
// reported as not compared, with a reason. Rows the till still applies today but the head office
// no longer holds as current are counted as stale, with their keys, as a warning and not a
// difference.
TEST_P(Verify, NamesTheTablesAFullTransferKeepsAndWarnsOfTheRowsTheTillStillAppliesToday) {
    data.load("");
    run(RunPurpose::Transfer, TransferMode::Full, GetParam());
    // The head office ends every any-choice and combined-purchase bill early, withdraws gift bill B2 and stops
    // no card any more; the terminal also holds an any-choice line that ended long ago.
    head_office->execute("UPDATE PTSALE_MASTER SET END_DATE = '2001/01/01'");
    head_office->execute("UPDATE PGPROMOTION_MASTER SET END_DATE = '2001/01/01'");
    head_office->execute("UPDATE GSALE_MASTER SET END_DATE = '2001/01/01' WHERE MASTERBILLID = 'B2'");
    head_office->execute("UPDATE SMARTCARD_DATA SET STOP_YN = 'N'");
    // This line has already ended, so the till no longer applies it, and the expected stale keys
    // below leave B0/1 out.
    terminal->execute("INSERT INTO PTSALE (MASTERBILLID, TEMPPRODID, INI_DATE, END_DATE) VALUES "
                      "('B0', '1', '2000/01/01', '2001/01/01')");

    struct Found {
        std::string not_compared_because;
        bool in_sync;
        int stale;
        std::vector<std::string> stale_keys;
        bool operator==(const Found&) const = default;
    };
    const std::string kept_without_bill = "a full transfer keeps this table when the head office has no current bill";
    // stale counts every such row, while stale_keys lists no more than three of them. PTSALE, for
    // example, has 4 stale rows but only the keys B1/1, B1/2 and B2/1. GPROMOTION shows that a
    // compared table can be in sync and still carry stale rows.
    const std::map<std::string, Found> expected = {
        {"PTSALE", {kept_without_bill, false, 4, {"B1/1", "B1/2", "B2/1"}}},
        {"PGPROMOTION", {kept_without_bill, false, 4, {"B1/1", "B1/2", "B2/1"}}},
        {"SMARTCARD_DATA",
         {"a full transfer keeps this table when the head office has no stopped card", false, 3, {"V1", "V2", "V3"}}},
        {"GPROMOTION", {"", true, 2, {"B2/1", "B2/2"}}},
    };
    std::map<std::string, Found> found;
    // Only tables with stale rows or left out of the comparison are collected, so expected must
    // name every such table and no other.
    for (const TableDifferences& table : verify())
        if (table.stale > 0 || !table.compared())
            found[table.table] = {table.not_compared_because, table.in_sync(), table.stale, table.stale_keys};
    EXPECT_EQ(found, expected);
    std::vector<std::string> lines = transfer::run_findings(last_verification);
    auto has = [&](const std::string& part) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.find(part) != std::string::npos; });
    };
    EXPECT_TRUE(has(" 8 任選促銷 PTSALE: not compared: " + kept_without_bill)) << testing::PrintToString(lines);
    EXPECT_TRUE(has(" 8 任選促銷 PTSALE: warning: 4 rows that the till still applies today are not current at the "
                    "head office (B1/1, B1/2, B2/1, ...)"))
        << testing::PrintToString(lines);
    EXPECT_TRUE(has(" 12 點數設定(贈品) GPROMOTION: in sync")) << testing::PrintToString(lines);
    // A record with not-compared tables and stale warnings, but no compared table out of sync,
    // shows gaps and no differences.
    EXPECT_TRUE(transfer::found_gaps(last_verification));
    EXPECT_FALSE(transfer::found_differences(last_verification));
}

INSTANTIATE_TEST_SUITE_P(KeyModes, Verify,
                         ::testing::Values(transfer::KeyMode::ProductNumber, transfer::KeyMode::Barcode,
                                           transfer::KeyMode::Both),
                         [](const ::testing::TestParamInfo<transfer::KeyMode>& info) {
                             // The suffix is the enum's integer value, so each test name stays a
                             // plain identifier.
                             return "Key" + std::to_string(static_cast<int>(info.param));
                         });

}  // namespace
