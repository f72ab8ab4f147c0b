// What whole runs guarantee: the merchandise categories end to end through the real step table, two runs at
// once against one terminal, and a head office that goes away in the middle of a run.
#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/test_databases.h"
#include "transfer/run/run.h"
#include "transfer/schema_upgrade.h"

namespace {

using zendrel_test::RecordingOutput;
using zendrel_test::Template;
using zendrel_test::TestDatabase;
using Rows = std::vector<std::vector<std::string>>;

Rows sorted(transfer::Connection& connection, const std::string& sql) { return zendrel_test::sorted_rows(connection, sql); }
using zendrel_test::without_clock;

// A small head office for categories 0, 5 and 10; `version` changes every name, so a second run rewrites every
// row the first one wrote.
void load_merchandise(transfer::Connection& head_office, const std::string& version) {
    head_office.execute("DELETE FROM PROD_ITEM");
    head_office.execute("DELETE FROM PRODUCT");
    head_office.execute("DELETE FROM PROD_SALE");
    head_office.execute("DELETE FROM LOC_KEY_MAP");
    head_office.execute("DELETE FROM LOC_KEY_MAP_SUB");
    for (int i = 1; i <= 3; ++i) {
        std::string n = std::to_string(i);
        head_office.execute("INSERT INTO PROD_ITEM (PD_ITEMID, PD_ITEMNAME) VALUES (:ID, :NAME)",
                            {{"ID", "C" + n}, {"NAME", "class " + n + version}});
        head_office.execute(
            "INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PROD_BARCODE, PD_ITEMID, PSALE_PRICE, SALE_PRICE) "
            "VALUES (:ID, :NAME, :BAR, 'C1', 10, 10)",
            {{"ID", "P" + n}, {"NAME", "product " + n + version}, {"BAR", "B" + n}});
        head_office.execute("INSERT INTO PROD_SALE (PROD_ID, SAL_BARCODE, SAL_NAME) VALUES (:ID, :BAR, :NAME)",
                            {{"ID", "P" + n}, {"BAR", "PK" + n}, {"NAME", "pack " + n + version}});
        head_office.execute("INSERT INTO LOC_KEY_MAP (ID_NO, PDC_NO, PDC_NAME) VALUES (:ID, :NO, :NAME)",
                            {{"ID", "K" + n}, {"NO", "P" + n}, {"NAME", "key " + n + version}});
        head_office.execute("INSERT INTO LOC_KEY_MAP_SUB (ID_NO, PDC_NO, PDC_NAME) VALUES ('K1', :NO, :NAME)",
                            {{"NO", "P" + n}, {"NAME", "sub " + n + version}});
    }
}

// Every terminal table that categories 0, 5 and 10 write, as comparable text.
struct MerchandiseTables {
    Rows classes, products, packs, keys, sub_keys;
    bool operator==(const MerchandiseTables&) const = default;
};

MerchandiseTables terminal_tables(transfer::Connection& terminal) {
    return {sorted(terminal, "SELECT TYPE_NO, TYPE_NAME FROM LOC_TYPE"),
            sorted(terminal, "SELECT PDC_NO, PDC_NAME FROM LOC_PDC"),
            sorted(terminal, "SELECT PROD_ID, SAL_BARCODE, SAL_NAME FROM PROD_SALE"),
            sorted(terminal, "SELECT ID_NO, PDC_NO, PDC_NAME FROM LOC_KEY_MAP"),
            sorted(terminal, "SELECT ID_NO, PDC_NO, PDC_NAME FROM LOC_KEY_MAP_SUB")};
}

MerchandiseTables head_office_tables(transfer::Connection& head_office) {
    return {sorted(head_office, "SELECT PD_ITEMID, PD_ITEMNAME FROM PROD_ITEM"),
            sorted(head_office, "SELECT PROD_ID, PROD_NAME FROM PRODUCT"),
            sorted(head_office, "SELECT PROD_ID, SAL_BARCODE, SAL_NAME FROM PROD_SALE"),
            sorted(head_office, "SELECT ID_NO, PDC_NO, PDC_NAME FROM LOC_KEY_MAP"),
            sorted(head_office, "SELECT ID_NO, PDC_NO, PDC_NAME FROM LOC_KEY_MAP_SUB")};
}

void check_merchandise(RecordingOutput& output, const std::string& path) {
    output.checked_terminals.clear();
    for (int i = 0; i < output.terminal_count(); ++i) output.checked_terminals.insert(i);
    output.checked_categories = {0, 5, 10};
    output.mode = transfer::TransferMode::Full;
    output.path = path;
}

TEST(RunEndToEnd, TheRealStepTableSendsEveryCheckedMerchandiseCategory) {
    TestDatabase head_office_db(Template::HeadOffice);
    TestDatabase terminal_db(Template::Terminal);
    auto head_office = head_office_db.connect();
    load_merchandise(*head_office, "");
    RecordingOutput output;
    output.terminals = {{zendrel_test::server_address(1), "0001", "S01,[x]"}};
    check_merchandise(output, terminal_db.path());

    transfer::Transfer(*head_office, zendrel_test::test_run_settings(), output).run();

    EXPECT_EQ(without_clock(output.lines),
              (std::vector<std::string>{"hh:nn:ss..START", "127.0.0.1/3051 連線正常...!",
                                        "127.0.0.1/3051 商品分類傳送中...!", "127.0.0.1/3051 商品資料傳送中...!",
                                        "127.0.0.1/3051組銷資料傳送中...!", "127.0.0.1/3051 會員類別折扣傳送中...!",
                                        "127.0.0.1/3051 傳送完成...!", "hh:nn:ss..END"}));
    auto terminal = terminal_db.connect();
    EXPECT_EQ(terminal_tables(*terminal), head_office_tables(*head_office));
    // Each category reports what it did once it returns.
    ASSERT_EQ(output.tallies.size(), 3u);
    EXPECT_EQ(output.tallies[0].first, 0);
    EXPECT_EQ(output.tallies[0].second.sent, 6);  // three classes, three products
    EXPECT_EQ(output.tallies[2].second.sent, 6);  // three keys, three sub-keys
}

TEST(RunConcurrency, TwoFullRunsStartedTogetherLeaveExactlyTheHeadOfficeRows) {
    TestDatabase head_office_db(Template::HeadOffice);
    TestDatabase terminal_db(Template::Terminal);
    auto head_office = head_office_db.connect();
    load_merchandise(*head_office, "");
    RecordingOutput first_output;
    first_output.terminals = {{zendrel_test::server_address(1), "0001", "S01,[x]"}};
    check_merchandise(first_output, terminal_db.path());
    transfer::Transfer(*head_office, zendrel_test::test_run_settings(), first_output).run();

    load_merchandise(*head_office, " v2");
    RecordingOutput outputs[2];
    std::thread runs[2];
    for (int i = 0; i < 2; ++i) {
        outputs[i].terminals = first_output.terminals;
        check_merchandise(outputs[i], terminal_db.path());
        runs[i] = std::thread([&, i] {
            auto own_head_office = head_office_db.connect();
            transfer::Transfer(*own_head_office, zendrel_test::test_run_settings(), outputs[i]).run();
        });
    }
    for (std::thread& run : runs) run.join();

    auto terminal = terminal_db.connect();
    EXPECT_EQ(terminal_tables(*terminal), head_office_tables(*head_office))
        << testing::PrintToString(outputs[0].lines) << testing::PrintToString(outputs[1].lines)
        << testing::PrintToString(outputs[1].details);
}

// The head office on a server of its own, stopped in the middle of a run.
class HeadOfficeLoss : public ::testing::Test {
protected:
    static constexpr int kHeadOfficeServer = 4;
    // These tests stop the head office's server and share the terminals' RUN_TEST files: they take turns.
    zendrel_test::StoppableServer head_office_server{kHeadOfficeServer};

    // A fresh, upgraded terminal at the shared path RUN_TEST of test server k.
    static void fresh_terminal(int server) {
        std::filesystem::path base = zendrel_test::server_base();
        std::filesystem::copy_file(base / "templates" / "terminal.fdb",
                                   base / ("srv" + std::to_string(server)) / "RUN_TEST.fdb",
                                   std::filesystem::copy_options::overwrite_existing);
    }

    static std::unique_ptr<transfer::Connection> connect_terminal(int server) {
        transfer::ConnectionSettings settings = zendrel_test::test_run_settings().terminal;
        settings.database = zendrel_test::server_address(server) + ":RUN_TEST";
        return std::make_unique<transfer::Connection>(settings);
    }
};

// Stopped the moment terminal A starts its products.
TEST_F(HeadOfficeLoss, EndsTheRunAndLeavesEveryTerminalAsItWasOrComplete) {
    fresh_terminal(1);
    fresh_terminal(2);
    TestDatabase head_office_db(Template::HeadOffice, kHeadOfficeServer);
    auto head_office = head_office_db.connect();
    load_merchandise(*head_office, "");
    const std::vector<transfer::TerminalEntry> terminals = {
        {zendrel_test::server_address(1), "0001", "S01,[A]"}, {zendrel_test::server_address(2), "0002", "S01,[B]"}};
    RecordingOutput seeding;
    seeding.terminals = terminals;
    check_merchandise(seeding, "RUN_TEST");
    transfer::Transfer(*head_office, zendrel_test::test_run_settings(), seeding).run();
    const MerchandiseTables before = head_office_tables(*head_office);
    ASSERT_EQ(terminal_tables(*connect_terminal(1)), before) << testing::PrintToString(seeding.details);
    ASSERT_EQ(terminal_tables(*connect_terminal(2)), before);

    load_merchandise(*head_office, " v2");
    const MerchandiseTables after = head_office_tables(*head_office);
    struct StoppingOutput : RecordingOutput {
        zendrel_test::StoppableServer* server = nullptr;
        void log(const std::string& line) override {
            RecordingOutput::log(line);
            if (line == "127.0.0.1/3051 商品資料傳送中...!") server->kill();
        }
    } output;
    output.server = &head_office_server;
    output.terminals = terminals;
    check_merchandise(output, "RUN_TEST");
    transfer::Transfer transfer(*head_office, zendrel_test::test_run_settings(), output);
    transfer.run();

    EXPECT_TRUE(transfer.head_office_lost());
    EXPECT_EQ(without_clock(output.lines),
              (std::vector<std::string>{"hh:nn:ss..START", "127.0.0.1/3051 連線正常...!",
                                        "127.0.0.1/3051 商品分類傳送中...!", "127.0.0.1/3051 商品資料傳送中...!",
                                        "127.0.0.1/3051  Connect Error...!"}));
    ASSERT_FALSE(output.details.empty());
    EXPECT_NE(output.details.back().find("head-office database connection was lost"), std::string::npos)
        << output.details.back();
    // Terminal A: its classes were replaced whole before the loss, everything after stayed as it was.
    MerchandiseTables a = terminal_tables(*connect_terminal(1));
    EXPECT_EQ(a.classes, after.classes);
    EXPECT_EQ(a.products, before.products);
    EXPECT_EQ(a.packs, before.packs);
    EXPECT_EQ(a.keys, before.keys);
    EXPECT_EQ(a.sub_keys, before.sub_keys);
    // Terminal B was never touched.
    EXPECT_EQ(terminal_tables(*connect_terminal(2)), before);
}

// The head office killed while the common parameters are being fetched from it. When the same statement fetched
// many rows just before, the client reports the link broken in the middle of the fetch as a "request
// synchronization error" rather than as a network error. The run still ends there, and the next terminal is never
// touched.
TEST_F(HeadOfficeLoss, KilledDuringAFetchEndsTheRunWhateverErrorTheClientReports) {
    fresh_terminal(1);
    fresh_terminal(2);
    TestDatabase head_office_db(Template::HeadOffice, kHeadOfficeServer);
    auto head_office = head_office_db.connect();
    // Enough rows that the fetch is still under way when the server dies.
    head_office->execute(
        "INSERT INTO STR_PUBL (ID_NO, STR_NAME, STR_VALUE) SELECT ROW_NUMBER() OVER (), "
        "'a name long enough to fill the fetch', 'and a value long enough to fill it further' "
        "FROM RDB$TYPES A CROSS JOIN RDB$TYPES B");
    // The category's own query, fetched whole once on this connection, as an earlier turn would have.
    ASSERT_GT(head_office->query("SELECT * FROM STR_PUBL ORDER BY ID_NO").record_count(), 10000);
    struct StoppingOutput : RecordingOutput {
        zendrel_test::StoppableServer* server = nullptr;
        std::thread killer;
        void log(const std::string& line) override {
            RecordingOutput::log(line);
            if (line == "127.0.0.1/3051 公用參數傳送中..")
                killer = std::thread([this] {
                    ::usleep(20000);
                    server->kill();
                });
        }
    } output;
    output.server = &head_office_server;
    output.terminals = {{zendrel_test::server_address(1), "0001", "S01,[A]"},
                         {zendrel_test::server_address(2), "0002", "S01,[B]"}};
    output.checked_terminals = {0, 1};
    output.checked_categories = {3};
    output.path = "RUN_TEST";
    output.code = zendrel_test::test_run_settings().access_code;
    transfer::Transfer transfer(*head_office, zendrel_test::test_run_settings(), output);
    transfer.run();
    if (output.killer.joinable()) output.killer.join();

    EXPECT_TRUE(transfer.head_office_lost()) << testing::PrintToString(output.details);
    EXPECT_EQ(without_clock(output.lines),
              (std::vector<std::string>{"hh:nn:ss..START", "127.0.0.1/3051 連線正常...!",
                                        "127.0.0.1/3051 公用參數傳送中..", "127.0.0.1/3051  Connect Error...!"}))
        << testing::PrintToString(output.details);
    ASSERT_FALSE(output.details.empty());
    EXPECT_NE(output.details.back().find("head-office database connection was lost"), std::string::npos)
        << output.details.back();
    EXPECT_TRUE(zendrel_test::sorted_rows(*connect_terminal(2), "SELECT ID_NO FROM LOC_PUBL").empty());
}

}  // namespace
