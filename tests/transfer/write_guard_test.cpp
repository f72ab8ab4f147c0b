// A dry run and a verification refuse every change on both connections. A change some category tried anyway is
// a fault of the program, not of a row: whatever handler the write ran under lets it through, and it ends the
// terminal's turn instead of becoming a counted refusal that the run passes over.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/test_databases.h"
#include "transfer/members/secret_values.h"
#include "transfer/promotions/bill_lines.h"
#include "transfer/run/run.h"
#include "transfer/shared/row_guard.h"

namespace {

using transfer::RunContext;

// Targets a table that the test creates only on the terminal copy, so afterwards it can read back
// whether the write landed.
constexpr const char* kStrayWrite = "INSERT INTO STRAY (ID) VALUES (1)";

// One way a category's code could wrap a write inside a handler for row-level faults. name becomes
// the test-name suffix.
struct HandlerCase {
    const char* name;
    std::function<void(RunContext&)> stray_write;  ///< the write, under the handler it could hide behind
};

class WriteGuard : public ::testing::TestWithParam<HandlerCase> {};

// Step 1 makes the stray write and step 2 only records that it ran. For both a dry run and a
// verification, the turn must fail with the refusal reason, keep no categories and never reach
// step 2, and no output line may call it a Data Error.
TEST_P(WriteGuard, AStrayWriteEndsTheTerminalsTurnWhateverHandlerItRunsUnder) {
    zendrel_test::TestDatabase head_office_db{zendrel_test::Template::HeadOffice};
    zendrel_test::TestDatabase terminal_db{zendrel_test::Template::Terminal};
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    terminal_db.connect()->execute("CREATE TABLE STRAY (ID INTEGER)");
    zendrel_test::RecordingOutput output;
    output.path = terminal_db.path();
    // One terminal, checked at index 0, with categories 1 and 2 chosen so that both steps would
    // run if the turn went on.
    output.terminals = {{zendrel_test::server_address(1), "0001", "S01,[x]"}};
    output.checked_terminals = {0};
    output.checked_categories = {1, 2};
    bool later_step_ran = false;
    std::vector<transfer::TransferStep> steps = {
        {1, [&](RunContext& context) { GetParam().stray_write(context); }},
        {2, [&](RunContext&) { later_step_ran = true; }},
    };

    for (transfer::RunPurpose purpose : {transfer::RunPurpose::DryRun, transfer::RunPurpose::Verify}) {
        // Reset for each purpose, so the second pass is not judged on the first pass's lines or
        // flag.
        output.lines.clear();
        later_step_ran = false;
        transfer::RunSettings settings = zendrel_test::test_run_settings();
        settings.purpose = purpose;
        transfer::Transfer run(*head_office, settings, output, steps);
        run.run();

        ASSERT_EQ(run.record().terminals.size(), 1u);
        const transfer::TerminalRecord& turn = run.record().terminals[0];
        EXPECT_EQ(turn.status, transfer::TerminalRecord::Status::Failed) << testing::PrintToString(output.lines);
        EXPECT_NE(turn.reason.find("This run writes nothing"), std::string::npos) << turn.reason;
        EXPECT_TRUE(turn.categories.empty());
        EXPECT_FALSE(later_step_ran);
        EXPECT_EQ(run.failed_terminals(), 1);
        for (const std::string& line : output.lines)
            EXPECT_EQ(line.find("Data Error"), std::string::npos) << line;
    }
    // After both runs, on a fresh connection, the STRAY table must still be empty.
    EXPECT_TRUE(zendrel_test::rows_of(*terminal_db.connect(), "SELECT ID FROM STRAY").empty());
}

INSTANTIATE_TEST_SUITE_P(
    EveryRowHandler, WriteGuard,
    ::testing::Values(
        HandlerCase{"RowGuard",
                    [](RunContext& context) {
                        transfer::guard_row(context, "K1", [&] { context.terminal.execute(kStrayWrite); });
                    }},
        HandlerCase{"BillFaultHandler",
                    [](RunContext& context) {
                        // Here the write is wrapped by the promotions bill handler, and its result
                        // goes to note_write under table STRAY, key K1.
                        transfer::note_write(context, transfer::promotions::fault_skipped([&] {
                                                 return context.terminal.write(kStrayWrite);
                                             }),
                                             "STRAY", "K1");
                    }},
        HandlerCase{"SecretValuesInsideTheRowGuard",
                    [](RunContext& context) {
                        // SecretValues runs the write nested inside the row guard, so the refusal
                        // has to pass through both handlers.
                        transfer::guard_row(context, "K1", [&] {
                            transfer::members::SecretValues().run([&] { context.terminal.execute(kStrayWrite); });
                        });
                    }},
        HandlerCase{"RowCountedWrite",
                    [](RunContext& context) {
                        // The counted form of execute must be refused just like the plain one.
                        transfer::guard_row(context, "K1", [&] { context.terminal.execute_counted(kStrayWrite); });
                    }}),
    [](const ::testing::TestParamInfo<HandlerCase>& info) { return info.param.name; });

}  // namespace
