// Continuous mode as a service runs it: queued changes arrive without a restart, only the queued categories go,
// a dead terminal backs off without holding up the others, the run lock is shared with other runs turn by turn,
// and a stop loses nothing.
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app/core/run_lock.h"
#include "tests/support/cli_process.h"
#include "tests/support/settings_folder.h"
#include "tests/support/test_databases.h"

namespace {

using namespace std::chrono_literals;
using transfer::Value;
using zendrel_test::Cli;
using zendrel_test::Template;
using zendrel_test::TestDatabase;
using Stream = Cli::Stream;

constexpr const char* kLive = "127.0.0.1/3051";
constexpr const char* kDead = "127.0.0.1/3099";  // nothing listens there
// Generous: a turn on a loaded machine takes seconds, a period here is one.
constexpr auto kPatience = 60s;

class Watching : public ::testing::Test {
protected:
    explicit Watching(int head_office_server = 1, int terminal_server = 1)
        : head_office_db(Template::HeadOffice, head_office_server),
          terminal_db(Template::Terminal, terminal_server),
          terminal_server_(terminal_server) {}

    TestDatabase head_office_db;
    TestDatabase terminal_db;
    int terminal_server_;
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    zendrel_test::SettingsFolder folder{"zendrel-watch-", head_office_db, terminal_db.path()};

    void SetUp() override {
        head_office->execute(
            "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S01', :IP, '0001', 'dead')",
            {{"IP", Value(kDead)}});
        head_office->execute(
            "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S02', :IP, '0002', 'live')",
            {{"IP", Value(zendrel_test::server_address(terminal_server_))}});
        // The retries of a dead terminal: 1, 2, 4 s, then 4 s on.
        folder.write("zendrel.ini", "[default]\r\nPOS_LOC=" + terminal_db.path() +
                                        "\r\n[options]\r\nConnectTimeout=3\r\nWatchRetryCapSeconds=4\r\n");
    }

    std::vector<std::string> watch(std::vector<std::string> more) const {
        more.insert(more.begin(), {"--config-dir=" + folder.dir.string(), "--watch=1"});
        return more;
    }

    /// Sets the product's name at the head office and queues it for `machine`.
    void queue_product(const std::string& id, const std::string& name, const std::string& machine) {
        if (count("SELECT COUNT(*) FROM PRODUCT WHERE PROD_ID = '" + id + "'") == 0)
            head_office->execute("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, SALE_PRICE) VALUES (:ID, :NAME, 10)",
                                 {{"ID", id}, {"NAME", name}});
        else
            head_office->execute("UPDATE PRODUCT SET PROD_NAME = :NAME WHERE PROD_ID = :ID", {{"ID", id}, {"NAME", name}});
        head_office->execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES (:MCH, :ID, 'CHANGE')",
                             {{"MCH", machine}, {"ID", id}});
    }
    int count(const std::string& sql) { return std::stoi(head_office->query(sql).text(0)); }
    std::string terminal_name(const std::string& id) {
        auto terminal = terminal_db.connect();
        transfer::ResultSet rows =
            terminal->query("SELECT PDC_NAME FROM LOC_PDC WHERE PDC_NO = :ID", {{"ID", Value(id)}});
        return rows.eof() ? "<none>" : rows.text(0);
    }
};

TEST_F(Watching, AQueuedChangeArrivesWithoutARestartAndTheIdleWatchHoldsNoLock) {
    Cli cli(watch({"--terminals=0002"}));
    ASSERT_TRUE(cli.wait_for(Stream::Err, "watching the change queues every 1 s", kPatience)) << cli.err;
    // Empty queues: periods pass without a turn, and the lock stays free for scheduled runs and the window.
    cli.drain(2500);
    EXPECT_EQ(cli.out, "");
    EXPECT_NO_THROW(core::RunLock(folder.dir, "between turns"));

    queue_product("P1", "first", "0002");
    ASSERT_TRUE(cli.wait_for(Stream::Out, std::string(kLive) + " 傳送完成...!", kPatience)) << cli.out << cli.err;
    EXPECT_EQ(terminal_name("P1"), "first");
    EXPECT_EQ(count("SELECT COUNT(*) FROM PRODUCT_TEMP"), 0);

    queue_product("P1", "second", "0002");
    ASSERT_TRUE(cli.wait_for(Stream::Out, std::string(kLive) + " 傳送完成...!", kPatience, 2)) << cli.out << cli.err;
    EXPECT_EQ(terminal_name("P1"), "second");
    EXPECT_EQ(Cli::occurrences(cli.out, "..START"), 2) << cli.out;

    cli.signal(SIGTERM);
    EXPECT_EQ(cli.finish(), 143) << cli.err;
}

TEST_F(Watching, ATerminalAddedToTheMachineTableWhileItRunsIsServedWithoutARestart) {
    Cli cli(watch({"--terminals=all"}));
    ASSERT_TRUE(cli.wait_for(Stream::Err, "watching the change queues", kPatience)) << cli.err;
    // The same terminal database under another name of its server stands for a new till.
    head_office->execute(
        "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES ('S03', 'localhost/3051', '0003', 'new')");
    queue_product("P3", "three", "0003");
    queue_product("P9", "nine", "0009");  // no such terminal: looked up, then left alone
    ASSERT_TRUE(cli.wait_for(Stream::Out, "localhost/3051 傳送完成...!", kPatience)) << cli.out << cli.err;
    EXPECT_EQ(terminal_name("P3"), "three");
    EXPECT_EQ(Cli::occurrences(cli.err, "localhost/3051 [0003]: new in MCH_ITEM, served from now on"), 1) << cli.err;
    cli.drain(2500);
    EXPECT_EQ(Cli::occurrences(cli.err, "new in MCH_ITEM"), 1) << cli.err;
    EXPECT_EQ(count("SELECT COUNT(*) FROM PRODUCT_TEMP WHERE MCH_NO = '0009'"), 1);
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.finish(), 143) << cli.err;
}

TEST_F(Watching, FollowsItsLogFileWhenLogrotateRenamesIt) {
    std::filesystem::path log = folder.dir / "watch.log";
    Cli cli(watch({"--terminals=0002", "--log=" + log.string()}));
    ASSERT_TRUE(cli.wait_for(Stream::Err, "watching the change queues", kPatience)) << cli.err;
    std::filesystem::rename(log, folder.dir / "watch.log.1");
    queue_product("P1", "first", "0002");
    ASSERT_TRUE(cli.wait_for(Stream::Out, std::string(kLive) + " 傳送完成...!", kPatience)) << cli.out << cli.err;
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.finish(), 143);
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find(std::string(kLive) + " 傳送完成...!"), std::string::npos) << text;
}

// The head office on a server of its own, which the test stops and starts again; taken before the fixture
// connects to it, since other tests stop that server too.
struct HeadOfficeServer {
    zendrel_test::StoppableServer server{3};
};

class WatchingALostHeadOffice : protected HeadOfficeServer, public Watching {
protected:
    WatchingALostHeadOffice() : Watching(server.number()) {}
};

TEST_F(WatchingALostHeadOffice, OpensItAgainOnceItAnswersAndSendsWhatWaited) {
    Cli cli(watch({"--terminals=0002"}));
    ASSERT_TRUE(cli.wait_for(Stream::Err, "watching the change queues", kPatience)) << cli.err;
    queue_product("P1", "first", "0002");
    ASSERT_TRUE(cli.wait_for(Stream::Out, std::string(kLive) + " 傳送完成...!", kPatience)) << cli.out << cli.err;

    head_office.reset();
    server.kill();
    ASSERT_TRUE(cli.wait_for(Stream::Err, "cannot read the change queues", kPatience)) << cli.err;
    ASSERT_TRUE(cli.wait_for(Stream::Err, "cannot reach the head-office database", kPatience)) << cli.err;
    server.start();
    ASSERT_TRUE(cli.wait_for(Stream::Err, "the head-office database answers again", kPatience)) << cli.err;

    head_office = head_office_db.connect();
    queue_product("P1", "second", "0002");
    ASSERT_TRUE(cli.wait_for(Stream::Out, std::string(kLive) + " 傳送完成...!", kPatience, 2)) << cli.out << cli.err;
    EXPECT_EQ(terminal_name("P1"), "second");
    EXPECT_EQ(count("SELECT COUNT(*) FROM PRODUCT_TEMP"), 0);
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.finish(), 143) << cli.err;
}

// The terminal on a server of its own, which the test stops and starts again.
struct TerminalServer {
    zendrel_test::StoppableServer server{3};
};

class WatchingAKeptAttachment : protected TerminalServer, public Watching {
protected:
    WatchingAKeptAttachment() : Watching(1, server.number()) {}

    std::string done_line() const { return zendrel_test::server_address(server.number()) + " 傳送完成...!"; }
    // The attachments of others (the watch's) to the terminal database, as its server lists them.
    std::vector<std::string> attachments() {
        auto terminal = terminal_db.connect();
        transfer::ResultSet rows = terminal->query(
            "SELECT MON$ATTACHMENT_ID FROM MON$ATTACHMENTS WHERE MON$SYSTEM_FLAG = 0 "
            "AND MON$ATTACHMENT_ID <> CURRENT_CONNECTION ORDER BY MON$ATTACHMENT_ID");
        std::vector<std::string> ids;
        for (; !rows.eof(); rows.next()) ids.push_back(rows.text(0));
        return ids;
    }
};

// A till's next turn starts on the attachment its last one left; one that its DBA ended or whose server
// restarted between turns is noticed before anything is sent and opened again within the same turn: the change
// arrives, and no turn fails.
TEST_F(WatchingAKeptAttachment, TheNextTurnStartsOnTheKeptAttachmentOrAFreshOneWhenItIsGone) {
    Cli cli(watch({"--terminals=0002"}));
    ASSERT_TRUE(cli.wait_for(Stream::Err, "watching the change queues", kPatience)) << cli.err;
    queue_product("P1", "first", "0002");
    ASSERT_TRUE(cli.wait_for(Stream::Out, done_line(), kPatience)) << cli.out << cli.err;
    const std::vector<std::string> kept = attachments();
    ASSERT_EQ(kept.size(), 1u);

    queue_product("P1", "second", "0002");
    ASSERT_TRUE(cli.wait_for(Stream::Out, done_line(), kPatience, 2)) << cli.out << cli.err;
    EXPECT_EQ(terminal_name("P1"), "second");
    EXPECT_EQ(attachments(), kept);

    // The till's DBA ends the attachment between turns.
    terminal_db.connect()->execute("DELETE FROM MON$ATTACHMENTS WHERE MON$ATTACHMENT_ID = " + kept[0]);
    queue_product("P1", "third", "0002");
    ASSERT_TRUE(cli.wait_for(Stream::Out, done_line(), kPatience, 3)) << cli.out << cli.err;
    EXPECT_EQ(terminal_name("P1"), "third");
    const std::vector<std::string> fresh = attachments();
    ASSERT_EQ(fresh.size(), 1u);
    EXPECT_NE(fresh, kept);

    // The till's server restarts between turns.
    server.kill();
    server.start();
    queue_product("P1", "fourth", "0002");
    ASSERT_TRUE(cli.wait_for(Stream::Out, done_line(), kPatience, 4)) << cli.out << cli.err;
    EXPECT_EQ(terminal_name("P1"), "fourth");
    EXPECT_EQ(count("SELECT COUNT(*) FROM PRODUCT_TEMP"), 0);
    EXPECT_EQ(Cli::occurrences(cli.out, "Connect Error"), 0) << cli.out;
    EXPECT_EQ(Cli::occurrences(cli.out, "..START"), 4) << cli.out;
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.finish(), 143) << cli.err;
}

// With the head office's change-queue triggers installed, a queued change starts a turn the moment it commits,
// long before the period would have found it; removing them leaves the head office as it was.
TEST_F(Watching, TheHeadOfficesChangeEventStartsATurnAtOnce) {
    Cli install({"--config-dir=" + folder.dir.string(), "--install-change-events"});
    ASSERT_EQ(install.finish(), 0) << install.err;
    EXPECT_NE(install.out.find("POST_EVENT 'ZENDREL_QUEUE_CHANGED'"), std::string::npos) << install.out;
    const std::string triggers = "SELECT COUNT(*) FROM RDB$TRIGGERS WHERE RDB$TRIGGER_NAME STARTING WITH 'ZENDREL_'";
    EXPECT_EQ(count(triggers), 5);

    Cli cli(watch({"--terminals=0002", "--watch=600"}));
    ASSERT_TRUE(cli.wait_for(Stream::Err, "following the head office's change events", kPatience)) << cli.err;
    // The first period's question has been asked; the next would come in ten minutes.
    cli.drain(1500);
    const auto queued = std::chrono::steady_clock::now();
    queue_product("P1", "heard", "0002");
    ASSERT_TRUE(cli.wait_for(Stream::Out, std::string(kLive) + " 傳送完成...!", kPatience)) << cli.out << cli.err;
    EXPECT_LT(std::chrono::steady_clock::now() - queued, 30s);
    EXPECT_EQ(terminal_name("P1"), "heard");
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.finish(), 143) << cli.err;

    Cli remove({"--config-dir=" + folder.dir.string(), "--remove-change-events"});
    ASSERT_EQ(remove.finish(), 0) << remove.err;
    EXPECT_EQ(count(triggers), 0);
}

// The change event lives on the head-office attachment: when the head office is lost, the period alone finds
// changes, and the event is followed anew once the head office answers again.
TEST_F(WatchingALostHeadOffice, FollowsTheChangeEventAgainOnceTheHeadOfficeIsBack) {
    Cli install({"--config-dir=" + folder.dir.string(), "--install-change-events"});
    ASSERT_EQ(install.finish(), 0) << install.err;
    Cli cli(watch({"--terminals=0002"}));
    ASSERT_TRUE(cli.wait_for(Stream::Err, "following the head office's change events", kPatience)) << cli.err;

    head_office.reset();
    server.kill();
    ASSERT_TRUE(cli.wait_for(Stream::Err, "cannot reach the head-office database", kPatience)) << cli.err;
    server.start();
    ASSERT_TRUE(cli.wait_for(Stream::Err, "the head-office database answers again", kPatience)) << cli.err;
    ASSERT_TRUE(cli.wait_for(Stream::Err, "following the head office's change events", kPatience, 2)) << cli.err;

    head_office = head_office_db.connect();
    queue_product("P1", "after", "0002");
    ASSERT_TRUE(cli.wait_for(Stream::Out, std::string(kLive) + " 傳送完成...!", kPatience)) << cli.out << cli.err;
    EXPECT_EQ(terminal_name("P1"), "after");
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.finish(), 143) << cli.err;
}

struct QueuedEntry {
    const char* name;
    std::string insert;          ///< queues one entry for machine 0002
    std::vector<std::string> arguments;
    const char* line;            ///< the line the turn must write, or nullptr: no turn at all
    const char* not_line;        ///< a line of a category that must not run
};

void PrintTo(const QueuedEntry& entry, std::ostream* out) { *out << entry.name; }

class QueuedCategories : public Watching, public ::testing::WithParamInterface<QueuedEntry> {};

TEST_P(QueuedCategories, OnlyTheCategoriesWhoseQueuesHoldEntriesRun) {
    const QueuedEntry& entry = GetParam();
    head_office->execute("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, SALE_PRICE) VALUES ('P1', 'one', 10)");
    head_office->execute(entry.insert);
    Cli cli(watch(entry.arguments));
    if (entry.line) {
        ASSERT_TRUE(cli.wait_for(Stream::Out, entry.line, kPatience)) << cli.out << cli.err;
        ASSERT_TRUE(cli.wait_for(Stream::Out, "傳送完成...!", kPatience)) << cli.out << cli.err;
    } else {
        ASSERT_TRUE(cli.wait_for(Stream::Err, "watching the change queues", kPatience)) << cli.err;
        cli.drain(3000);
        EXPECT_EQ(cli.out, "");
    }
    if (entry.not_line) {
        EXPECT_EQ(cli.out.find(entry.not_line), std::string::npos) << cli.out;
    }
    EXPECT_EQ(cli.out.find(kDead), std::string::npos) << cli.out;  // nothing queued for it
    cli.signal(SIGINT);
    EXPECT_EQ(cli.finish(), 130);
}

INSTANTIATE_TEST_SUITE_P(
    Queues, QueuedCategories,
    ::testing::Values(
        QueuedEntry{"Product", "INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES ('0002', 'P1', 'CHANGE')",
                    {}, "商品資料傳送中...!", "販促資料傳送中...!"},
        QueuedEntry{"Promotion",
                    "INSERT INTO PSALE_TEMP (MCH_NO, MASTERBILLID, STATE) VALUES ('0002', 'B1', 'CHANGE')", {},
                    "販促資料傳送中...!", "商品資料傳送中...!"},
        QueuedEntry{"EntryWithoutState", "INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID) VALUES ('0002', 'P1')", {},
                    nullptr, nullptr},
        QueuedEntry{"CategoryLeftOut",
                    "INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES ('0002', 'P1', 'CHANGE')",
                    {"--categories=6,7"}, nullptr, nullptr},
        QueuedEntry{"TerminalLeftOut",
                    "INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES ('0002', 'P1', 'CHANGE')",
                    {"--terminals=0001"}, nullptr, nullptr}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Watching, ADeadTerminalBacksOffWithoutDelayingTheOthers) {
    queue_product("P1", "first", "0001");
    queue_product("P1", "first", "0002");
    Cli cli(watch({}));
    ASSERT_TRUE(cli.wait_for(Stream::Out, std::string(kDead) + "  Connect Error...!", kPatience)) << cli.out << cli.err;
    ASSERT_TRUE(cli.wait_for(Stream::Out, std::string(kLive) + " 傳送完成...!", kPatience)) << cli.out << cli.err;

    // Its retries are tried on their own, with growing pauses up to the cap, while the live terminal keeps
    // receiving what is queued for it.
    queue_product("P2", "later", "0002");
    // Its lines name the till beside the address.
    ASSERT_TRUE(cli.wait_for(Stream::Err, std::string(kDead) + " [0001]: try 4 failed", kPatience)) << cli.err;
    ASSERT_TRUE(cli.wait_for(Stream::Out, std::string(kLive) + " 傳送完成...!", kPatience, 2)) << cli.out << cli.err;
    EXPECT_EQ(terminal_name("P2"), "later");
    size_t at = 0;
    for (const char* pause : {": next try in 1 s", "try 2 failed", "next try in 2 s", "try 3 failed",
                              "next try in 4 s", "try 4 failed", "next try in 4 s"}) {
        at = cli.err.find(pause, at);
        ASSERT_NE(at, std::string::npos) << pause << "\n" << cli.err;
    }
    // The dead terminal never joined the live one's turns again, and its changes stay queued for it.
    EXPECT_EQ(Cli::occurrences(cli.out, "Connect Error"), 1) << cli.out;
    EXPECT_EQ(count("SELECT COUNT(*) FROM PRODUCT_TEMP WHERE MCH_NO = '0001'"), 1);
    EXPECT_EQ(count("SELECT COUNT(*) FROM PRODUCT_TEMP WHERE MCH_NO = '0002'"), 0);
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.finish(), 143);
}

TEST_F(Watching, WhileAnotherRunHoldsTheLockTheTurnWaitsForTheNextPeriod) {
    std::optional<core::RunLock> held;
    held.emplace(folder.dir, "scheduled push");
    queue_product("P1", "first", "0002");
    Cli cli(watch({"--terminals=0002"}));
    ASSERT_TRUE(cli.wait_for(Stream::Err, "waiting for the next period", kPatience)) << cli.err;
    EXPECT_NE(cli.err.find("(scheduled push)"), std::string::npos) << cli.err;
    cli.drain(1500);
    EXPECT_EQ(cli.out, "");
    EXPECT_EQ(terminal_name("P1"), "<none>");

    held.reset();
    ASSERT_TRUE(cli.wait_for(Stream::Out, std::string(kLive) + " 傳送完成...!", kPatience)) << cli.out << cli.err;
    EXPECT_EQ(terminal_name("P1"), "first");
    cli.signal(SIGTERM);
    EXPECT_EQ(cli.finish(), 143);
}

struct Stop {
    const char* name;
    int signal;
    int status;
    bool mid_turn;
};

void PrintTo(const Stop& stop, std::ostream* out) { *out << stop.name; }

class StoppedWatch : public Watching, public ::testing::WithParamInterface<Stop> {};

TEST_P(StoppedWatch, EndsWithTheSignalsStatusAndLosesNothing) {
    const Stop& stop = GetParam();
    constexpr int kProducts = 6000;
    if (stop.mid_turn) {
        transfer::Transaction batch(*head_office);
        for (int i = 0; i < kProducts; ++i) {
            std::string id = "P" + std::to_string(100000 + i);
            head_office->execute("INSERT INTO PRODUCT (PROD_ID, PROD_NAME, SALE_PRICE) VALUES (:ID, :ID, 10)",
                                 {{"ID", id}});
            head_office->execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES ('0002', :ID, 'CHANGE')",
                                 {{"ID", id}});
        }
        batch.commit();
    }
    const std::filesystem::path report = folder.dir / "report.json";
    Cli cli(watch({"--terminals=0002", "--report=" + report.string()}));
    if (stop.mid_turn)
        ASSERT_TRUE(cli.wait_for(Stream::Out, "商品資料傳送中...!", kPatience)) << cli.out << cli.err;
    else
        ASSERT_TRUE(cli.wait_for(Stream::Err, "watching the change queues", kPatience)) << cli.err;
    cli.signal(stop.signal);
    EXPECT_EQ(cli.finish(), stop.status) << cli.err;
    if (stop.mid_turn) {
        EXPECT_NE(cli.out.find(std::string(kLive) + " 傳送中斷...!"), std::string::npos) << cli.out;
        EXPECT_EQ(cli.out.find("Connect Error"), std::string::npos) << cli.out;
        EXPECT_EQ(count("SELECT COUNT(*) FROM PRODUCT_TEMP"), kProducts);
        // The report of the turn the signal cut short says what the process says.
        std::ifstream in(report);
        nlohmann::json written = nlohmann::json::parse(in);
        EXPECT_EQ(written["exit_status"], stop.status) << written.dump();
        EXPECT_EQ(written["terminals"][0]["status"], "interrupted") << written.dump();
    } else {
        EXPECT_EQ(cli.out, "");
    }
    EXPECT_NO_THROW(core::RunLock(folder.dir, "after"));
}

INSTANTIATE_TEST_SUITE_P(Signals, StoppedWatch,
                         ::testing::Values(Stop{"SigtermMidTurn", SIGTERM, 143, true},
                                           Stop{"SigintMidTurn", SIGINT, 130, true},
                                           Stop{"SigtermIdle", SIGTERM, 143, false}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
