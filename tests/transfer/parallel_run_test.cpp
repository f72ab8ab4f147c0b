// Terminals in flight side by side: the same outcome as one after another, each terminal's lines as one block
// in list order, and change queues that several turns consume at once stay exact.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/support/test_databases.h"
#include "transfer/run/head_office_pool.h"
#include "transfer/run/run.h"

namespace {

using zendrel_test::RecordingOutput;
using zendrel_test::Template;
using zendrel_test::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

// A terminal address that no run can reach; it makes one terminal of a run fail while the others
// go on.
constexpr const char* kUnreachable = "127.0.0.1/3099";

// Wraps zendrel_test::sorted_rows so that each check below is one call per query.
Rows sorted(transfer::Connection& connection, const std::string& sql) { return zendrel_test::sorted_rows(connection, sql); }
using zendrel_test::without_clock;

class ParallelRun : public ::testing::Test {
protected:
    // Each test has a database alias of its own on both servers, so that tests running at once never meet.
    const std::string kName = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // Picks the alias from the test's name: the queue test gets QUEUE_TEST, the pool test
    // POOL_TEST, and the log-and-rows test, which has neither word, PARALLEL_TEST.
    const std::string kPath = kName.find("Queue") != std::string::npos  ? "QUEUE_TEST"
                              : kName.find("Pool") != std::string::npos ? "POOL_TEST"
                                                                        : "PARALLEL_TEST";

    TestDatabase head_office_db{Template::HeadOffice};
    // Declared after head_office_db and initialised in declaration order, so the database exists
    // before the connection opens, and both are ready before SetUp writes through them.
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();

    // Runs before any data is loaded, so each test starts from template terminals on both servers
    // whatever an earlier test wrote at the same alias.
    void SetUp() override {
        fresh_terminals();
        head_office->execute("INSERT INTO PROD_ITEM (PD_ITEMID, PD_ITEMNAME) VALUES ('C1', 'class')");
        // Forty products, P1 to P40 with barcodes B1 to B40, all in class C1; the tests count
        // LOC_PDC rows against these forty.
        for (int i = 1; i <= 40; ++i)
            head_office->execute(
                "INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PROD_BARCODE, PD_ITEMID, PSALE_PRICE, SALE_PRICE) "
                "VALUES (:ID, :NAME, :BAR, 'C1', 10, 10)",
                {{"ID", "P" + std::to_string(i)}, {"NAME", "product " + std::to_string(i)},
                 {"BAR", "B" + std::to_string(i)}});
        // A single pack row for P1, so category 5 has something to send.
        head_office->execute("INSERT INTO PROD_SALE (PROD_ID, SAL_BARCODE, SAL_NAME) VALUES ('P1', 'PK1', 'pack')");
    }

    void fresh_terminals() const {
        for (int server : {1, 2}) {
            std::filesystem::path base = zendrel_test::server_base();
            // Copies the template over srvN/<alias>.fdb; for PARALLEL_TEST, server 1 gets
            // srv1/PARALLEL_TEST.fdb, which the alias built in terminal() then opens.
            std::filesystem::copy_file(base / "templates" / "terminal.fdb",
                                       base / ("srv" + std::to_string(server)) / (kPath + ".fdb"),
                                       std::filesystem::copy_options::overwrite_existing);
        }
    }

    std::unique_ptr<transfer::Connection> terminal(int server) const {
        transfer::ConnectionSettings settings = zendrel_test::test_run_settings().terminal;
        // The database string is the server address, a colon and the alias, naming the same file
        // fresh_terminals copied.
        settings.database = zendrel_test::server_address(server) + ":" + kPath;
        return std::make_unique<transfer::Connection>(settings);
    }

    RecordingOutput run(int parallel, transfer::TransferMode mode, std::vector<transfer::TerminalEntry> terminals,
                         transfer::HeadOfficePool* pool = nullptr) {
        RecordingOutput output;
        output.terminals = std::move(terminals);
        for (int i = 0; i < output.terminal_count(); ++i) output.checked_terminals.insert(i);
        // Only categories 0 and 5 run, which means the products and the pack row written in SetUp.
        output.checked_categories = {0, 5};
        output.mode = mode;
        output.path = kPath;
        transfer::RunSettings settings = zendrel_test::test_run_settings();
        settings.parallel_terminals = parallel;
        transfer::Transfer transfer(*head_office, settings, output);
        // A pool is shared only when one is given; otherwise the transfer works from the
        // head_office connection alone.
        if (pool) transfer.share_head_office(*pool);
        transfer.run();
        // The record keeps one entry per listed terminal, the unreachable one included.
        EXPECT_EQ(transfer.record().terminals.size(), output.terminals.size());
        return output;
    }
};

TEST_F(ParallelRun, GivesTheSameLogAndRowsAsOneAfterAnotherWithEachTerminalAsOneBlock) {
    const std::vector<transfer::TerminalEntry> terminals = {{zendrel_test::server_address(1), "0001", "S01,[A]"},
                                                            {kUnreachable, "0002", "S01,[X]"},
                                                            {zendrel_test::server_address(2), "0003", "S01,[B]"}};
    // Runs one terminal at a time first; its terminal 1 rows are the reference for the parallel
    // run, which starts again from fresh files.
    RecordingOutput in_order = run(1, transfer::TransferMode::Full, terminals);
    Rows first = sorted(*terminal(1), "SELECT PDC_NO, PDC_NAME, STD_PRICE FROM LOC_PDC");
    fresh_terminals();
    RecordingOutput side_by_side = run(3, transfer::TransferMode::Full, terminals);

    EXPECT_EQ(without_clock(side_by_side.lines), without_clock(in_order.lines));
    // The first eight characters are the clock, so the remainder shows START still comes first
    // with three terminals in flight.
    EXPECT_EQ(side_by_side.lines.front().substr(8), "..START");
    EXPECT_EQ(side_by_side.completions, (std::vector<std::string>{"資料傳送完成...!"}));
    ASSERT_EQ(first.size(), 40u);
    EXPECT_EQ(sorted(*terminal(1), "SELECT PDC_NO, PDC_NAME, STD_PRICE FROM LOC_PDC"), first);
    // The third entry's terminal still gets every row, although the unreachable terminal comes
    // before it in the list.
    EXPECT_EQ(sorted(*terminal(2), "SELECT PDC_NO, PDC_NAME, STD_PRICE FROM LOC_PDC"), first);
    // The unreachable terminal's reason is there, in its place.
    ASSERT_FALSE(side_by_side.details.empty());
    // rfind from position 0 is a prefix test: the first detail line starts with the unreachable
    // address.
    EXPECT_EQ(side_by_side.details[0].rfind(std::string(kUnreachable) + ": ", 0), 0u) << side_by_side.details[0];
}

TEST_F(ParallelRun, TurnsThatConsumeOneQueueTableAtOnceTakeExactlyTheirOwnEntries) {
    auto enqueue = [&](const std::string& machine, const std::string& product, const std::string& state) {
        head_office->execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES (:M, :P, :S)",
                             {{"M", machine}, {"P", product}, {"S", state}});
    };
    // Machine 0001 queues P1 to P30, 0003 queues P11 to P40, and 0009 queues P1 to P30 as well;
    // the two runs share both the table and some product numbers.
    for (int i = 1; i <= 30; ++i) {
        enqueue("0001", "P" + std::to_string(i), "CHANGE");
        enqueue("0003", "P" + std::to_string(i + 10), "CHANGE");
        enqueue("0009", "P" + std::to_string(i), "CHANGE");  // a terminal not in this run
    }
    enqueue("0001", "P40", "DELETE");
    enqueue("0003", "P39", "DELETE");
    RecordingOutput output = run(2, transfer::TransferMode::Changes,
                                   {{zendrel_test::server_address(1), "0001", "S01,[A]"},
                                    {zendrel_test::server_address(2), "0003", "S01,[B]"}});
    for (const std::string& line : output.lines)
        EXPECT_EQ(line.find("Error"), std::string::npos) << line << testing::PrintToString(output.details);
    EXPECT_EQ(sorted(*head_office, "SELECT DISTINCT MCH_NO FROM PRODUCT_TEMP"), (Rows{{"0009"}}));
    // What is left is exactly 0009's thirty entries, so neither turn took another machine's rows
    // or left one of its own.
    EXPECT_EQ(sorted(*head_office, "SELECT COUNT(*) FROM PRODUCT_TEMP"), (Rows{{"30"}}));
    EXPECT_EQ(sorted(*terminal(1), "SELECT COUNT(*), MIN(PDC_NO) FROM LOC_PDC"), (Rows{{"30", "P1"}}));
    // Terminal 2 got P11 to P40 except P39, which its queue deletes; P11 and P40 being there shows
    // both ends of its range arrived.
    EXPECT_EQ(sorted(*terminal(2), "SELECT COUNT(*) FROM LOC_PDC WHERE PDC_NO IN ('P11', 'P40')"), (Rows{{"2"}}));
}

// Continuous mode runs one turn after another: the workers' head-office connections are kept for the next run,
// so the runs after the first open none, and a kept one that no longer answers is replaced, never handed out.
TEST_F(ParallelRun, RunsThatShareAHeadOfficePoolOpenAtMostOneConnectionPerWorkerInAll) {
    const std::vector<transfer::TerminalEntry> terminals = {{zendrel_test::server_address(1), "0001", "S01,[A]"},
                                                            {zendrel_test::server_address(2), "0003", "S01,[B]"}};
    transfer::HeadOfficePool pool(head_office->settings());
    // Three rounds of two parallel workers each; without the pool, every round would open its own
    // connections.
    for (int round = 0; round < 3; ++round) {
        RecordingOutput output = run(2, transfer::TransferMode::Full, terminals, &pool);
        for (const std::string& line : output.lines)
            EXPECT_EQ(line.find("Error"), std::string::npos) << line << testing::PrintToString(output.details);
    }
    // The pool opens at most two connections over all three rounds.
    EXPECT_LE(pool.opened(), 2);
    EXPECT_EQ(sorted(*terminal(2), "SELECT COUNT(*) FROM LOC_PDC"), (Rows{{"40"}}));

    {
        transfer::HeadOfficePool::Lease lost = pool.take();
        // Breaks the link of a leased connection, so the pool gets back a connection that no
        // longer answers.
        lost->abort_link();
    }  // the lease ends: the dead connection goes back to the pool
    transfer::HeadOfficePool::Lease taken = pool.take();
    EXPECT_TRUE(taken->ping());
    // Both ping and query have to succeed, so the lease handed out is live and reaches the same
    // head-office data.
    EXPECT_EQ(taken->query("SELECT COUNT(*) FROM PRODUCT").text(0), "40");
}

}  // namespace
