// Members' sub-cards: matched by their exact number, kept or removed, inside or outside the member guard.
#include "tests/members/members_fixture.h"
#include <algorithm>

#include "transfer/database/database_error.h"
#include "transfer/run/run.h"

namespace members_test {
namespace {

// Column list shared by the insert and the select of the first test. ADD_RATE is appended there
// separately because the test expects the terminal's own value of it to survive.
constexpr const char* kSubCardColumns =
    "MEMBER_ID, MAINCARD_ID, SUBCARD_ID, SUBCARD_MAN, REMARK, CR_DATE, CHG_DATE, DEL_FLAG, SAL_TAG, "
    "ICPASS_YN, ICPASS";

// Parameterised by TransferMode, so each test below runs twice: once as a full transfer and once
// as a changes-only transfer.
class SubCards : public MembersTest, public ::testing::WithParamInterface<TransferMode> {
  protected:
    // Sets only four columns, and builds the main card number from the member. For example, member
    // M1 gets MAINM1. The sub-card's match is decided by member and SUBCARD_ID alone.
    void add_sub_card(transfer::Connection& connection, const std::string& member,
                      const std::string& sub_card, const std::string& holder) {
        insert(connection, "VIPCARD_SUB", "MEMBER_ID, MAINCARD_ID, SUBCARD_ID, SUBCARD_MAN",
               {member, "MAIN" + member, sub_card, holder});
    }
    // Rows come back sorted so the expectations don't depend on the order the terminal returns
    // them in.
    Rows terminal_sub_cards() {
        return sorted(*terminal, "SELECT MEMBER_ID, SUBCARD_ID, SUBCARD_MAN FROM VIPCARD_SUB");
    }
    // A changes-only transfer sends only queued members, so M1 to M3 are queued with CHANGE first.
    // A full transfer needs no queue.
    void send() {
        if (GetParam() == TransferMode::Changes)
            for (const char* id : {"M1", "M2", "M3"}) queue(id, "CHANGE");
        send_members(GetParam());
    }
};

// Every listed column is overwritten, including MAINCARD_ID, which goes from OLD to CARD1.
// ADD_RATE stays at the terminal's 2 even though the head office holds 1.5.
TEST_P(SubCards, EveryColumnArrivesAndTheTerminalsAddRateIsLeftAlone) {
    add_member("M1", "CARD1");
    insert(*head_office, "VIPCARD_SUB", std::string(kSubCardColumns) + ", ADD_RATE",
           {"M1", "CARD1", "S1", "Amy", "remark", "2024/01/01", "2024/02/02", "N", "Y", "Y", "ic-1", "1.5"});
    insert(*terminal, "VIPCARD_SUB", "MEMBER_ID, MAINCARD_ID, SUBCARD_ID, ADD_RATE",
           {"M1", "OLD", "S1", "2"});
    send();
    EXPECT_EQ(sorted(*terminal, std::string("SELECT ") + kSubCardColumns + ", ADD_RATE FROM VIPCARD_SUB"),
              (Rows{{"M1", "CARD1", "S1", "Amy", "remark", "2024/01/01", "2024/02/02", "N", "Y", "Y", "ic-1",
                     "2"}}));
}

// The terminal keeps sub-cards the head office no longer lists, unless the member has no
// head-office sub-card at all.
TEST_P(SubCards, MatchedByExactNumberEditedOrAppendedAndTheOthersKept) {
    add_member("M1", "CARD1");
    add_member("M2", "CARD2");
    add_sub_card(*head_office, "M1", "S1", "new S1");
    add_sub_card(*head_office, "M1", "S3", "new S3");
    add_sub_card(*terminal, "M1", "S1", "old S1");
    add_sub_card(*terminal, "M1", "s3", "old s3");  // another card: the match counts case
    add_sub_card(*terminal, "M1", "S9", "old S9");  // no longer at the head office: stays
    add_sub_card(*terminal, "M2", "S1", "M2 S1");   // another member's card of the same number
    add_sub_card(*terminal, "M2", "S2", "M2 S2");   // M2 has no head-office sub-card: all of its go
    send();
    // The order is byte order, so uppercase "S9" sorts before lowercase "s3".
    EXPECT_EQ(
        terminal_sub_cards(),
        (Rows{
            {"M1", "S1", "new S1"}, {"M1", "S3", "new S3"}, {"M1", "S9", "old S9"}, {"M1", "s3", "old s3"}}));
}

// The refused row is dropped without a data-error line. It is only reported in a detail line that
// names it as member/sub-card.
TEST_P(SubCards, ARefusedSubCardIsLeftOutSilently) {
    add_member("M1", "CARD1");
    insert(*head_office, "VIPCARD_SUB", "MEMBER_ID, MAINCARD_ID, SUBCARD_ID, SUBCARD_MAN",
           {"M1", "<null>", "S1", "x"});
    add_sub_card(*head_office, "M1", "S2", "ok");
    // The constraint exists only at the terminal, so the head office keeps both rows and only the
    // write of S1 is refused.
    terminal->execute("ALTER TABLE VIPCARD_SUB ADD CONSTRAINT MAIN_GIVEN CHECK (MAINCARD_ID <> '')");
    send();
    EXPECT_EQ(terminal_sub_cards(), (Rows{{"M1", "S2", "ok"}}));
    EXPECT_TRUE(data_errors().empty());
    // Exactly one detail line is expected, the one for the refused S1 row.
    ASSERT_EQ(output.details.size(), 1u);
    EXPECT_NE(output.details[0].find("VIPCARD_SUB row M1/S1"), std::string::npos) << output.details[0];
}

// The head office's VIPCARD_SUB has no key: the same sub-card may be listed twice. The later row wins, and the
// turn goes on to the categories after the members.
TEST_P(SubCards, ACardListedTwiceIsWrittenOnceWithTheLaterRowAndTheTurnGoesOn) {
    // This test runs the whole Transfer, not send_members, to check that the run carries on past
    // the duplicated card.
    add_member("M1", "CARD1");
    add_sub_card(*head_office, "M1", "S1", "first");
    add_sub_card(*head_office, "M1", "S1", "second");
    add_sub_card(*head_office, "M1", "S2", "other");
    queue("M1", "CHANGE");
    output.mode = GetParam();
    output.path = terminal_db.path();
    output.terminals = {{kAddress, kMachine, std::string(kStore) + ",[A]"}};
    // Index 0 selects the only terminal in the list above.
    output.checked_terminals = {0};
    // Two categories are checked, so the last tally shows whether the run reached the second one.
    output.checked_categories = {7, 14};
    transfer::Transfer(*head_office, settings, output).run();

    EXPECT_EQ(terminal_sub_cards(), (Rows{{"M1", "S1", "second"}, {"M1", "S2", "other"}}))
        << testing::PrintToString(output.details);
    EXPECT_TRUE(data_errors().empty()) << testing::PrintToString(output.lines);
    // The terminal's completion line appears exactly once, so the turn finished normally.
    EXPECT_EQ(std::count(output.lines.begin(), output.lines.end(), std::string(kAddress) + " 傳送完成...!"), 1)
        << testing::PrintToString(output.lines) << testing::PrintToString(output.details);
    ASSERT_FALSE(output.tallies.empty());
    EXPECT_EQ(output.tallies.back().first, 14);
    // A full transfer leaves the changes for the next changes-only one; a changes-only transfer consumes them.
    EXPECT_EQ(queue_entries().empty(), GetParam() == TransferMode::Changes);
}

// The name lambda turns each mode into the Full or Changes suffix of the test names.
INSTANTIATE_TEST_SUITE_P(Members, SubCards, ::testing::Values(TransferMode::Full, TransferMode::Changes),
                         [](const auto& info) {
                             return info.param == TransferMode::Full ? "Full" : "Changes";
                         });

// The terminal's VIPCARD_SUB lacks ICPASS, so writing M1's sub-card fails. M2 has no sub-card, and
// both members are queued.
class SubCardFaults : public MembersTest {
  protected:
    void SetUp() override {
        MembersTest::SetUp();
        add_member("M1", "CARD1");
        add_member("M2", "CARD2");
        insert(*head_office, "VIPCARD_SUB", "MEMBER_ID, MAINCARD_ID, SUBCARD_ID", {"M1", "CARD1", "S1"});
        // A terminal whose sub-card table lacks a column the transfer writes.
        terminal->execute("ALTER TABLE VIPCARD_SUB DROP ICPASS");
        queue("M1", "CHANGE");
        queue("M2", "CHANGE");
    }
};

// In a full transfer the failure becomes a "M1Data Error...!" line, and both member rows still
// reach the terminal.
TEST_F(SubCardFaults, InAFullTransferTheMemberGetsItsDataErrorLine) {
    send_members(TransferMode::Full);
    EXPECT_EQ(data_errors(), (std::vector<std::string>{"M1Data Error...!"}));
    // The member row itself was already committed; the next member follows.
    EXPECT_EQ(terminal_members(), (Rows{{"M1", "name M1"}, {"M2", "name M2"}}));
}

// In a changes-only transfer the same failure throws DatabaseError instead of logging a data
// error. M2 is never written, and both queue entries stay.
TEST_F(SubCardFaults, InAChangesOnlyTransferItEndsTheTurnAndTheQueueStays) {
    EXPECT_THROW(send_members(TransferMode::Changes), transfer::DatabaseError);
    EXPECT_TRUE(data_errors().empty());
    EXPECT_EQ(terminal_members(), (Rows{{"M1", "name M1"}}));
    EXPECT_EQ(queue_entries(), (Rows{{"M01", "M1", "CHANGE"}, {"M01", "M2", "CHANGE"}}));
}

// The terminal member X already holds card TAKEN, and the test expects M1's own row to fail
// because of it. M1's sub-card is still written and its queue entry is consumed.
TEST_F(MembersTest, AChangesOnlyMemberWhoseRowFailedStillGetsItsSubCards) {
    add_member("M1", "TAKEN");
    add_terminal_member("X", "TAKEN");
    insert(*head_office, "VIPCARD_SUB", "MEMBER_ID, MAINCARD_ID, SUBCARD_ID", {"M1", "TAKEN", "S1"});
    queue("M1", "CHANGE");
    send_members(TransferMode::Changes);
    EXPECT_EQ(data_errors(), (std::vector<std::string>{"M1Data Error...!"}));
    EXPECT_EQ(sorted(*terminal, "SELECT MEMBER_ID, SUBCARD_ID FROM VIPCARD_SUB"), (Rows{{"M1", "S1"}}));
    EXPECT_TRUE(queue_entries().empty());
}

}  // namespace
}  // namespace members_test
