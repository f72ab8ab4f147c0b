// Stored-value card stops: the terminal list becomes the head office's stopped cards, when there are any.
#include "tests/members/members_fixture.h"
#include "transfer/database/database_error.h"

namespace members_test {
namespace {

class CardStops : public MembersTest {
  protected:
    // Every card gets the same creation and change stamps, so rows differ only in member, PIN and
    // stop flag.
    void add_card(transfer::Connection& connection, const std::string& member, const std::string& pin,
                  const std::string& stop) {
        insert(connection, "SMARTCARD_DATA", "MEMBER_ID, PIN_CODE, CR_DATE, CHG_DATE, STOP_YN",
               {member, pin, "2024/01/01", "2024/02/02 10:00:00", stop});
    }
    Rows terminal_cards() {
        return sorted(*terminal,
                      "SELECT MEMBER_ID, PIN_CODE, CR_DATE, CHG_DATE, STOP_YN FROM SMARTCARD_DATA");
    }
    // Defaults to a changes-only run; the stopped-card tests below run both modes.
    void send(TransferMode mode = TransferMode::Changes) {
        run_category(transfer::members::send_card_stops, mode);
    }
};

// Only STOP_YN = 'Y' counts as stopped: with no such row at the head office the terminal rows are
// kept, one progress line is still written, and the gauge maximum is set to 0.
TEST_F(CardStops, NoStoppedCardLeavesTheTerminalListAndSetsTheGaugeToZero) {
    add_card(*terminal, "M1", "P1", "Y");
    add_card(*head_office, "M2", "P2", "N");
    add_card(*head_office, "M3", "P3", "<null>");
    send();
    EXPECT_EQ(terminal_cards(), (Rows{{"M1", "P1", "2024/01/01", "2024/02/02 10:00:00", "Y"}}));
    EXPECT_EQ(output.lines, (std::vector<std::string>{std::string(kAddress) + "預先儲值傳送中...!"}));
    EXPECT_EQ(output.progress_maximum, 0);
}

struct StopCase {
    const char* name;
    TransferMode mode;
};

class StoppedCards : public CardStops, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StoppedCards, TheTerminalListBecomesExactlyTheStoppedCards) {
    add_card(*terminal, "M1", "P1", "Y");  // released at the head office since the last run
    add_card(*terminal, "M9", "P9", "Y");  // no longer at the head office
    add_card(*head_office, "M1", "P1", "N");
    add_card(*head_office, "M2", "P2", "Y");
    add_card(*head_office, "M3", "P3", "<null>");
    add_card(*head_office, "M4", "P4", "Y");
    add_card(*head_office, "M4", "P4", "Y");  // issued twice: both arrive
    // Both modes must give the same result: the terminal list is replaced, not merged, so M1
    // (released) and M9 (gone) disappear and only the head office's Y rows arrive, the duplicate
    // M4 included; the gauge maximum counts those 3 rows.
    send(GetParam().mode);
    EXPECT_EQ(terminal_cards(), (Rows{{"M2", "P2", "2024/01/01", "2024/02/02 10:00:00", "Y"},
                                      {"M4", "P4", "2024/01/01", "2024/02/02 10:00:00", "Y"},
                                      {"M4", "P4", "2024/01/01", "2024/02/02 10:00:00", "Y"}}));
    EXPECT_EQ(output.progress_maximum, 3);
}

// The name generator gives each instance a Full or Changes suffix.
INSTANTIATE_TEST_SUITE_P(Members, StoppedCards,
                         ::testing::Values(StopCase{"Full", TransferMode::Full},
                                           StopCase{"Changes", TransferMode::Changes}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(CardStops, AFailureKeepsThePreviousList) {
    add_card(*terminal, "M1", "P1", "Y");
    add_card(*head_office, "M2", "P2", "Y");
    // Dropping a column the copy writes makes the write fail; the check then reads only the
    // columns left and expects the old M1 row, so the replacement must be all or nothing.
    terminal->execute("ALTER TABLE SMARTCARD_DATA DROP CR_DATE");
    EXPECT_THROW(send(), transfer::DatabaseError);
    EXPECT_EQ(sorted(*terminal, "SELECT MEMBER_ID, PIN_CODE FROM SMARTCARD_DATA"), (Rows{{"M1", "P1"}}));
}

}  // namespace
}  // namespace members_test
