// A dry run is the same run with nothing written anywhere: every terminal table, the terminal's layout and every
// head-office table (queues, member stamps) stay byte for byte as they were, and what it counts per category is
// what the transfer then does.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/transfer/checking_runs.h"
#include "transfer/run/run_findings.h"

namespace {

using transfer::RunPurpose;
using transfer::TransferMode;
using zendrel_test::kMachine;
using zendrel_test::snapshot_of;

struct ModeCase {
    TransferMode mode;
    transfer::KeyMode key;
};

class DryRun : public zendrel_test::CheckingRuns, public ::testing::WithParamInterface<ModeCase> {
protected:
    // Entries of every kind of queue that a changes-only transfer consumes, deletions included.
    void queue_changes_and_deletions() {
        data.load(" v2");
        data.queue_every_change();
        head_office->execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES (:M, 'P3', 'DELETE')",
                             {{"M", kMachine}});
        head_office->execute("INSERT INTO MEMBER_TEMP (MCH_NO, MEMBER_ID, STATE) VALUES (:M, 'V3', 'DELETE')",
                             {{"M", kMachine}});
        head_office->execute(
            "INSERT INTO PSALE_TEMP (MCH_NO, MASTERBILLID, STATE) VALUES (:M, 'B2', 'DELETE')", {{"M", kMachine}});
    }

    // The dry run leaves both databases as they were; the transfer after it does what the dry run counted.
    void expect_dry_run_foretells_the_transfer(TransferMode mode, transfer::KeyMode key) {
        zendrel_test::DatabaseSnapshot terminal_before = snapshot_of(*terminal);
        zendrel_test::DatabaseSnapshot head_office_before = snapshot_of(*head_office);
        Outcome dry = run(RunPurpose::DryRun, mode, key);
        EXPECT_EQ(snapshot_of(*terminal), terminal_before);
        EXPECT_EQ(snapshot_of(*head_office), head_office_before);

        Outcome real = run(RunPurpose::Transfer, mode, key);
        ASSERT_EQ(dry.output.tallies.size(), static_cast<size_t>(transfer::category_count()))
            << testing::PrintToString(dry.output.lines) << testing::PrintToString(dry.output.details);
        ASSERT_EQ(real.output.tallies.size(), dry.output.tallies.size());
        int written = 0;
        for (size_t i = 0; i < dry.output.tallies.size(); ++i) {
            const auto& [category, counted] = dry.output.tallies[i];
            const transfer::RowTally& done = real.output.tallies[i].second;
            EXPECT_EQ(real.output.tallies[i].first, category);
            EXPECT_EQ(counted.sent, done.sent) << "category " << category;
            EXPECT_EQ(counted.removed, done.removed) << "category " << category;
            EXPECT_EQ(counted.consumed, done.consumed) << "category " << category;
            EXPECT_EQ(counted.skipped, done.skipped) << "category " << category;
            EXPECT_EQ(done.refused, 0) << "category " << category;
            written += done.sent;
        }
        EXPECT_GT(written, 0);
        // One line per terminal and category says what the run would do.
        std::vector<std::string> findings = transfer::run_findings(dry.record);
        ASSERT_EQ(findings.size(), static_cast<size_t>(transfer::category_count()));
        EXPECT_NE(findings[0].find(" 0 商品資料: would write "), std::string::npos) << findings[0];
        EXPECT_TRUE(transfer::run_findings(real.record).empty());
    }
};

TEST_P(DryRun, WritesNothingAnywhereAndCountsWhatTheTransferThenDoes) {
    data.load("");
    // First onto a terminal the tool has never upgraded: the dry run creates no table, column or index either.
    expect_dry_run_foretells_the_transfer(GetParam().mode, GetParam().key);
    expect_dry_run_foretells_the_transfer(GetParam().mode, GetParam().key);
    queue_changes_and_deletions();
    expect_dry_run_foretells_the_transfer(GetParam().mode, GetParam().key);
}

INSTANTIATE_TEST_SUITE_P(TransferAndKeyModes, DryRun,
                         ::testing::Values(ModeCase{TransferMode::Full, transfer::KeyMode::Both},
                                           ModeCase{TransferMode::Changes, transfer::KeyMode::Both},
                                           ModeCase{TransferMode::Full, transfer::KeyMode::ProductNumber},
                                           ModeCase{TransferMode::Changes, transfer::KeyMode::Barcode}),
                         [](const ::testing::TestParamInfo<ModeCase>& info) {
                             return std::string(info.param.mode == TransferMode::Full ? "Full" : "Changes") + "Key" +
                                    std::to_string(static_cast<int>(info.param.key));
                         });

}  // namespace
