// The shared category pieces: the row guard, the table replacement, the change queue consumed by deletion and
// the in-memory copy of the terminal's tables that a dry run and a verification write to.
#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <thread>
#include <tuple>
#include <vector>

#include "tests/support/category_fixture.h"
#include "transfer/database/database_error.h"
#include "transfer/shared/consumed_queue.h"
#include "transfer/database/printable.h"
#include "transfer/shared/row_guard.h"
#include "transfer/shared/shared_reads.h"
#include "transfer/shared/table_models.h"
#include "transfer/shared/table_replacement.h"

namespace {

using transfer::DatabaseError;
using transfer::ResultSet;
using transfer::Value;
using zendrel_test::Rows;

// The terminal's ID is a primary key and its NAME holds at most 8 characters, so a repeated ID or
// a long name is refused there and not at the head office. The OLD row shows whether the previous
// table survived a replacement.
class SharedPieces : public zendrel_test::CategoryTest {
  protected:
    void SetUp() override {
        CategoryTest::SetUp();
        head_office->execute("CREATE TABLE PIECES (ID VARCHAR(10), NAME VARCHAR(20))");
        terminal->execute("CREATE TABLE PIECES (ID VARCHAR(10) NOT NULL PRIMARY KEY, NAME VARCHAR(8))");
        terminal->execute("INSERT INTO PIECES (ID, NAME) VALUES ('OLD', 'before')");
    }

    void add_piece(const std::string& id, const std::string& name) {
        insert(*head_office, "PIECES", "ID, NAME", {id, name});
    }

    // Returns the terminal's ApplyResult so replace_table can tell a refused row from a written
    // one.
    transfer::ApplyResult write_piece(const ResultSet& row) {
        return terminal->write("INSERT INTO PIECES (ID, NAME) VALUES (:ID, :NAME)",
                               {{"ID", row.text("ID")}, {"NAME", row.text("NAME")}});
    }

    // "ID" names the key column whose value appears in each refusal detail, as in "PIECES row A
    // refused by the terminal: ".
    void replace(ResultSet& rows,
                 transfer::EmptyResultGauge gauge = transfer::EmptyResultGauge::LeftAsItWas) {
        transfer::replace_table(context, "PIECES", "DELETE FROM PIECES", rows, "ID", gauge,
                                [&](const ResultSet& row) { return write_piece(row); });
    }
};

// Control characters become backslash escapes, so a key holding a newline cannot start a line of
// its own that looks like a log entry; other text, multibyte included, passes unchanged.
TEST(Printable, ControlCharactersCannotSplitOrFakeALine) {
    EXPECT_EQ(transfer::printable("P1\n127.0.0.1 傳送完成...!"), "P1\\n127.0.0.1 傳送完成...!");
    // Carriage return and tab get letter escapes; ESC and DEL get \x with two uppercase hex
    // digits.
    EXPECT_EQ(transfer::printable(std::string("a\r\tb\x1B[2J\x7F", 9)), "a\\r\\tb\\x1B[2J\\x7F");
    EXPECT_EQ(transfer::printable("中文 plain"), "中文 plain");
}

// A throwing action makes guard_row return false, logs the escaped key followed by "Data
// Error...!", puts "key: reason" on the detail channel and counts one refused. A clean action
// counts one sent, and later guarded rows still run.
TEST_F(SharedPieces, AGuardedFaultCostsItsRowAloneWithItsReasonOnTheDetailChannel) {
    bool second_ran = false;
    EXPECT_FALSE(
        transfer::guard_row(context, "K1\nforged line", [] { throw std::runtime_error("bad value"); }));
    EXPECT_TRUE(transfer::guard_row(context, "K2", [&] { second_ran = true; }));
    EXPECT_TRUE(second_ran);
    EXPECT_EQ(output.lines, (std::vector<std::string>{"K1\\nforged lineData Error...!"}));
    EXPECT_EQ(output.details, (std::vector<std::string>{"K1\\nforged line: bad value"}));
    EXPECT_EQ(context.tally.sent, 1);
    EXPECT_EQ(context.tally.refused, 1);
}

// require_written turns a refused write into an exception whose message keeps the server's reason,
// here the PRIMARY key violation.
TEST_F(SharedPieces, AGuardedRefusalCarriesTheServersReason) {
    insert(*terminal, "PIECES", "ID, NAME", {"TAKEN", "x"});
    EXPECT_FALSE(transfer::guard_row(context, "TAKEN", [&] {
        transfer::require_written(terminal->write("INSERT INTO PIECES (ID) VALUES ('TAKEN')"), "piece row");
    }));
    ASSERT_EQ(output.details.size(), 1u);
    EXPECT_NE(output.details[0].find("PRIMARY"), std::string::npos) << output.details[0];
}

// A lost connection is rethrown, not counted as a row fault, and leaves no log line.
TEST_F(SharedPieces, ALostConnectionIsNoRowFaultAndEndsTheTurn) {
    EXPECT_THROW(
        transfer::guard_row(context, "K1",
                            [] { throw DatabaseError("gone", 0, DatabaseError::Category::ConnectionLost); }),
        DatabaseError);
    EXPECT_TRUE(output.lines.empty());
}

// A single refused row goes to the details only, with no log line; the others are written, and OLD
// is gone because the DELETE ran.
TEST_F(SharedPieces, AReplacementSkipsARefusedRowAndWritesTheRest) {
    add_piece("A", "first");
    add_piece("A", "again");  // the terminal's key refuses the second
    add_piece("B", "second");
    // Ordering by NAME puts "again" ahead of "first", so the first A written keeps the name
    // "again" and the other A is refused.
    ResultSet rows = head_office->query("SELECT ID, NAME FROM PIECES ORDER BY NAME");
    replace(rows);
    EXPECT_EQ(sorted(*terminal, "SELECT ID, NAME FROM PIECES"), (Rows{{"A", "again"}, {"B", "second"}}));
    EXPECT_TRUE(output.lines.empty());
    ASSERT_EQ(output.details.size(), 1u);
    EXPECT_EQ(output.details[0].rfind("PIECES row A refused by the terminal: ", 0), 0u)
        << output.details[0];
    EXPECT_EQ(context.tally.sent, 2);
    EXPECT_EQ(context.tally.refused, 1);
}

// When every row is refused, the DELETE is undone and OLD stays. The log gets one table-level Data
// Error line; the details get one entry per row and a summary that names the constraint.
TEST_F(SharedPieces, AReplacementWhoseEveryRowIsRefusedKeepsThePreviousTableWithOneDataErrorLine) {
    terminal->execute("ALTER TABLE PIECES ADD CONSTRAINT NOT_REFUSED CHECK (NAME <> 'refused')");
    add_piece("A", "refused");
    add_piece("B", "refused");
    ResultSet rows = head_office->query("SELECT ID, NAME FROM PIECES ORDER BY ID");
    replace(rows);
    EXPECT_EQ(sorted(*terminal, "SELECT ID, NAME FROM PIECES"), (Rows{{"OLD", "before"}}));
    EXPECT_EQ(output.lines, (std::vector<std::string>{"PIECESData Error...!"}));
    ASSERT_EQ(output.details.size(), 3u);
    EXPECT_NE(
        output.details[2].find("PIECES: the terminal refused all 2 rows, so it keeps its previous table ("),
        std::string::npos)
        << output.details[2];
    EXPECT_NE(output.details[2].find("NOT_REFUSED"), std::string::npos) << output.details[2];
    // Nothing counts as sent once the whole replacement is undone.
    EXPECT_EQ(context.tally.sent, 0);
    EXPECT_EQ(context.tally.refused, 2);
    // The terminal connection is usable afterwards, each statement committing on its own again.
    terminal->execute("INSERT INTO PIECES (ID) VALUES ('NEXT')");
    EXPECT_EQ(sorted(*terminal, "SELECT ID FROM PIECES"), (Rows{{"NEXT"}, {"OLD"}}));
}

// An exception that is not a refusal leaves replace_table, and the DELETE and any rows already
// written are undone.
TEST_F(SharedPieces, AFaultMidwayKeepsThePreviousTableWhole) {
    add_piece("A", "fits");
    add_piece("B", "much too long");
    ResultSet rows = head_office->query("SELECT ID, NAME FROM PIECES ORDER BY ID");
    // The writer assigns through the layer's conversion, which refuses nothing but raises on a bad value.
    EXPECT_THROW(transfer::replace_table(context, "PIECES", "DELETE FROM PIECES", rows, "ID",
                                         transfer::EmptyResultGauge::LeftAsItWas,
                                         [&](const ResultSet& row) {
                                             if (row.text("ID") == "B")
                                                 throw DatabaseError("conversion failed");
                                             return write_piece(row);
                                         }),
                 DatabaseError);
    EXPECT_EQ(sorted(*terminal, "SELECT ID, NAME FROM PIECES"), (Rows{{"OLD", "before"}}));
    // The terminal connection is usable afterwards, each statement committing on its own again.
    terminal->execute("INSERT INTO PIECES (ID) VALUES ('NEXT')");
    EXPECT_EQ(sorted(*terminal, "SELECT ID FROM PIECES"), (Rows{{"NEXT"}, {"OLD"}}));
}

// A writer that goes through the context's tables makes the whole replacement one block on a Firebird terminal.
// Whatever the block meets (a refused row, a value too long for its column), nothing of it stays and the
// replacement goes row by row, so the terminal ends up as the row-by-row way alone would leave it.
struct BlockCase {
    // Also used as the suffix of the generated test name.
    const char* name;
    std::vector<std::pair<std::string, std::string>> head_office;  // in the order the writer sees them
    const char* constraint;                                         // added on the terminal, or empty
    Rows expected;
    std::vector<std::string> lines;
    // Expected tally counts; checked only when the case does not raise.
    int sent, refused, removed;
    // When set, only the terminal's rows and the log lines are compared after the exception.
    bool raises;
};

class ReplacementThroughTheTables : public SharedPieces, public ::testing::WithParamInterface<BlockCase> {};

TEST_P(ReplacementThroughTheTables, LeavesWhatTheRowByRowWayLeaves) {
    const BlockCase& given = GetParam();
    // An empty constraint text means the terminal table is left as SharedPieces made it.
    if (*given.constraint) terminal->execute(std::string("ALTER TABLE PIECES ADD CONSTRAINT ") + given.constraint);
    for (const auto& [id, name] : given.head_office) add_piece(id, name);
    // Ordered by NAME, as in the row-by-row test, so in ARowRefused the A named "again" is written
    // first and wins.
    ResultSet rows = head_office->query("SELECT ID, NAME FROM PIECES ORDER BY NAME");
    auto replace_through_tables = [&] {
        transfer::replace_table(context, "PIECES", "DELETE FROM PIECES", rows, "ID",
                                transfer::EmptyResultGauge::LeftAsItWas, [&](const ResultSet& row) {
                                    // Goes through the context's tables, the path that makes the
                                    // replacement one block.
                                    return context.tables().insert(
                                        "PIECES", "INSERT INTO PIECES (ID, NAME) VALUES (:ID, :NAME)",
                                        {{"ID", row.text("ID")}, {"NAME", row.text("NAME")}});
                                });
    };
    if (given.raises)
        EXPECT_THROW(replace_through_tables(), DatabaseError);
    else
        replace_through_tables();
    EXPECT_EQ(sorted(*terminal, "SELECT ID, NAME FROM PIECES"), given.expected);
    EXPECT_EQ(output.lines, given.lines);
    if (given.raises) return;
    EXPECT_EQ(context.tally.sent, given.sent);
    EXPECT_EQ(context.tally.refused, given.refused);
    EXPECT_EQ(context.tally.removed, given.removed);
    // One detail per refused row, plus one summary when nothing was sent: EveryRowRefused gives 2
    // + 1 = 3, ARowRefused gives 1 + 0 = 1.
    EXPECT_EQ(output.details.size(), static_cast<size_t>(given.refused + (given.refused > 0 && given.sent == 0 ? 1 : 0)));
    // The connection takes plain statements afterwards, each committed on its own.
    terminal->execute("INSERT INTO PIECES (ID) VALUES ('NEXT')");
    EXPECT_EQ(sorted(*terminal, "SELECT COUNT(*) FROM PIECES WHERE ID = 'NEXT'"), (Rows{{"1"}}));
}

// Empty still removes OLD, so removed is 1. AValueTooLong raises because "much too long" has 13
// characters, over the column's 8, and OLD is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReplacementThroughTheTables,
    ::testing::Values(
        BlockCase{"Accepted", {{"A", "a"}, {"B", "b"}}, "", {{"A", "a"}, {"B", "b"}}, {}, 2, 0, 1, false},
        BlockCase{"Empty", {}, "", {}, {}, 0, 0, 1, false},
        BlockCase{"ARowRefused",
                  {{"A", "again"}, {"A", "first"}, {"B", "second"}},
                  "",
                  {{"A", "again"}, {"B", "second"}},
                  {},
                  2,
                  1,
                  1,
                  false},
        BlockCase{"EveryRowRefused",
                  {{"A", "refused"}, {"B", "refused"}},
                  "NOT_REFUSED CHECK (NAME <> 'refused')",
                  {{"OLD", "before"}},
                  {"PIECESData Error...!"},
                  0,
                  2,
                  0,  // rolled back: nothing was removed
                  false},
        BlockCase{"AValueTooLong", {{"A", "fits"}, {"B", "much too long"}}, "", {{"OLD", "before"}}, {}, 0, 0, 0,
                  true}),
    [](const ::testing::TestParamInfo<BlockCase>& info) { return std::string(info.param.name); });

struct GaugeCase {
    int head_office_rows;
    transfer::EmptyResultGauge gauge;
    int expected_maximum;  // -1: never set
};

class ReplacementGauge : public SharedPieces, public ::testing::WithParamInterface<GaugeCase> {};

// For an empty result the gauge rule decides whether the maximum is set to 0 or left at -1; with
// rows, both maximum and value equal the row count.
TEST_P(ReplacementGauge, FollowsItsRuleForAnEmptyResult) {
    for (int i = 0; i < GetParam().head_office_rows; ++i) add_piece("P" + std::to_string(i), "x");
    ResultSet rows = head_office->query("SELECT ID, NAME FROM PIECES");
    replace(rows, GetParam().gauge);
    EXPECT_EQ(output.progress_maximum, GetParam().expected_maximum);
    EXPECT_EQ(output.progress_value, GetParam().head_office_rows ? GetParam().head_office_rows : -1);
    // The table is emptied whether or not the head office has rows.
    EXPECT_EQ(sorted(*terminal, "SELECT COUNT(*) FROM PIECES"),
              (Rows{{std::to_string(GetParam().head_office_rows)}}));
}

INSTANTIATE_TEST_SUITE_P(Rules, ReplacementGauge,
                         ::testing::Values(GaugeCase{0, transfer::EmptyResultGauge::LeftAsItWas, -1},
                                           GaugeCase{0, transfer::EmptyResultGauge::SetToZero, 0},
                                           GaugeCase{3, transfer::EmptyResultGauge::LeftAsItWas, 3},
                                           GaugeCase{3, transfer::EmptyResultGauge::SetToZero, 3}));

// The queue reads PRODUCT_TEMP entries keyed by PROD_ID; kMachine is the machine number "M01", as
// entries() shows.
class DeletionQueue : public zendrel_test::CategoryTest {
  protected:
    const transfer::ConsumedQueue queue{"PRODUCT_TEMP", "PROD_ID"};

    void enqueue(const std::string& machine, const std::string& product, const std::string& state) {
        insert(*head_office, "PRODUCT_TEMP", "MCH_NO, PROD_ID, STATE", {machine, product, state});
    }
    // Sorted rows, so comparisons do not depend on read order.
    Rows entries() { return sorted(*head_office, "SELECT MCH_NO, PROD_ID, STATE FROM PRODUCT_TEMP"); }
};

// A refused removal raises, yet all three of this machine's DELETE entries leave the queue, D3
// included, so a bad entry cannot stall later runs. CHANGE entries and other machines' entries
// stay.
TEST_F(DeletionQueue, ARefusedRemovalDoesNotBlockTheQueueForGood) {
    for (const char* id : {"D1", "D2", "D3"}) enqueue(zendrel_test::kMachine, id, "DELETE");
    enqueue(zendrel_test::kMachine, "C1", "CHANGE");
    enqueue("M99", "D9", "DELETE");
    EXPECT_THROW(queue.apply_deletions(context,
                                       [](const transfer::ConsumedQueue::Entry& entry) {
                                           if (entry.key.text() == "D2")
                                               throw DatabaseError("refused removal");
                                       }),
                 DatabaseError);
    EXPECT_EQ(entries(), (Rows{{"M01", "C1", "CHANGE"}, {"M99", "D9", "DELETE"}}));
}

// Only the removal that finished before the link was lost is taken off the queue; the two cut off
// stay queued for the next turn.
TEST_F(DeletionQueue, RemovalsCutOffByALostLinkStayQueued) {
    for (const char* id : {"D1", "D2", "D3"}) enqueue(zendrel_test::kMachine, id, "DELETE");
    std::vector<std::string> done;
    EXPECT_THROW(queue.apply_deletions(context,
                                       [&](const transfer::ConsumedQueue::Entry& entry) {
                                           if (done.size() == 1)
                                               throw DatabaseError("link lost", 0,
                                                                   DatabaseError::Category::ConnectionLost);
                                           done.push_back(entry.key.text());
                                       }),
                 DatabaseError);
    ASSERT_EQ(done.size(), 1u);
    Rows left = entries();
    EXPECT_EQ(left.size(), 2u);
    for (const auto& row : left) EXPECT_NE(row[1], done[0]) << "the removal that was done is still queued";
}

// 120 entries are read; consuming all but the first must remove exactly those 119 and leave that
// one.
TEST_F(DeletionQueue, ManyEntriesAreConsumedExactlyAcrossBatches) {
    for (int i = 0; i < 120; ++i) enqueue(zendrel_test::kMachine, "C" + std::to_string(i), "CHANGE");
    std::vector<transfer::ConsumedQueue::Entry> read = queue.changes(context);
    ASSERT_EQ(read.size(), 120u);
    read.erase(read.begin());  // one entry was not handled: it must stay
    queue.consume(context, read, false);
    EXPECT_EQ(entries().size(), 1u);
}

// The first query reads the rows once. Every later query with the same text gets those rows on a
// cursor of its own starting at the first row, even from another connection or thread, and moving
// one cursor does not move another.
TEST_F(SharedPieces, ARunReadsASharedResultOnceAndEveryTurnWalksItWithItsOwnCursor) {
    for (const char* id : {"A", "B", "C"}) add_piece(id, "x");
    transfer::SharedReads shared;
    ResultSet first = shared.query(*head_office, "SELECT ID FROM PIECES ORDER BY ID");
    first.next();
    // Rows added later are not seen: the second reader gets the rows read once, from their first row.
    add_piece("D", "late");
    // Four threads query at the same time, each on its own connection.
    std::vector<std::string> seen[4];
    std::thread readers[4];
    for (int i = 0; i < 4; ++i)
        readers[i] = std::thread([&, i] {
            auto own = head_office_db.connect();
            for (ResultSet rows = shared.query(*own, "SELECT ID FROM PIECES ORDER BY ID"); !rows.eof();
                 rows.next())
                seen[i].push_back(rows.text(0));
        });
    for (std::thread& reader : readers) reader.join();
    // None of the readers sees D, added after the first read.
    for (const auto& ids : seen) EXPECT_EQ(ids, (std::vector<std::string>{"A", "B", "C"}));
    // The first cursor stays on B, where its single next() left it.
    EXPECT_EQ(first.text(0), "B");
}

// A failed read is not kept; the next caller runs the query again and sees the table created in
// between.
TEST_F(SharedPieces, AFailedSharedReadIsTriedAgainByTheNextCaller) {
    transfer::SharedReads shared;
    EXPECT_THROW(shared.query(*head_office, "SELECT * FROM NOT_YET"), DatabaseError);
    head_office->execute("CREATE TABLE NOT_YET (ID VARCHAR(5))");
    EXPECT_EQ(shared.query(*head_office, "SELECT * FROM NOT_YET").record_count(), 0);
}

}  // namespace

// The in-memory copy finds rows as the terminal does: the first of equal keys, keys whose texts differ only
// in trailing blanks, a row under the key an earlier edit gave it, either side of an OR, none once removed.
// The same writes go to the copy and then to the terminal; each removal must count the same rows on both.
TEST_F(SharedPieces, TheModelledTablesNameTheRowsTheTerminalWouldWrite) {
    // KEYED has no key, so it can hold two A rows, and C's CODE is null.
    terminal->execute("CREATE TABLE KEYED (ID VARCHAR(10), CODE VARCHAR(10), NAME VARCHAR(20))");
    for (const auto& [id, code, name] : std::vector<std::tuple<const char*, Value, const char*>>{
             {"A", Value("a1"), "x"}, {"A", Value("a2"), "y"}, {"B", Value("b1"), "z"}, {"C", Value(), "w"}})
        terminal->execute("INSERT INTO KEYED (ID, CODE, NAME) VALUES (:ID, :CODE, :NAME)",
                          {{"ID", Value(id)}, {"CODE", code}, {"NAME", Value(name)}});
    using transfer::RowMatch;
    // Runs the same writes against either implementation and records, from the tally, how many
    // rows each removal took.
    auto removals = [&](transfer::TerminalTables& tables) {
        std::vector<int> removed;
        auto remove = [&](const RowMatch& match) {
            int before = context.tally.removed;
            tables.remove("KEYED", match);
            removed.push_back(context.tally.removed - before);
        };
        // Only the first A row, the one with CODE a1, gets the name "edited"; the later removal by
        // NAME and CODE finds it.
        EXPECT_TRUE(
            tables.upsert("KEYED", RowMatch::where({{"ID", Value("A")}}), {{"NAME", Value("edited")}}));
        // B's row is given the key E, so B is no longer found.
        EXPECT_TRUE(tables.upsert("KEYED", RowMatch::where({{"ID", Value("B")}}),
                                  {{"ID", Value("E")}, {"NAME", Value("e")}}));
        // "E  " differs from E only in trailing blanks and finds the row renamed to E.
        EXPECT_TRUE(tables.upsert("KEYED", RowMatch::where({{"ID", Value("E  ")}}), {{"NAME", Value("e2")}}));
        // No F row exists, so this inserts one with a null CODE and NAME.
        EXPECT_TRUE(tables.upsert("KEYED", RowMatch::where({{"ID", Value("F")}}), {{"ID", Value("F")}}));
        remove(RowMatch::where({{"ID", Value("B")}}));
        remove(RowMatch::where({{"ID", Value("E")}, {"NAME", Value("e2")}}));
        remove(RowMatch::where({{"NAME", Value("edited")}, {"CODE", Value("a1")}}));
        remove(RowMatch::where({{"CODE", Value("a2")}}) || RowMatch::where({{"ID", Value("C")}}));
        // A null value matches no row, so this removes 0 and F, whose CODE is null, is still there
        // for the next removal.
        remove(RowMatch::where({{"CODE", Value()}}));
        // Both sides of the OR match F, but the row is counted once.
        remove(RowMatch::where({{"ID", Value("F")}}) || RowMatch::where({{"ID", Value("F")}}));
        return removed;
    };
    // 0 + 1 + 1 + 2 + 0 + 1 = 5 rows removed, the four rows first inserted plus F.
    const std::vector<int> expected{0, 1, 1, 2, 0, 1};

    // The copy is built from the context, and the context is pointed at it before the writes.
    auto model = std::make_shared<transfer::ModelledTables>(context);
    context.terminal_tables = model;
    EXPECT_EQ(removals(*model), expected);
    std::vector<transfer::TableDifferences> differences = model->differences();
    ASSERT_EQ(differences.size(), 1u);
    EXPECT_EQ(differences[0].extra, 3);  // A, B and C, which the terminal holds, are gone from the copy

    // Clearing the copy and the tally sends context.tables() to the terminal, with counts starting
    // again from zero.
    context.terminal_tables = nullptr;
    context.tally = {};
    EXPECT_EQ(removals(context.tables()), expected);
    // On the terminal the same writes leave KEYED empty, as the copy's counts said.
    EXPECT_EQ(zendrel_test::rows_of(*terminal, "SELECT ID FROM KEYED"), Rows{});
}
