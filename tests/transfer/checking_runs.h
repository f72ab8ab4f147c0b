#pragma once

// Runs of every category to one terminal through the real step table, for the dry-run and verification suites:
// the sample head office, a fresh terminal, and a run of any purpose.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tests/support/database_snapshot.h"
#include "tests/support/sample_head_office.h"
#include "tests/support/test_databases.h"
#include "transfer/run/run.h"

namespace zendrel_test {

class CheckingRuns : public ::testing::Test {
protected:
    TestDatabase head_office_db{Template::HeadOffice};
    TestDatabase terminal_db{Template::Terminal};
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    std::unique_ptr<transfer::Connection> terminal = terminal_db.connect();
    SampleHeadOffice data{*head_office};

    struct Outcome {
        RecordingOutput output;
        transfer::RunRecord record;
        int failed = 0;
    };

    /// One run of every category (the access code given) to the terminal, for `purpose`.
    Outcome run(transfer::RunPurpose purpose, transfer::TransferMode mode,
                transfer::KeyMode key = transfer::KeyMode::Both) {
        Outcome outcome;
        RecordingOutput& output = outcome.output;
        transfer::RunSettings settings = test_run_settings();
        settings.purpose = purpose;
        output.terminals = {{server_address(1), kMachine, "S01,[" + server_address(1) + "]"}};
        output.checked_terminals = {0};
        for (int k = 0; k < transfer::category_count(); ++k) output.checked_categories.insert(k);
        output.mode = mode;
        output.key = key;
        output.path = terminal_db.path();
        output.code = settings.access_code;
        transfer::Transfer transfer(*head_office, settings, output, transfer::transfer_steps());
        transfer.run();
        outcome.record = transfer.record();
        outcome.failed = transfer.failed_terminals();
        EXPECT_EQ(outcome.failed, 0) << testing::PrintToString(output.details);
        return outcome;
    }
};

}  // namespace zendrel_test
