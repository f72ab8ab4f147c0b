// Members: the row mapping, the totals, the class discount, full transfer and the per-member guard.
#include <algorithm>

#include "tests/members/members_fixture.h"
#include "transfer/shared/clock.h"

namespace members_test {
namespace {

// Lists the 33 columns copied unchanged, in one order used both to insert at the head office and
// to select from the terminal. A column added here must also get a value at the same position in
// both row lists of the test below.
constexpr const char* kMappedColumns =
    "MEMBER_ID, MEMBER_NAME, MEMBER_PHONE, MEMBER_ADD, MEMBER_BIRTHDAY, SERVICE_ID, SERVICE_NAME, JOB_TITLE, "
    "CARD_ID, INI_DATE, END_DATE, E_MAIL, DISABLE_FLAG, MAIL_NUM, MOBILE_PHONE, NOTE, LEAVE_DATE, S_NO, "
    "STOCK_NUM, "
    "CHG_DATE, CHG_USER, MEMBER_CLASSID, DISCOUNT, TAX_CODE, MAN_SALE, INVOICE_CLASS, SHET_YN, ID_NO, "
    "VIP_OK, "
    "PRICE_FLAG, VIP_TAX, ICPASS_YN, ICPASS";

// A plain alias of the fixture, so the non-parametrised tests below share one suite name.
class Members : public MembersTest {};

// The class appears twice because MEMBER_CLASSID is copied and CLASS_ID is filled from the same
// value ("C1" in both). IDIS comes from the MEMBER_CLASS row, and the whole-number DISCOUNT "90"
// passes through unchanged.
TEST_F(Members, EveryMappedColumnArrivesWithTheClassTwiceTodayAndZeroPoints) {
    // TOTAL_AMT is set to 99999 only to show that the terminal does not receive it: the terminal
    // gets the total computed from sales instead.
    insert(
        *head_office, "MEMBER", std::string(kMappedColumns) + ", TOTAL_AMT",
        {"M1",         "Lin",        "02-1",   "Taipei", "1980/01/02", "S9",    "Ops",  "Boss",       "CARD1",
         "2020/01/01", "2030/01/01", "a@b.tw", "False",  "100",        "0912",  "note", "2031/02/03", "7",
         "ST",         "2024/05/06", "u1",     "C1",     "90",         "1",     "Y",    "2",          "N",
         "A123",       "Y",          "1",      "T",      "Y",          "ic-77", "99999"});
    // Without this class row the terminal's IDIS would be 0 rather than 85; the class-discount
    // test below shows that case.
    add_class("C1", "85");

    send_members(TransferMode::Full);

    EXPECT_EQ(sorted(*terminal, std::string("SELECT ") + kMappedColumns + ", CLASS_ID, IDIS FROM MEMBER"),
              (Rows{{"M1",   "Lin",   "02-1",       "Taipei",     "1980/01/02", "S9",         "Ops",
                     "Boss", "CARD1", "2020/01/01", "2030/01/01", "a@b.tw",     "False",      "100",
                     "0912", "note",  "2031/02/03", "7",          "ST",         "2024/05/06", "u1",
                     "C1",   "90",    "1",          "Y",          "2",          "N",          "A123",
                     "Y",    "1",     "T",          "Y",          "ic-77",      "C1",         "85"}}));
    // The head office's own running TOTAL_AMT is replaced by the computed one.
    EXPECT_EQ(sorted(*terminal,
                     "SELECT TOTAL_AMT, N_AMT, USE_AMT, TOTAL_POINT, N_POINT, USE_POINT, U_DATE FROM MEMBER"),
              (Rows{{"0", "0", "0", "0", "0", "0", transfer::today_text()}}));
    // A clean full transfer of members writes no log line. gtest only evaluates the streamed
    // front() when the expectation fails, which means the list is non-empty then.
    EXPECT_TRUE(output.lines.empty()) << output.lines.front();
    // The gauge maximum counts the members sent: one here.
    EXPECT_EQ(output.progress_maximum, 1);
}

// Only the key, the card and the enabled flag are set, so the result shows each kind of NULL
// handling. NULL MEMBER_NAME and MEMBER_CLASSID arrive as "", LEAVE_DATE and TAX_CODE stay NULL, a
// NULL DISCOUNT becomes 0 in a full transfer, and IDIS is 0 because there is no class.
TEST_F(Members, EmptyAndNullTextsArriveAsEmptyTextsAndUnchangedValuesStayNull) {
    insert(*head_office, "MEMBER", "MEMBER_ID, CARD_ID, DISABLE_FLAG", {"M1", "CARD1", "False"});
    send_members(TransferMode::Full);
    EXPECT_EQ(
        sorted(*terminal, "SELECT MEMBER_NAME, LEAVE_DATE, TAX_CODE, CLASS_ID, DISCOUNT, IDIS FROM MEMBER"),
        (Rows{{"", "<null>", "<null>", "", "0", "0"}}));
}

// One row of the totals table: M1's sales and used points, and the terminal values expected for
// M1.
struct TotalsCase {
    const char* name;
    std::vector<std::pair<std::string, std::string>> sales;  // date ("today" for today's date), amount
    std::vector<std::string> points_used;
    Rows expected;  // TOTAL_AMT, N_AMT, USE_AMT
};

class Totals : public MembersTest, public ::testing::WithParamInterface<TotalsCase> {};

// M2's sale of 5000 and its 70 used points would show up in M1's expected values if the sums were
// not limited to the member. Its 5000 sale is dated 2000/01/01, so it falls in the before-today
// sum.
TEST_P(Totals, SalesBeforeTodayAndTodayAndPointsUsedAreSummedApart) {
    add_member("M1", "CARD1");
    add_member("M2", "CARD2");  // sales and points of another member never count
    insert(*head_office, "POS_MASTER", "SAL_DATE, SAL_NO, MEMBER_ID, SAL_AMT",
           {"2000/01/01", "X1", "M2", "5000"});
    insert(*head_office, "MEMPOINT_USED", "MEMBER_ID, U_POINT", {"M2", "70"});
    // Numbers each of M1's sales B1, B2 and so on, so no two inserted bills share a SAL_NO.
    int bill = 0;
    // The marker "today" is turned into today's date text here, so the before/today split holds on
    // whatever day the test runs.
    for (const auto& [date, amount] : GetParam().sales)
        insert(*head_office, "POS_MASTER", "SAL_DATE, SAL_NO, MEMBER_ID, SAL_AMT",
               {date == "today" ? transfer::today_text() : date, "B" + std::to_string(++bill), "M1", amount});
    for (const auto& points : GetParam().points_used)
        insert(*head_office, "MEMPOINT_USED", "MEMBER_ID, U_POINT", {"M1", points});

    send_members(TransferMode::Full);

    // The three values come from three separate sums. TOTAL_AMT adds sales dated before today,
    // N_AMT adds sales dated today, and USE_AMT adds M1's U_POINT rows.
    EXPECT_EQ(sorted(*terminal, "SELECT TOTAL_AMT, N_AMT, USE_AMT FROM MEMBER WHERE MEMBER_ID = 'M1'"),
              GetParam().expected);
    // The point columns stay 0 for both members even though used points exist; those points reach
    // only USE_AMT.
    EXPECT_EQ(sorted(*terminal, "SELECT TOTAL_POINT, N_POINT, USE_POINT FROM MEMBER"),
              (Rows{{"0", "0", "0"}, {"0", "0", "0"}}));
}

// Worked case AllThreeApart: 100 dated 2000 goes to TOTAL_AMT, 20 dated today goes to N_AMT, 777
// dated 9999 goes to neither, and 3 + 4.5 gives USE_AMT 7.5. In the rounding case 10.5 becomes 11.
// In the NULL case only the 8 is counted.
INSTANTIATE_TEST_SUITE_P(
    Members, Totals,
    ::testing::Values(
        TotalsCase{"NothingGivesZeros", {}, {}, {{"0", "0", "0"}}},
        TotalsCase{"BeforeTodayOnly", {{"2000/01/01", "100"}, {"2024/12/31", "50"}}, {}, {{"150", "0", "0"}}},
        TotalsCase{"TodayOnly", {{"today", "30.5"}, {"today", "9"}}, {}, {{"0", "39.5", "0"}}},
        TotalsCase{"AfterTodayCountsNowhere", {{"9999/12/31", "777"}}, {}, {{"0", "0", "0"}}},
        TotalsCase{"AllThreeApart",
                   {{"2000/01/01", "100"}, {"today", "20"}, {"9999/12/31", "777"}},
                   {"3", "4.5"},
                   {{"100", "20", "7.5"}}},
        // The terminal keeps TOTAL_AMT as a whole number: its conversion rounds half away from zero.
        TotalsCase{"TheIntegerTotalIsRounded", {{"2000/01/01", "10.5"}}, {}, {{"11", "0", "0"}}},
        TotalsCase{"NullAmountsAddNothing",
                   {{"2000/01/01", "<null>"}, {"2000/01/02", "8"}},
                   {"<null>"},
                   {{"8", "0", "0"}}}),
    [](const auto& info) { return std::string(info.param.name); });

// head_office is the DISCOUNT inserted at the head office. full is the terminal value after a full
// transfer, and changes is the value after a following changes-only transfer.
struct DiscountCase {
    const char* name;
    const char* head_office;
    const char* full;
    const char* changes;
};

class Discount : public MembersTest, public ::testing::WithParamInterface<DiscountCase> {};

// The two modes convert differently. A full transfer keeps whole numbers (90, -5) and turns a
// fraction or NULL into 0, while changes-only sends 12.5 and NULL as they are.
TEST_P(Discount, AFullTransferSendsAWholeNumberAndChangesOnlyTheValue) {
    add_member("M1", "CARD1", "C1", GetParam().head_office);
    send_members(TransferMode::Full);
    EXPECT_EQ(sorted(*terminal, "SELECT DISCOUNT FROM MEMBER"), (Rows{{GetParam().full}}));

    // A changes-only transfer picks up M1 only through this queue entry for the fixture's machine.
    queue("M1", "CHANGE");
    send_members(TransferMode::Changes);
    EXPECT_EQ(sorted(*terminal, "SELECT DISCOUNT FROM MEMBER"), (Rows{{GetParam().changes}}));
}

INSTANTIATE_TEST_SUITE_P(Members, Discount,
                         ::testing::Values(DiscountCase{"Whole", "90", "90", "90"},
                                           DiscountCase{"Fraction", "12.5", "0", "12.5"},
                                           DiscountCase{"Negative", "-5", "-5", "-5"},
                                           DiscountCase{"Null", "<null>", "0", "<null>"}),
                         [](const auto& info) { return std::string(info.param.name); });

// IDIS is the class's value when the class exists and has one, and 0 otherwise. M3 keeps its
// unknown class id "GONE" in both class columns, while M4's NULL class arrives as "" in both.
TEST_F(Members, TheClassDiscountComesFromTheClassOrIsZero) {
    add_class("C1", "85");
    add_class("C2", "<null>");
    add_member("M1", "CARD1", "C1");
    add_member("M2", "CARD2", "C2");      // class without IDIS
    add_member("M3", "CARD3", "GONE");    // no such class
    add_member("M4", "CARD4", "<null>");  // no class at all
    send_members(TransferMode::Full);
    EXPECT_EQ(sorted(*terminal, "SELECT MEMBER_ID, MEMBER_CLASSID, CLASS_ID, IDIS FROM MEMBER"),
              (Rows{{"M1", "C1", "C1", "85"},
                    {"M2", "C2", "C2", "0"},
                    {"M3", "GONE", "GONE", "0"},
                    {"M4", "", "", "0"}}));
}

// Only rows whose DISABLE_FLAG is exactly "False" are sent, so M2 ("True") and M3 ("false") are
// not. A full transfer does not remove terminal members missing or disabled at the head office. It
// removes only members queued DELETE for its own machine.
TEST_F(Members, AFullTransferSendsEnabledMembersAndRemovesOnlyQueuedDeletions) {
    add_member("M1", "CARD1");
    add_member("M2", "CARD2", "C1", "<null>", "True");
    add_member("M3", "CARD3", "C1", "<null>", "false");  // only the exact text False is enabled
    add_terminal_member("M2", "CARD2");                  // disabled at the head office: stays
    add_terminal_member("M8", "CARD8");                  // gone at the head office: stays
    add_terminal_member("M9", "CARD9");                  // queued for deletion
    // This sub-card row belongs to M9, which is about to be deleted; the check below shows it
    // outlives the deletion.
    insert(*terminal, "VIPCARD_SUB", "MEMBER_ID, MAINCARD_ID, SUBCARD_ID", {"M9", "CARD9", "S9"});
    // This DELETE entry is for the fixture's machine and is consumed by the full transfer. The
    // entry for "M02" below is left alone because it belongs to another terminal.
    queue("M9", "DELETE");
    queue("M1", "CHANGE");
    queue("M9", "DELETE", "M02");  // another terminal's entry

    send_members(TransferMode::Full);

    EXPECT_EQ(terminal_members(), (Rows{{"M1", "name M1"}, {"M2", "old"}, {"M8", "old"}}));
    // A deleted member's sub-cards are left to its next sending.
    EXPECT_EQ(sorted(*terminal, "SELECT MEMBER_ID, SUBCARD_ID FROM VIPCARD_SUB"), (Rows{{"M9", "S9"}}));
    // The change entries wait for the next changes-only transfer.
    EXPECT_EQ(queue_entries(), (Rows{{"M01", "M1", "CHANGE"}, {"M02", "M9", "DELETE"}}));
}

// Both terminal rows for M1 give way to a single row built from the head office. That is why
// E_MAIL ends up "" (from NULL) instead of keeping the old address, and why the second row does
// not survive.
TEST_F(Members, AnExistingMemberRowIsReplacedWholeNotEdited) {
    add_member("M1", "NEWCARD");
    insert(*terminal, "MEMBER", "MEMBER_ID, CARD_ID, MEMBER_NAME, E_MAIL",
           {"M1", "OLDCARD", "old", "old@mail"});
    insert(*terminal, "MEMBER", "MEMBER_ID, CARD_ID, MEMBER_NAME", {"M1", "OLDCARD2", "old twin"});
    send_members(TransferMode::Full);
    EXPECT_EQ(sorted(*terminal, "SELECT MEMBER_ID, CARD_ID, MEMBER_NAME, E_MAIL FROM MEMBER"),
              (Rows{{"M1", "NEWCARD", "name M1", ""}}));
}

// The name is 25 bytes: "A" plus 12 two-byte characters. The terminal column holds 20 bytes, and
// byte 20 would be the first half of the tenth character. The cut therefore falls at 19 bytes, and
// the shortening is not logged as a data error.
TEST_F(Members, NamesInBig5AreCutAtTheColumnWidthWithoutHalfCharacters) {
    // A head office with a wider name column than the terminal's VARCHAR(20).
    head_office->execute("ALTER TABLE MEMBER ALTER MEMBER_NAME TYPE VARCHAR(40)");
    std::string wang = "\xA4\xFD";  // one Big5 character, two bytes
    std::string name = "A";
    for (int i = 0; i < 12; ++i) name += wang;  // 25 bytes
    insert(*head_office, "MEMBER", "MEMBER_ID, MEMBER_NAME, CARD_ID, DISABLE_FLAG",
           {"M1", name, "CARD1", "False"});
    send_members(TransferMode::Full);
    std::string expected = "A";
    for (int i = 0; i < 9; ++i) expected += wang;  // 19 bytes: a tenth character would not fit whole
    EXPECT_EQ(terminal_members(), (Rows{{"M1", expected}}));
    EXPECT_TRUE(data_errors().empty());
}

// The per-member guard is checked in both modes with the same setup.
class Guard : public MembersTest, public ::testing::WithParamInterface<TransferMode> {};

// M2's new card "TAKEN" is already held by terminal member X, so writing M2 is refused. M2 keeps
// its earlier row, M3 is still written after it, and X is untouched.
TEST_P(Guard, AMemberWhoseCardClashesKeepsItsOldRowAndTheNextIsSent) {
    add_member("M1", "CARD1");
    add_member("M2", "TAKEN");
    add_member("M3", "CARD3");
    add_terminal_member("M2", "CARD2", "M2 before");
    add_terminal_member("X", "TAKEN", "holder");  // another member's terminal row holds the card
    // The queue entries let the changes-only run reach all three members; the full run sends them
    // anyway.
    for (const char* id : {"M1", "M2", "M3"}) queue(id, "CHANGE");

    send_members(GetParam());

    EXPECT_EQ(terminal_members(),
              (Rows{{"M1", "name M1"}, {"M2", "M2 before"}, {"M3", "name M3"}, {"X", "holder"}}));
    // The log line is the member id directly followed by "Data Error...!", with no space in
    // between.
    EXPECT_EQ(data_errors(), (std::vector<std::string>{"M2Data Error...!"}));
    ASSERT_EQ(output.details.size(), 1u);
    // The single detail starts with "M2: " and names the member row. It is the only refusal
    // counted in the tally.
    EXPECT_EQ(output.details[0].rfind("M2: ", 0), 0u) << output.details[0];
    EXPECT_NE(output.details[0].find("member row"), std::string::npos) << output.details[0];
    EXPECT_EQ(context.tally.refused, 1);
}

// For each dropped column, both members fail and the terminal's MEMBER table stays empty. Each
// failure's detail names the missing column.
TEST_P(Guard, ATerminalMemberTableWithoutAColumnOfItsOwnFailsEveryMember) {
    for (const char* column : {"IDIS", "TAX_CODE", "MAN_SALE"}) {
        SCOPED_TRACE(column);
        // Each column gets its own fresh terminal database, connection and output, so the
        // fixture's terminal and earlier loop passes cannot affect the lines checked.
        zendrel_test::TestDatabase other_terminal_db{zendrel_test::Template::Terminal};
        auto other_terminal = other_terminal_db.connect();
        // The schema is upgraded before the column is dropped, so the missing column is the only
        // difference from a normal terminal.
        transfer::upgrade_terminal_schema(*other_terminal);
        other_terminal->execute(std::string("ALTER TABLE MEMBER DROP ") + column);
        add_member(std::string("A") + column, std::string("CA") + column);
        add_member(std::string("B") + column, std::string("CB") + column);
        queue(std::string("A") + column, "CHANGE");
        queue(std::string("B") + column, "CHANGE");
        zendrel_test::RecordingOutput own_output;
        own_output.mode = GetParam();
        // This is the same address, machine and store as the fixture, but with the fresh terminal
        // and this pass's own output and mode.
        transfer::RunContext own_context{
            0, kAddress, kMachine, kStore, true, *head_office, *other_terminal, own_output, settings};

        transfer::members::send_members(own_context);

        // Sorting removes any dependence on the order in which the two members are sent.
        std::sort(own_output.lines.begin(), own_output.lines.end());
        EXPECT_EQ(own_output.lines,
                  (std::vector<std::string>{std::string("A") + column + "Data Error...!",
                                            std::string("B") + column + "Data Error...!"}));
        for (const auto& detail : own_output.details)
            EXPECT_NE(detail.find(column), std::string::npos) << detail;
        EXPECT_TRUE(zendrel_test::rows_of(*other_terminal, "SELECT MEMBER_ID FROM MEMBER").empty());
        // Clearing the head office's members leaves only the next column's two members to be sent
        // by the next pass.
        head_office->execute("DELETE FROM MEMBER");
    }
}

INSTANTIATE_TEST_SUITE_P(Members, Guard, ::testing::Values(TransferMode::Full, TransferMode::Changes),
                         [](const auto& info) {
                             // Gives the two instances the readable names Full and Changes.
                             return info.param == TransferMode::Full ? "Full" : "Changes";
                         });

}  // namespace
}  // namespace members_test
