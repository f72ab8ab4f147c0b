// Members in a changes-only transfer: the CHG_TIME stamp and the pause, the deletion pass, the queue
// clean-up, and what a lost terminal leaves behind.
#include <atomic>
#include <optional>
#include <regex>
#include <thread>

#include "tests/members/members_fixture.h"
#include "transfer/database/database_error.h"
#include "transfer/shared/clock.h"

namespace members_test {
namespace {

using transfer::DatabaseError;

class MemberQueue : public MembersTest {};

// Records the pause and queues, during it, what the head office would queue after the stamp.
class PausingOutput : public zendrel_test::RecordingOutput {
  public:
    explicit PausingOutput(transfer::Connection& head_office) : head_office_(head_office) {}
    // Each requested pause length, in call order.
    std::vector<int> pauses;
    // Inserts through a separate head office connection, so the entries look as if another machine
    // queued them while the run waited.
    void pause(int milliseconds) override {
        pauses.push_back(milliseconds);
        head_office_.execute(
            "INSERT INTO MEMBER_TEMP (MCH_NO, MEMBER_ID, STATE) VALUES ('M01', 'M9', 'DELETE')");
        head_office_.execute(
            "INSERT INTO MEMBER_TEMP (MCH_NO, MEMBER_ID, STATE) VALUES ('M01', 'M1', 'CHANGE')");
    }

  private:
    transfer::Connection& head_office_;
};

// The queue starts empty, yet the run must still stamp today's buyers, pause once, read the queue
// after the pause, apply the deletion, send the change and remove both entries.
TEST_F(MemberQueue, AnEmptyQueueStillStampsPausesDeletesAndCleansUp) {
    add_member("M1", "CARD1");
    add_member("M2", "CARD2");
    add_terminal_member("M9", "CARD9");
    // One sale dated today for M1 and one long past for M2, so only M1 qualifies for the stamp.
    insert(*head_office, "POS_MASTER", "SAL_DATE, SAL_NO, MEMBER_ID, SAL_AMT",
           {transfer::today_text(), "B1", "M1", "10"});
    insert(*head_office, "POS_MASTER", "SAL_DATE, SAL_NO, MEMBER_ID, SAL_AMT",
           {"2000/01/01", "B2", "M2", "10"});
    auto other_head_office = head_office_db.connect();
    PausingOutput pausing(*other_head_office);
    pausing.mode = TransferMode::Changes;
    settings.member_queue_pause_ms = 1234;
    transfer::RunContext pausing_context{0,         kAddress, kMachine, kStore, true, *head_office,
                                         *terminal, pausing,  settings};

    transfer::members::send_members(pausing_context);

    // Only the member with a sale today is stamped, with the time of day.
    Rows stamps = sorted(*head_office, "SELECT MEMBER_ID, CHG_TIME FROM MEMBER");
    ASSERT_EQ(stamps.size(), 2u);
    // Rows are sorted by MEMBER_ID, so index 0 is M1; the stamp must look like HH:MM:SS.
    EXPECT_TRUE(std::regex_match(stamps[0][1], std::regex("[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << stamps[0][1];
    EXPECT_EQ(stamps[1], (std::vector<std::string>{"M2", "<null>"}));
    EXPECT_EQ(pausing.pauses, (std::vector<int>{1234}));
    // What was queued during the pause is read afterwards: M9 removed, M1 sent, and both entries consumed.
    EXPECT_EQ(terminal_members(), (Rows{{"M1", "name M1"}}));
    EXPECT_TRUE(queue_entries().empty());
    EXPECT_TRUE(pausing.lines.empty());
}

// Another connection holds an uncommitted stamp on M1, so this run's stamp blocks on the row until
// the finisher thread commits; the run must then stamp again instead of failing, and still send M1
// and consume its entry.
TEST_F(MemberQueue, AStampThatMeetsAConcurrentStampWaitsAndStampsAgain) {
    add_member("M1", "CARD1");
    insert(*head_office, "POS_MASTER", "SAL_DATE, SAL_NO, MEMBER_ID, SAL_AMT",
           {transfer::today_text(), "B1", "M1", "10"});
    queue("M1", "CHANGE");
    // Another terminal's turn has stamped M1 and not yet committed.
    auto other_turn = head_office_db.connect();
    auto watcher = head_office_db.connect();
    // The transaction sits in an optional so the thread can commit it while the main thread's run
    // is blocked.
    std::optional<transfer::Transaction> other_stamp(std::in_place, *other_turn);
    other_turn->execute("UPDATE MEMBER SET CHG_TIME = '00:00:00' WHERE MEMBER_ID = 'M1'");
    std::atomic<bool> turn_over{false};
    std::thread finisher([&] {
        // Commits once this turn's stamp is waiting for the row.
        while (!turn_over &&
               zendrel_test::rows_of(*watcher,
                                     "SELECT 1 FROM MON$STATEMENTS WHERE MON$STATE = 1 "
                                     "AND MON$SQL_TEXT STARTING WITH 'UPDATE MEMBER SET CHG_TIME = ?'")
                   .empty())
            std::this_thread::yield();
        other_stamp->commit();
    });
    // A throw is turned into a failure so the flag is still set and the thread joined; a joinable
    // std::thread destroyed by unwinding would call std::terminate.
    try {
        send_members(TransferMode::Changes);
    } catch (const std::exception& error) {
        ADD_FAILURE() << error.what();
    }
    turn_over = true;
    finisher.join();
    Rows stamps = sorted(*head_office, "SELECT CHG_TIME FROM MEMBER");
    // Anything but the concurrent '00:00:00' shows this run's stamp landed after the other one
    // committed.
    EXPECT_NE(stamps[0][0], "00:00:00");
    EXPECT_EQ(terminal_members(), (Rows{{"M1", "name M1"}}));
    EXPECT_TRUE(queue_entries().empty());
}

// Even with a sale today, a full run leaves CHG_TIME NULL and never pauses.
TEST_F(MemberQueue, AFullTransferNeitherStampsNorPauses) {
    add_member("M1", "CARD1");
    insert(*head_office, "POS_MASTER", "SAL_DATE, SAL_NO, MEMBER_ID, SAL_AMT",
           {transfer::today_text(), "B1", "M1", "10"});
    auto other_head_office = head_office_db.connect();
    PausingOutput pausing(*other_head_office);
    pausing.mode = TransferMode::Full;
    transfer::RunContext pausing_context{0,         kAddress, kMachine, kStore, true, *head_office,
                                         *terminal, pausing,  settings};
    transfer::members::send_members(pausing_context);
    EXPECT_TRUE(pausing.pauses.empty());
    EXPECT_EQ(sorted(*head_office, "SELECT CHG_TIME FROM MEMBER"), (Rows{{"<null>"}}));
}

TEST_F(MemberQueue, ChangesOnlySendsTheQueuedMembersAndConsumesTheirEntries) {
    for (const char* id : {"M1", "M2", "M3", "M4"}) add_member(id, std::string("CARD") + id);
    add_member("M5", "CARD5", "C1", "<null>", "True");
    queue("M1", "CHANGE");
    queue("M1", "CHANGE");    // queued twice: sent once
    queue("M3", "ANYTHING");  // every state but DELETE is a change
    queue("M5", "CHANGE");    // disabled: not sent, entry consumed all the same
    queue("M7", "CHANGE");    // no longer at the head office: the same
    queue("M4", "<null>");    // no state: neither applied nor removed
    // An entry for another machine, M02, which this run must neither apply nor remove.
    queue("M2", "CHANGE", "M02");

    send_members(TransferMode::Changes);

    // M2 is absent because its only entry belongs to M02.
    EXPECT_EQ(terminal_members(), (Rows{{"M1", "name M1"}, {"M3", "name M3"}}));
    EXPECT_EQ(queue_entries(), (Rows{{"M01", "M4", "<null>"}, {"M02", "M2", "CHANGE"}}));
    // The gauge maximum counts members sent, M1 once and M3, so 2.
    EXPECT_EQ(output.progress_maximum, 2);
}

// The deletion pass runs before the changes, so the OLD card is removed and M1 then arrives again
// with CARD1.
TEST_F(MemberQueue, AMemberQueuedForDeletionAndSendingIsDeletedThenSentAgain) {
    add_member("M1", "CARD1");
    add_terminal_member("M1", "OLD");
    queue("M1", "DELETE");
    queue("M1", "CHANGE");
    send_members(TransferMode::Changes);
    EXPECT_EQ(sorted(*terminal, "SELECT MEMBER_ID, CARD_ID FROM MEMBER"), (Rows{{"M1", "CARD1"}}));
    EXPECT_TRUE(queue_entries().empty());
}

// With connected false the change still reaches the terminal and the DELETE entry for M2 is still
// consumed, but the CHANGE entry for M1 stays queued.
TEST_F(MemberQueue, WithoutTheConnectedFlagTheChangeEntriesStayQueued) {
    add_member("M1", "CARD1");
    queue("M1", "CHANGE");
    queue("M2", "DELETE");
    context.connected = false;
    send_members(TransferMode::Changes);
    EXPECT_EQ(terminal_members(), (Rows{{"M1", "name M1"}}));
    EXPECT_EQ(queue_entries(), (Rows{{"M01", "M1", "CHANGE"}}));
}

// Queues new entries the moment the first member is handled, as the head office may do during a run.
class QueueingOutput : public zendrel_test::RecordingOutput {
  public:
    explicit QueueingOutput(transfer::Connection& head_office) : head_office_(head_office) {}
    // Queues only on the first progress call, that is once the run has already read the queue.
    void set_progress(int value) override {
        RecordingOutput::set_progress(value);
        if (queued_) return;
        queued_ = true;
        head_office_.execute(
            "INSERT INTO MEMBER_TEMP (MCH_NO, MEMBER_ID, STATE) VALUES ('M01', 'M1', 'CHANGE')");
        head_office_.execute(
            "INSERT INTO MEMBER_TEMP (MCH_NO, MEMBER_ID, STATE) VALUES ('M01', 'M3', 'DELETE')");
    }

  private:
    transfer::Connection& head_office_;
    bool queued_ = false;
};

// The clean-up may remove only the entries the run read: the new M1 CHANGE and M3 DELETE queued
// mid-run must remain, though M1's older entry is gone.
TEST_F(MemberQueue, EntriesQueuedDuringTheRunSurviveTheCleanUp) {
    add_member("M1", "CARD1");
    add_member("M2", "CARD2");
    queue("M1", "CHANGE");
    queue("M2", "CHANGE");
    auto other_head_office = head_office_db.connect();
    QueueingOutput queueing(*other_head_office);
    queueing.mode = TransferMode::Changes;
    transfer::RunContext queueing_context{0,         kAddress, kMachine, kStore, true, *head_office,
                                          *terminal, queueing, settings};

    transfer::members::send_members(queueing_context);

    EXPECT_EQ(terminal_members(), (Rows{{"M1", "name M1"}, {"M2", "name M2"}}));
    EXPECT_EQ(queue_entries(), (Rows{{"M01", "M1", "CHANGE"}, {"M01", "M3", "DELETE"}}));
}

// Cuts the transfer's terminal attachment when the second member comes up.
class DisconnectingOutput : public zendrel_test::RecordingOutput {
  public:
    explicit DisconnectingOutput(transfer::Connection& terminal) : terminal_(terminal) {}
    void set_progress(int value) override {
        RecordingOutput::set_progress(value);
        // Deleting the other attachment rows in the Firebird monitoring table ends those
        // attachments, the run's terminal connection among them; CURRENT_CONNECTION spares the
        // killer's own one. The value 2 is the second member.
        if (value == 2)
            terminal_.execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID <> CURRENT_CONNECTION");
    }

  private:
    transfer::Connection& terminal_;
};

class LostTerminal : public MembersTest, public ::testing::WithParamInterface<TransferMode> {};

// Every member already holds an old terminal copy and a queue entry; cutting the terminal mid-run
// must raise ConnectionLost, write no Data Error line, leave all three members on the terminal and
// keep every entry, in either mode.
TEST_P(LostTerminal, NoMemberVanishesAndNoEntryIsLost) {
    for (const char* id : {"M1", "M2", "M3"}) {
        add_member(id, std::string("CARD") + id);
        add_terminal_member(id, std::string("CARD") + id, "old");
        queue(id, "CHANGE");
    }
    auto killer = terminal_db.connect();
    DisconnectingOutput disconnecting(*killer);
    disconnecting.mode = GetParam();
    transfer::RunContext cut_context{0,         kAddress,      kMachine, kStore, true, *head_office,
                                     *terminal, disconnecting, settings};

    try {
        transfer::members::send_members(cut_context);
        FAIL() << "the lost terminal went unnoticed";
    } catch (const DatabaseError& error) {
        EXPECT_EQ(error.category(), DatabaseError::Category::ConnectionLost) << error.what();
    }

    for (const auto& line : disconnecting.lines)
        EXPECT_EQ(line.find("Data Error"), std::string::npos) << line;
    // A new connection, as the run's terminal attachment was ended.
    auto reader = terminal_db.connect();
    Rows members = sorted(*reader, "SELECT MEMBER_ID FROM MEMBER");
    EXPECT_EQ(members, (Rows{{"M1"}, {"M2"}, {"M3"}}));
    EXPECT_EQ(queue_entries(),
              (Rows{{"M01", "M1", "CHANGE"}, {"M01", "M2", "CHANGE"}, {"M01", "M3", "CHANGE"}}));
}

// Names each instance Full or Changes after its mode.
INSTANTIATE_TEST_SUITE_P(Members, LostTerminal, ::testing::Values(TransferMode::Full, TransferMode::Changes),
                         [](const auto& info) {
                             return info.param == TransferMode::Full ? "Full" : "Changes";
                         });

TEST_F(MemberQueue, DeletionEntriesAreConsumedEvenWhenTheDeletionFails) {
    queue("M1", "DELETE");
    queue("M1", "CHANGE");
    add_member("M1", "CARD1");
    add_terminal_member("M1", "CARD1");
    // A terminal trigger that refuses every member removal.
    terminal->execute("CREATE EXCEPTION NO_REMOVAL 'members are never removed here'");
    terminal->execute(
        "CREATE TRIGGER MEMBER_KEEP FOR MEMBER BEFORE DELETE AS BEGIN EXCEPTION NO_REMOVAL; END");
    // The trigger makes deleting M1 throw, yet the DELETE entry is expected to be consumed
    // already, while the CHANGE entry stays.
    EXPECT_THROW(send_members(TransferMode::Changes), DatabaseError);
    // The deletion entry is gone, the change entry waits: the clean-up never ran.
    EXPECT_EQ(queue_entries(), (Rows{{"M01", "M1", "CHANGE"}}));
}

}  // namespace
}  // namespace members_test
