// Common parameters: sent only behind the exact access code, copied by position and upserted by ID_NO.
#include <string>
#include <vector>

#include "tests/support/category_fixture.h"
#include "transfer/setup/setup.h"

namespace {

using transfer::TransferMode;
using transfer::setup::send_common_parameters;
using zendrel_test::Rows;

// Run by SetUp into both the setting and the typed code, so every TEST_F passes the gate; each
// mismatch case below is a one-character change of this value or its case.
constexpr const char* kCode = "8097302";
// Written once for each run that passes the gate; it starts with the fixture's kAddress.
constexpr const char* kLogLine = "127.0.0.1/3051 公用參數傳送中..";
// The driver turns the reason into the detail line "<address>: data category 3 (公用參數) was skipped because
// ..." (the CLI's suite reads it there).
constexpr const char* kSkipped = "the access code did not match";

// Head-office rows go into STR_PUBL and terminal rows into LOC_PUBL; only the terminal table has a
// memo column, which the tests use to show what an update leaves alone.
class CommonParameters : public zendrel_test::CategoryTest {
  protected:
    // The base SetUp has to run first because it upgrades the terminal schema that the helpers
    // write into; only after that are the setting and the typed code made equal.
    void SetUp() override {
        CategoryTest::SetUp();
        settings.access_code = kCode;
        output.code = kCode;
    }
    void add_parameter(const std::vector<std::string>& values) {
        insert(*head_office, "STR_PUBL", "ID_NO, STR_NAME, STR_VALUE, CHG_DATE", values);
    }
    // The fourth value is PUBL_MEMO, a column the head office has no counterpart for.
    void add_terminal_parameter(const std::vector<std::string>& values) {
        insert(*terminal, "LOC_PUBL", "ID_NO, PUBL_NAME, PUBL_VALUE, PUBL_MEMO", values);
    }
    // The rows sort by ID_NO first, so expected tables are listed in key order.
    Rows terminal_parameters() {
        return sorted(*terminal, "SELECT ID_NO, PUBL_NAME, PUBL_VALUE, PUBL_MEMO FROM LOC_PUBL");
    }
};

// The name becomes the test-name suffix through the lambda given to INSTANTIATE_TEST_SUITE_P; the
// setting replaces settings.access_code and the typed value replaces output.code.
struct CodeCase {
    const char* name;
    const char* setting;
    const char* typed;
};

class AccessCodeMismatch : public CommonParameters, public ::testing::WithParamInterface<CodeCase> {};

// Whatever does not equal the setting byte for byte skips the category: no log line, nothing written, the gauge
// untouched, and the reason recorded without either code.
TEST_P(AccessCodeMismatch, SkipsTheCategoryWithoutALogLine) {
    // This runs after SetUp, so both codes from SetUp are overridden here.
    settings.access_code = GetParam().setting;
    output.code = GetParam().typed;
    add_parameter({"P1", "name", "value", "2026/01/01"});
    add_terminal_parameter({"P9", "old", "old", "memo"});
    // Both modes are run because the gate applies whatever the mode; run_category clears
    // skipped_because each time, so checking inside the loop proves that each run set the reason
    // itself.
    for (TransferMode mode : {TransferMode::Full, TransferMode::Changes}) {
        run_category(send_common_parameters, mode);
        EXPECT_EQ(context.skipped_because, kSkipped);
    }
    EXPECT_TRUE(output.lines.empty());
    EXPECT_TRUE(output.details.empty());
    // P9 keeps its old values and P1 never arrives, so a skipped run writes nothing in either
    // mode.
    EXPECT_EQ(terminal_parameters(), (Rows{{"P9", "old", "old", "memo"}}));
    // When the code matches, the category sets the maximum to the number of rows (3 or 0 in the
    // tests below), so a value still at -1 shows that no skipped run reached the gauge.
    EXPECT_EQ(output.progress_maximum, -1);
}

// No case trims blanks or ignores case, and length counts: "809730" and "80973021" both fail.
// EmptySettingLocks shows that an empty setting never matches, even when an empty code is typed.
INSTANTIATE_TEST_SUITE_P(
    Cases, AccessCodeMismatch,
    ::testing::Values(CodeCase{"EmptyBoxOfTheAllTerminalsMode", kCode, ""},
                      CodeCase{"TrailingBlank", kCode, "8097302 "}, CodeCase{"LeadingBlank", kCode, " 8097302"},
                      CodeCase{"Prefix", kCode, "809730"}, CodeCase{"OneCharacterMore", kCode, "80973021"},
                      CodeCase{"LastDigit", kCode, "8097303"}, CodeCase{"CaseAsTyped", "Open Sesame", "open sesame"},
                      CodeCase{"EmptySettingLocks", "", ""}),
    [](const ::testing::TestParamInfo<CodeCase>& info) { return info.param.name; });

// STR_NAME and STR_VALUE land in PUBL_NAME and PUBL_VALUE by position. CHG_DATE is not sent, and
// PUBL_MEMO is kept on an update and left NULL on an insert.
TEST_F(CommonParameters, CopiesTheFirstThreeColumnsByPositionAndLeavesTheRestAlone) {
    add_parameter({"P2", "tax rate", "5", "2026/01/02"});
    // The head office holds NULL in STR_VALUE here; the terminal ends up with empty text, not
    // NULL.
    add_parameter({"P1", "store name", "<null>", "2026/01/01"});
    add_parameter({"P3", "new one", "x", "2026/01/03"});
    add_terminal_parameter({"P1", "old name", "old value", "kept memo"});
    add_terminal_parameter({"P9", "terminal only", "stays", "its memo"});

    // The second run finds every row by ID_NO and updates it, so the table is the same after it
    // and no rows are added twice.
    for (TransferMode mode : {TransferMode::Full, TransferMode::Changes}) {
        run_category(send_common_parameters, mode);
        // P1 in place with its memo, a NULL read as the empty text; P3 new with an empty memo; P9 untouched.
        EXPECT_EQ(terminal_parameters(), (Rows{{"P1", "store name", "", "kept memo"},
                                               {"P2", "tax rate", "5", "<null>"},
                                               {"P3", "new one", "x", "<null>"},
                                               {"P9", "terminal only", "stays", "its memo"}}));
        // Only the three head-office rows count as sent; the terminal-only P9 row is not counted.
        EXPECT_EQ(context.tally.sent, 3);
    }
    EXPECT_EQ(output.lines, (std::vector<std::string>{kLogLine, kLogLine}));
    EXPECT_TRUE(output.details.empty());
    // The maximum equals the head-office row count, and the value reaches it once every row is
    // written.
    EXPECT_EQ(output.progress_maximum, 3);
    EXPECT_EQ(output.progress_value, 3);
}

// Which of the two duplicate rows gets the update is not fixed, so the test counts rows instead of
// comparing a table.
TEST_F(CommonParameters, OfTwoTerminalRowsWithOneKeyOnlyOneIsUpdated) {
    add_parameter({"P1", "new", "new", "2026/01/01"});
    add_terminal_parameter({"P1", "old", "first", "a"});
    add_terminal_parameter({"P1", "old", "second", "b"});
    run_category(send_common_parameters, TransferMode::Changes);
    Rows rows = terminal_parameters();
    // No row is added or removed; one of the two is changed in place.
    ASSERT_EQ(rows.size(), 2u);
    // Exactly one of the two original rows survives unchanged.
    EXPECT_EQ(std::count(rows.begin(), rows.end(), std::vector<std::string>{"P1", "old", "first", "a"}) +
                  std::count(rows.begin(), rows.end(), std::vector<std::string>{"P1", "old", "second", "b"}),
              1);
    EXPECT_EQ(std::count_if(rows.begin(), rows.end(), [](const auto& row) { return row[1] == "new"; }), 1);
}

TEST_F(CommonParameters, AnEmptyTableWritesTheLogLineAndAGaugeOfZero) {
    // This starts the maximum at 7, so the expected 0 proves that an empty table resets the gauge
    // instead of leaving it alone.
    output.progress_maximum = 7;
    add_terminal_parameter({"P9", "terminal only", "stays", "its memo"});
    run_category(send_common_parameters, TransferMode::Full);
    EXPECT_EQ(output.lines, (std::vector<std::string>{kLogLine}));
    EXPECT_EQ(output.progress_maximum, 0);
    EXPECT_EQ(terminal_parameters(), (Rows{{"P9", "terminal only", "stays", "its memo"}}));
}

// PUBL_VALUE becomes INTEGER: "12" fits but "twelve" does not. The DatabaseError leaves the
// category, and P1, written before the failure, stays; the expected row holds only if P1 is
// written before P2.
TEST_F(CommonParameters, AValueTheTerminalColumnCannotTakeEndsTheCategoryAndKeepsEarlierRows) {
    // This replaces the table that SetUp's upgrade prepared and keeps the same four columns.
    terminal->execute("DROP TABLE LOC_PUBL");
    terminal->execute(
        "CREATE TABLE LOC_PUBL (ID_NO VARCHAR(10), PUBL_NAME VARCHAR(40), PUBL_VALUE INTEGER, PUBL_MEMO VARCHAR(40))");
    add_parameter({"P1", "number", "12", ""});
    add_parameter({"P2", "not a number", "twelve", ""});
    EXPECT_THROW(run_category(send_common_parameters, TransferMode::Full), transfer::DatabaseError);
    EXPECT_EQ(sorted(*terminal, "SELECT ID_NO, PUBL_VALUE FROM LOC_PUBL"), (Rows{{"P1", "12"}}));
}

// The code is a secret: it is in no log line, no detail line and no reason for a skip, whether it matched or
// not.
TEST_F(CommonParameters, TheAccessCodeAppearsInNoOutput) {
    // "Qx7" is a part of the matching code and of the first three typed values, so a single search
    // finds any of them in the output.
    const std::string secret = "Qx7-secret-42";
    settings.access_code = secret;
    add_parameter({"P1", "name", "value", ""});
    std::vector<std::string> reasons;
    // The first code matches exactly and the next three do not (a trailing blank, one character
    // short, a wrong value), which gives one log line and three skip reasons.
    for (const std::string& typed : {secret, secret + " ", std::string("Qx7-secret-4"), std::string("wrong-typed")}) {
        output.code = typed;
        run_category(send_common_parameters, TransferMode::Full);
        // run_category clears the reason before each run, so an empty reason means this attempt
        // passed the gate.
        if (!context.skipped_because.empty()) reasons.push_back(context.skipped_because);
    }
    ASSERT_EQ(output.lines.size(), 1u);
    ASSERT_EQ(reasons.size(), 3u);
    // The checks cover log lines, detail lines and skip reasons alike; "wrong-typed" covers the
    // one typed value that does not contain "Qx7".
    for (const auto* texts : {&output.lines, &output.details, &reasons})
        for (const std::string& line : *texts) {
            EXPECT_EQ(line.find("Qx7"), std::string::npos) << line;
            EXPECT_EQ(line.find("wrong-typed"), std::string::npos) << line;
        }
}

}  // namespace
