// The fleet console at the size of a large chain: a run history of TERMINALS terminals x DAYS days of turns (one
// transfer run a day, some terminals failing, one verification), MCH_ITEM with every terminal and entries in the
// change queues. It starts the real zendrel-cli --serve and times /api/status and /api/fleet (the fleet page's
// data), then headless Chromium drawing the fleet page (bench/console_render.py), and reads the console's memory.
//
//   scripts/fbserver start 1 && scripts/fbtemplates        # in a network namespace of its own
//   console_bench [TERMINALS] [DAYS] [REQUESTS]             # default 1000 90 20
//
// Targets: /api/status and /api/fleet within 100 ms, the fleet page of 1,000 terminals drawn within 1 s, the
// console's own memory (peak resident) under 50 MB.
#include <httplib.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app/core/run_history.h"
#include "bench/console_process.h"
#include "app/core/run_reports.h"
#include "tests/support/test_databases.h"
#include "transfer/run/run_report.h"

namespace {

using Clock = std::chrono::steady_clock;
// make_console_folder creates the console account from these with the "viewer" role. Both the
// login and the render script use them.
constexpr const char* kAccount = "bench";
constexpr const char* kPassword = "bench-password-1";

// Four digits zero-padded, so 7 gives "0007"; from 10,000 on, the number simply grows longer.
std::string machine_number(int k) {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", k);
    return text;
}

// One transfer run a day over every terminal; every 37th terminal fails on the last days.
void write_history(const std::filesystem::path& dir, int terminals, int days) {
    auto now = std::chrono::system_clock::now();
    // Runs from the oldest day to today, so runs are appended in time order. Day 0 ends five
    // minutes ago, and each run lasts 20 minutes.
    for (int day = days - 1; day >= 0; --day) {
        transfer::RunRecord record;
        record.ended_at = now - std::chrono::hours(24) * day - std::chrono::minutes(5);
        record.started_at = record.ended_at - std::chrono::minutes(20);
        record.mode = day % 7 == 0 ? transfer::TransferMode::Full : transfer::TransferMode::Changes;
        record.purpose = day == 1 ? transfer::RunPurpose::Verify : transfer::RunPurpose::Transfer;
        for (int k = 1; k <= terminals; ++k) {
            transfer::TerminalRecord terminal;
            terminal.index = k - 1;
            terminal.machine_number = machine_number(k);
            terminal.address = "10.1." + std::to_string(k / 250) + "." + std::to_string(k % 250) + "/3050";
            terminal.seconds = 2.0 + (k % 13);
            // Only the three most recent days fail, and their runs have exit status 1, as set
            // below.
            if (k % 37 == 0 && day < 3) {
                terminal.status = transfer::TerminalRecord::Status::Failed;
                terminal.reason = "Unable to complete network request to host \"10.1.0.1\"; Failed to establish a connection.";
            } else {
                terminal.status = transfer::TerminalRecord::Status::Finished;
                for (int category : {0, 6, 7}) terminal.categories.push_back({category, {10 + k % 50, 0, 1, 0, 3}, {}});
                if (record.purpose == transfer::RunPurpose::Verify) {
                    transfer::TableDifferences products;
                    products.table = "LOC_PDC";
                    products.rows_compared = 400;
                    // Between 0 and 4 missing LOC_PDC rows per terminal, only in the day-1
                    // verification run.
                    products.missing = k % 5;
                    products.extras_possible = true;
                    terminal.differences.push_back(products);
                }
            }
            record.terminals.push_back(std::move(terminal));
        }
        transfer::RunFacts facts;
        facts.program = "zendrel-cli";
        facts.version = "bench";
        facts.categories = {0, 6, 7};
        facts.exit_status = day < 3 ? 1 : 0;
        // The verification run goes to append_run only, while transfer runs go to both; both
        // receive the same 90.
        if (record.purpose == transfer::RunPurpose::Transfer) core::append_to_history(dir, record, 90);
        core::append_run(dir, facts, record, {}, 90);
    }
}

struct Timing {
    double median = 0;
    double worst = 0;
};

// Sorts the times and returns the element at index size/2 as the median, so 20 requests give the
// 11th fastest, and the last as the worst. Any answer other than 200 stops the bench.
Timing time_requests(httplib::Client& client, const std::string& path, const std::string& cookie, int requests) {
    std::vector<double> times;
    for (int i = 0; i < requests; ++i) {
        auto start = Clock::now();
        auto result = client.Get(path.c_str(), {{"Cookie", cookie}});
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!result || result->status != 200) throw std::runtime_error(path + " did not answer 200");
        // Half the requests a little apart, so that some take the head-office read and some its cached answer.
        if (i % 2) std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times.back()};
}

using bench::status_kib;

}  // namespace

int main(int argc, char** argv) {
    int terminals = argc > 1 ? std::atoi(argv[1]) : 1000;
    int days = argc > 2 ? std::atoi(argv[2]) : 90;
    int requests = argc > 3 ? std::atoi(argv[3]) : 20;
    std::filesystem::path dir = zendrel_test::server_base() / "console-bench";
    pid_t server = -1;
    int status = 0;
    try {
        std::printf("databases and history under %s; %d terminals x %d days\n", dir.c_str(), terminals, days);
        zendrel_test::TestDatabase head_office_db(zendrel_test::Template::HeadOffice);
        auto head_office = head_office_db.connect();
        // Four terminals share each store: k = 1 to 3 fall in S100 and k = 4 to 7 in S101. Every
        // tenth terminal also gets one queued CHANGE entry for P1.
        for (int k = 1; k <= terminals; ++k) {
            head_office->execute(
                "INSERT INTO MCH_ITEM (STORE_ID, MCH_IP, MCH_NO, MCH_NAME) VALUES (:STORE, :IP, :MCH, 'till')",
                {{"STORE", "S" + std::to_string(100 + k / 4)}, {"IP", "127.0.0.1/3099"}, {"MCH", machine_number(k)}});
            if (k % 10 == 0)
                head_office->execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES (:MCH, 'P1', 'CHANGE')",
                                     {{"MCH", machine_number(k)}});
        }
        bench::make_console_folder(dir, head_office_db.settings().database, zendrel_test::test_password(), kAccount,
                                   "viewer", kPassword);
        auto written = Clock::now();
        write_history(dir, terminals, days);
        std::printf("history written in %.1f s (%.1f MB)\n",
                    std::chrono::duration<double>(Clock::now() - written).count(),
                    std::filesystem::file_size(dir / core::kRunHistoryFile) / 1e6);

        bench::ConsoleProcess console = bench::start_console(dir);
        server = console.pid;
        const int port = console.port;
        // status_kib reads a line of the console's process status in kB; VmRSS is the current
        // resident size and VmHWM its peak, each divided by 1024 to print MB.
        std::printf("console on port %d: resident %.1f MB after start\n", port, status_kib(server, "VmRSS:") / 1024.0);

        httplib::Client client("127.0.0.1", port);
        client.set_read_timeout(60, 0);
        auto login = client.Post("/api/login", std::string("{\"user\":\"") + kAccount + "\",\"password\":\"" + kPassword + "\"}",
                                 "application/json");
        if (!login || login->status != 200) throw std::runtime_error("cannot log in");
        // Keeps only the name=value part before the first ';', which is what the Cookie header
        // sends back.
        std::string cookie = login->get_header_value("Set-Cookie");
        cookie = cookie.substr(0, cookie.find(';'));
        for (const char* path : {"/api/status", "/api/fleet"}) {
            Timing timing = time_requests(client, path, cookie, requests);
            std::printf("%-12s median %6.1f ms, worst %6.1f ms over %d requests (target <= 100 ms); peak resident "
                        "now %.1f MB\n",
                        path, timing.median, timing.worst, requests, status_kib(server, "VmHWM:") / 1024.0);
        }
        auto metrics_start = Clock::now();
        auto metrics = client.Get("/metrics");
        std::printf("/metrics     first scrape %.1f ms (counts every turn once), %.1f kB; peak resident now %.1f MB\n",
                    std::chrono::duration<double, std::milli>(Clock::now() - metrics_start).count(),
                    metrics ? metrics->body.size() / 1e3 : 0.0, status_kib(server, "VmHWM:") / 1024.0);

        // The script prints one time in ms per line. Lines starting with "search " are search
        // times, and all other lines are drawing times.
        std::string render = std::string("/usr/bin/python3 ") + ZENDREL_SOURCE_DIR + "/bench/console_render.py http://127.0.0.1:" +
                             std::to_string(port) + " " + kAccount + " " + kPassword + " " + std::to_string(terminals) + " 5";
        FILE* chromium = ::popen(render.c_str(), "r");
        char buffer[512];
        std::vector<double> draws, searches;
        while (std::fgets(buffer, sizeof buffer, chromium)) {
            if (std::strncmp(buffer, "search ", 7) == 0) searches.push_back(std::atof(buffer + 7));
            else draws.push_back(std::atof(buffer));
        }
        ::pclose(chromium);
        // A failed script leaves both lists empty, and indexing them below needs at least one
        // entry each.
        if (draws.empty() || searches.empty()) throw std::runtime_error("Chromium did not draw the fleet page");
        std::sort(draws.begin(), draws.end());
        std::sort(searches.begin(), searches.end());
        std::printf("fleet page of %d terminals drawn by Chromium: median %.0f ms, worst %.0f ms (target <= 1000 ms)\n",
                    terminals, draws[draws.size() / 2], draws.back());
        std::printf("one till found by its machine number in the search box: median %.0f ms, worst %.0f ms\n",
                    searches[searches.size() / 2], searches.back());
        std::printf("console memory: peak resident %.1f MB, now %.1f MB (target < 50 MB)\n",
                    status_kib(server, "VmHWM:") / 1024.0, status_kib(server, "VmRSS:") / 1024.0);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "console_bench: %s\n", error.what());
        status = 1;
    }
    // Reached on success and on failure alike. server is still -1 when start_console threw, so
    // nothing is killed then.
    if (server > 0) {
        ::kill(server, SIGTERM);
        ::waitpid(server, nullptr, 0);
    }
    // Setting ZENDREL_BENCH_KEEP keeps the databases and history folder for a look after the run.
    if (!std::getenv("ZENDREL_BENCH_KEEP")) std::filesystem::remove_all(dir);
    return status;
}
