// The run driver: which terminals and steps run, what the log says, and what an error costs.
#include "transfer/run/run.h"

#include <gtest/gtest.h>

#include <regex>
#include <stdexcept>

#include "tests/support/test_databases.h"

namespace {

using transfer::RunContext;
using transfer::TransferStep;
using zendrel_test::RecordingOutput;
using zendrel_test::Template;
using zendrel_test::TestDatabase;

// An address no terminal answers on; its log line is the address followed by two blanks and
// "Connect Error...!".
constexpr const char* kUnreachable = "127.0.0.1/3099";

// Each test lists terminals, marks which indexes are checked and runs a Transfer against one head
// office database. The output records the log lines, completion messages and detail lines so the
// tests can compare them.
class RunDriver : public ::testing::Test {
protected:
    TestDatabase head_office_db{Template::HeadOffice};
    // Members initialise in declaration order, so head_office_db exists before this connect runs;
    // moving this line above it would connect to a database not yet made.
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    TestDatabase terminal_db{Template::Terminal};
    RecordingOutput output;
    // Passed to every Transfer; the password in its terminal settings must never show up in a
    // detail line.
    transfer::RunSettings login = zendrel_test::test_run_settings();
    std::vector<std::string> calls;  // "<terminal index>:<category>" for every step run

    void SetUp() override {
        // Every terminal in these tests opens this one database, so whether a turn connects
        // depends on its address alone.
        output.path = terminal_db.path();
        // No test here sets another mode.
        output.mode = transfer::TransferMode::Changes;
    }

    void add_terminal(const std::string& address, const std::string& machine_number) {
        // A terminal's position in this list is the index that checked_terminals,
        // RunContext::terminal_index and the recorded calls refer to; the third field is built as
        // "S01,[" + address + "]".
        output.terminals.push_back({address, machine_number, "S01,[" + address + "]"});
    }

    // A step table shaped like the real one whose steps record that they ran.
    std::vector<TransferStep> recording_steps(int failing_category = -100, int failing_terminal = -1) {
        std::vector<TransferStep> steps;
        for (const TransferStep& real : transfer::transfer_steps()) {
            // Copied into the lambda by value so each step records its own category rather than
            // the last one.
            int category = real.category;
            steps.push_back({category, [this, category, failing_category, failing_terminal](RunContext& context) {
                                 // The driver must only call a step once the terminal is
                                 // connected.
                                 EXPECT_TRUE(context.connected);
                                 calls.push_back(std::to_string(context.terminal_index) + ":" + std::to_string(category));
                                 // The throw lets a test see how much of the turn the driver skips
                                 // after a failing step.
                                 if (category == failing_category &&
                                     (failing_terminal < 0 || failing_terminal == context.terminal_index))
                                     throw std::runtime_error("category failed");
                             }});
        }
        return steps;
    }

    std::vector<std::string> run(const std::vector<TransferStep>& steps) {
        // The Transfer holds the connection, settings, output and steps it is given; run() writes
        // its log into output.
        transfer::Transfer transfer(*head_office, login, output, steps);
        transfer.run();
        // Callers strip the clock part of START and END with without_clock before comparing.
        return output.lines;
    }
};

using zendrel_test::without_clock;

// The terminal is listed but not checked, so it is never connected and no step runs.
TEST_F(RunDriver, NoTerminalCheckedWritesOnlyTheStartLineThenTheCompletionMessage) {
    add_terminal("127.0.0.1/3051", "0001");
    // No END line follows START when no terminal was checked.
    EXPECT_EQ(without_clock(run(recording_steps())), (std::vector<std::string>{"hh:nn:ss..START"}));
    EXPECT_EQ(output.completions, (std::vector<std::string>{"資料傳送完成...!"}));
    EXPECT_TRUE(calls.empty());
}

// The unreachable terminal costs only its own turn; terminal 1 still connects, finishes and the
// run ends with END.
TEST_F(RunDriver, AnUnreachableTerminalIsLoggedAndTheNextOneRunsInFull) {
    add_terminal(kUnreachable, "0001");
    add_terminal(zendrel_test::server_address(1), "0002");
    output.checked_terminals = {0, 1};
    EXPECT_EQ(without_clock(run(recording_steps())),
              (std::vector<std::string>{"hh:nn:ss..START", "127.0.0.1/3099  Connect Error...!",
                                        "127.0.0.1/3051 連線正常...!", "127.0.0.1/3051 傳送完成...!",
                                        "hh:nn:ss..END"}));
    // No category checked: only the member class product discounts step runs.
    EXPECT_EQ(calls, (std::vector<std::string>{"1:-1"}));
    // One completion message for the whole run, not one per terminal.
    EXPECT_EQ(output.completions.size(), 1u);
}

// Category 4 fails on terminal 0 only. That terminal's turn logs the same Connect Error line an
// unreachable terminal gets, while terminal 1 runs every step and logs its completion.
TEST_F(RunDriver, AnErrorInACategoryEndsThatTerminalsTurnOnly) {
    add_terminal(zendrel_test::server_address(1), "0001");
    add_terminal(zendrel_test::server_address(2), "0002");
    output.checked_terminals = {0, 1};
    // With categories 4 and 9 checked, the always-run step -1 falls between them.
    output.checked_categories = {4, 9};
    EXPECT_EQ(without_clock(run(recording_steps(4, 0))),
              (std::vector<std::string>{"hh:nn:ss..START", "127.0.0.1/3051 連線正常...!",
                                        "127.0.0.1/3051  Connect Error...!", "127.0.0.1/3052 連線正常...!",
                                        "127.0.0.1/3052 傳送完成...!", "hh:nn:ss..END"}));
    // Category 9 comes after 4 and never ran for terminal 0; the always-run step comes after both.
    EXPECT_EQ(calls, (std::vector<std::string>{"0:4", "1:4", "1:-1", "1:9"}));
}

// The steps run in table order whatever the checked set: categories 0 to 7, then -1, then 8 to 14.
TEST_F(RunDriver, StepsRunInTheFixedOrderWithTheAlwaysRunStepAfterMembers) {
    add_terminal(zendrel_test::server_address(1), "0001");
    output.checked_terminals = {0};
    // Checks every category from 0 to category_count() - 1; the expected calls show 15 of them.
    for (int k = 0; k < transfer::category_count(); ++k) output.checked_categories.insert(k);
    run(recording_steps());
    EXPECT_EQ(calls, (std::vector<std::string>{"0:0", "0:1", "0:2", "0:3", "0:4", "0:5", "0:6", "0:7", "0:-1",
                                               "0:8", "0:9", "0:10", "0:11", "0:12", "0:13", "0:14"}));
}

// With local set, the run marks the output ended and writes no completion message.
TEST_F(RunDriver, LocalAutomaticModeEndsTheProgramWithoutTheMessage) {
    add_terminal(zendrel_test::server_address(1), "0001");
    output.checked_terminals = {0};
    output.local = true;
    run(recording_steps());
    EXPECT_TRUE(output.ended);
    EXPECT_TRUE(output.completions.empty());
}

// Eleven unreachable terminals are listed but unchecked, so none of them is connected or logged;
// only index 11 runs.
TEST_F(RunDriver, TerminalsBeyondTheTenthPositionRunLikeAnyOther) {
    for (int i = 0; i < 12; ++i) add_terminal(i == 11 ? zendrel_test::server_address(1) : kUnreachable, "00" + std::to_string(i));
    output.checked_terminals = {11};
    auto lines = without_clock(run(recording_steps()));
    EXPECT_EQ(lines, (std::vector<std::string>{"hh:nn:ss..START", "127.0.0.1/3051 連線正常...!",
                                               "127.0.0.1/3051 傳送完成...!", "hh:nn:ss..END"}));
    EXPECT_EQ(calls, (std::vector<std::string>{"11:-1"}));
}

// Uses its own output with no mode set, so nothing of the fixture's output setup applies.
TEST_F(RunDriver, AFailedTurnIsCountedAndItsReasonReportedBesideTheLog) {
    RecordingOutput detail_output;
    detail_output.terminals = {{kUnreachable, "0001", "S,[x]"}};
    detail_output.checked_terminals = {0};
    detail_output.path = terminal_db.path();
    transfer::Transfer transfer(*head_office, login, detail_output, recording_steps());
    transfer.run();
    // The one checked terminal could not connect, so the run counts one failed turn.
    EXPECT_EQ(transfer.failed_terminals(), 1);
    ASSERT_EQ(detail_output.details.size(), 1u);
    // rfind with position 0 is a prefix test: the detail must start with the address and a colon.
    EXPECT_EQ(detail_output.details[0].rfind("127.0.0.1/3099: ", 0), 0u) << detail_output.details[0];
    // The reason may describe the failed login but must not carry the password.
    EXPECT_EQ(detail_output.details[0].find(login.terminal.password), std::string::npos);
}

// Runs the real steps for categories 0, 5 and 10 and checks only the framing lines, since the
// lines in between come from those steps.
TEST_F(RunDriver, TheRealStepTableRunsTheBuiltCategoriesEndToEnd) {
    add_terminal(zendrel_test::server_address(1), "0001");
    output.checked_terminals = {0};
    output.checked_categories = {0, 5, 10};
    auto lines = without_clock(run(transfer::transfer_steps()));
    // At least START, the connected line, the finished line and END.
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], "127.0.0.1/3051 連線正常...!");
    EXPECT_EQ(lines[lines.size() - 2], "127.0.0.1/3051 傳送完成...!") << testing::PrintToString(lines);
    EXPECT_EQ(lines.back(), "hh:nn:ss..END");
}

}  // namespace
