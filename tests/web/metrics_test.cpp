// /metrics as text, in-process: the gauges from the statuses handed in, the counters from the run history.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "app/core/history_writer.h"
#include "app/web/metrics.h"

namespace {

namespace fs = std::filesystem;

// Each test gets a state folder of its own under the system temp folder, named after the running
// test, so history that one test writes never shows up in another test's counters.
class MetricsText : public ::testing::Test {
protected:
    fs::path state_dir = fs::temp_directory_path() /
                         ("zendrel-metrics-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()));

    // Removing before creating clears whatever an interrupted earlier run left behind, so the
    // counters start from an empty history.
    void SetUp() override {
        fs::remove_all(state_dir);
        fs::create_directories(state_dir);
    }
    void TearDown() override { fs::remove_all(state_dir); }

    // A zero count leaves PRODUCT_TEMP out of the waiting map entirely, and a terminal counts as
    // failing only through a present last_failure, for which an empty HistoryTurn is enough.
    static core::TerminalStatus status(const std::string& machine_number, int products_waiting, bool failing) {
        core::TerminalStatus status;
        status.machine_number = transfer::MachineNumber(machine_number, transfer::TextCodec("CP950"));
        status.address = "127.0.0.1/3051";
        if (products_waiting) status.backlog.waiting["PRODUCT_TEMP"] = products_waiting;
        if (failing) status.history.last_failure = core::HistoryTurn{};
        return status;
    }

    // One transfer in which the first terminal sent 12 products and the second failed.
    void one_run_in_the_history() {
        // The run's exit status 1 and its failed second terminal are what the counters test below
        // expects to see as the outcome terminal_failed.
        core::HistoryEntry entry;
        entry.facts.program = "zendrel-cli";
        entry.facts.exit_status = 1;
        entry.record.started_at = std::chrono::system_clock::now() - std::chrono::seconds(3);
        entry.record.ended_at = std::chrono::system_clock::now();
        transfer::TerminalRecord done;
        done.index = 0;
        done.machine_number = "0001";
        done.status = transfer::TerminalRecord::Status::Finished;
        done.seconds = 1.5;
        // One category, number 0; the counters test reads its first count, 12, as rows sent and
        // its second, 1, as rows refused.
        done.categories = {{0, {12, 1, 0, 0, 0}, ""}};
        transfer::TerminalRecord failed;
        failed.index = 1;
        failed.machine_number = "0002";
        failed.status = transfer::TerminalRecord::Status::Failed;
        failed.seconds = 0.2;
        failed.reason = "refused";
        entry.record.terminals = {done, failed};
        core::write_to_history(state_dir, 30, entry);
    }
};

// The newlines on both sides make a match a whole line, so "count 2" cannot match inside "count
// 20"; a line at the very start of the text, with no newline before it, is never found.
bool holds(const std::string& text, const std::string& line) {
    return text.find("\n" + line + "\n") != std::string::npos;
}

TEST_F(MetricsText, GaugesTellEachTerminalsStateAndEveryQueueByName) {
    web::Metrics metrics(state_dir);
    // The third argument is 7 head-office reads, head office up, and a last watch round at
    // 1766000000 seconds, as the assertions below read them back.
    std::string text = metrics.text({status("0001", 3, false), status("0002", 0, true)}, {}, {7, true, 1766000000});
    EXPECT_TRUE(holds(text, R"(zendrel_terminal_failing{machine_number="0001"} 0)")) << text;
    EXPECT_TRUE(holds(text, R"(zendrel_terminal_failing{machine_number="0002"} 1)")) << text;
    EXPECT_TRUE(holds(text, R"(zendrel_terminal_queue_entries{machine_number="0001",queue="PRODUCT_TEMP"} 3)"))
        << text;
    // Only PRODUCT_TEMP was put in the waiting map, yet GSALE_TEMP must be listed too, with 0:
    // queues appear by name whether or not a count was handed in.
    EXPECT_TRUE(holds(text, R"(zendrel_terminal_queue_entries{machine_number="0001",queue="GSALE_TEMP"} 0)"))
        << text;
    EXPECT_TRUE(holds(text, "zendrel_console_head_office_reads_total 7")) << text;
    // No history was written in this test, so the turn histogram is still empty.
    EXPECT_TRUE(holds(text, "zendrel_turn_duration_seconds_count 0")) << text;
    EXPECT_TRUE(holds(text, "zendrel_head_office_up 1")) << text;
    EXPECT_TRUE(holds(text, "zendrel_watch_last_round_timestamp_seconds 1766000000")) << text;
    // Only the start of the label is checked, since the version value is not fixed here.
    EXPECT_NE(text.find("zendrel_build_info{version=\""), std::string::npos) << text;
}

// While the head office cannot be read the last queue counts known are not served as if current.
TEST_F(MetricsText, QueueCountsAreLeftOutWhileTheHeadOfficeCannotBeRead) {
    web::Metrics metrics(state_dir);
    // The head office is down and no round time is given, so the queue counts and the last-round
    // line must both be absent.
    std::string text = metrics.text({status("0001", 3, false)}, {}, {1, false, std::nullopt});
    EXPECT_TRUE(holds(text, "zendrel_head_office_up 0")) << text;
    EXPECT_EQ(text.find("zendrel_terminal_queue_entries{"), std::string::npos) << text;
    EXPECT_EQ(text.find("zendrel_watch_last_round_timestamp_seconds "), std::string::npos) << text;
}

// Several hosts sharing the fleet: each live host's tills, and this host's lease and etcd requests.
TEST_F(MetricsText, ClusterGaugesTellEachHostsTillsAndThisHostsLease) {
    web::Metrics metrics(state_dir);
    // North owns tills 0001 and 0003 and south has none; the facts read back as this host north,
    // lease held, 2 hosts live and 41 etcd requests.
    web::Metrics::ClusterPart cluster{{{"north", {"0001", "0003"}}, {"south", {}}},
                                      cluster::ClusterFacts{"north", true, 2, 41, 1766000000}};
    std::string text = metrics.text({status("0001", 0, false)}, {}, {1, true, std::nullopt}, &cluster);
    EXPECT_TRUE(holds(text, "zendrel_cluster_hosts_live 2")) << text;
    EXPECT_TRUE(holds(text, R"(zendrel_cluster_host_tills{host="north"} 2)")) << text;
    EXPECT_TRUE(holds(text, R"(zendrel_cluster_host_tills{host="south"} 0)")) << text;
    EXPECT_TRUE(holds(text, R"(zendrel_cluster_lease_sure{host="north"} 1)")) << text;
    EXPECT_TRUE(holds(text, R"(zendrel_cluster_etcd_requests_total{host="north"} 41)")) << text;
    // Alone, none of them.
    std::string alone = metrics.text({status("0001", 0, false)}, {}, {1, true, std::nullopt});
    EXPECT_EQ(alone.find("zendrel_cluster_"), std::string::npos) << alone;
}

// Counters grow by what the history adds; each run and turn is counted once, however often it is scraped.
TEST_F(MetricsText, CountersCountEachRunAndTurnOfTheHistoryOnce) {
    // The history is written before the Metrics object exists, so the first scrape already has to
    // pick it up.
    one_run_in_the_history();
    web::Metrics metrics(state_dir);
    // Two scrapes on one object must give the same totals, so reading the history again never adds
    // a run twice.
    for (int scrape = 0; scrape < 2; ++scrape) {
        std::string text = metrics.text({}, {}, {});
        EXPECT_TRUE(holds(text, R"(zendrel_runs_total{purpose="transfer",outcome="terminal_failed"} 1)")) << text;
        EXPECT_TRUE(holds(text, R"(zendrel_rows_total{category="0",outcome="sent"} 12)")) << text;
        EXPECT_TRUE(holds(text, R"(zendrel_rows_total{category="0",outcome="refused"} 1)")) << text;
        // The two terminal records, 1.5 s and 0.2 s, make the 2 turns, and both fall within the
        // bucket up to 2 seconds.
        EXPECT_TRUE(holds(text, "zendrel_turn_duration_seconds_count 2")) << text;
        EXPECT_TRUE(holds(text, R"(zendrel_turn_duration_seconds_bucket{le="2"} 2)")) << text;
    }
    // A second, equal run is appended to the same history: sent grows from 12 to 24, so the next
    // scrape adds only the new entry.
    one_run_in_the_history();
    EXPECT_TRUE(holds(metrics.text({}, {}, {}), R"(zendrel_rows_total{category="0",outcome="sent"} 24)"));
}

// A machine number is outside input: a quote, a backslash or a line end in it cannot end its label or its line.
TEST_F(MetricsText, LabelValuesAreEscaped) {
    // A quote becomes backslash-quote, a backslash becomes two backslashes and a line end becomes
    // backslash-n, so the value stays inside its label and its line.
    EXPECT_EQ(web::label_value("a\"b\\c\nd"), "a\\\"b\\\\c\\nd");
    web::Metrics metrics(state_dir);
    // Marked failing so that the escaped machine number shows up on the failing gauge.
    std::string text = metrics.text({status("0\"1", 0, true)}, {}, {});
    EXPECT_TRUE(holds(text, R"(zendrel_terminal_failing{machine_number="0\"1"} 1)")) << text;
}

}  // namespace
