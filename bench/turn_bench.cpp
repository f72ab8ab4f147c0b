// What a terminal's turn costs on a slow link whatever it sends: the whole run driver against one terminal behind
// a delay proxy of our own (bench/delay_proxy.h), the head office reached directly.
//
//   scripts/fbserver start 1 && scripts/fbtemplates
//   turn_bench [RTT_MS] [PRODUCTS] [-v]   default 40 ms round trip on the terminal link, 20000 products;
//                                        -v: round trips at each activity-log line
//
// It prints round trips on the terminal link and seconds for: a terminal's first contact (a terminal as its own
// software leaves it, never upgraded; a changes-only turn of the products), an idle changes-only turn of the
// products (nothing queued), the same with one queued product, for comparison an idle changes-only turn of
// every category, and a full push of PRODUCTS products (category 0, key mode both codes) to a fresh terminal.
// Round trips and time count the whole connection, from connecting to disconnecting.
// Targets: idle turn <= 12 round trips, one queued product <= 15, first contact <= 40, full push of 20000
// products at 40 ms <= 20 s.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>

#include "bench/bench_products.h"
#include "bench/delay_proxy.h"
#include "tests/support/test_databases.h"
#include "transfer/run/run.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kTestServerPort = 3051;

// With -v every activity-log line is printed with the round trips seen so far, to show where they go.
struct TracingOutput : zendrel_test::RecordingOutput {
    const bench::DelayProxy* proxy = nullptr;
    bool verbose = false;
    void log(const std::string& line) override {
        if (verbose) std::printf("    %5ld  %s\n", proxy->round_trips(), line.c_str());
        RecordingOutput::log(line);
    }
};
bool verbose = false;

struct Measure {
    double seconds = 0;
    long round_trips = 0;
};

// One run of `categories` against the terminal behind `proxy`.
Measure turn(bench::DelayProxy& proxy, transfer::Connection& head_office, const zendrel_test::TestDatabase& terminal,
             const std::set<int>& categories, transfer::TransferMode mode = transfer::TransferMode::Changes) {
    TracingOutput output;
    output.proxy = &proxy;
    output.verbose = verbose;
    std::string address = "127.0.0.1/" + std::to_string(proxy.port());
    output.terminals.push_back({address, bench::kMachine, std::string(bench::kStore) + ",[" + address + "]"});
    output.checked_terminals.insert(0);
    output.checked_categories = categories;
    output.mode = mode;
    output.key = transfer::KeyMode::Both;
    output.path = terminal.path();
    proxy.reset_round_trips();
    auto started = Clock::now();
    Measure measured;
    {
        // The driver keeps the terminal's connection until it goes: its disconnection is part of the turn.
        transfer::Transfer transfer(head_office, zendrel_test::test_run_settings(), output);
        transfer.run();
        if (transfer.finished_terminals() != 1) {
            std::fprintf(stderr, "turn_bench: the turn did not finish\n");
            for (const std::string& detail : output.details) std::fprintf(stderr, "  %s\n", detail.c_str());
        }
    }
    measured = {std::chrono::duration<double>(Clock::now() - started).count(), proxy.round_trips()};
    if (verbose) std::printf("    %5ld  (disconnected)\n", proxy.round_trips());
    for (const std::string& line : output.lines)
        if (line.find("Data Error") != std::string::npos) std::fprintf(stderr, "unexpected: %s\n", line.c_str());
    return measured;
}

void print(const char* what, const Measure& measured) {
    std::printf("  %-46s %5ld round trips  %6.2f s\n", what, measured.round_trips, measured.seconds);
}

}  // namespace

int main(int argc, char** argv) {
    int rtt_ms = argc > 1 ? std::atoi(argv[1]) : 40;
    int products = argc > 2 && std::string(argv[2]) != "-v" ? std::atoi(argv[2]) : 20000;
    verbose = std::string(argv[argc - 1]) == "-v";
    try {
        std::printf("databases under %s; one terminal, %d ms round trip on its link; targets (connect to disconnect): "
                    "idle turn <= 12 round trips, one queued product <= 15, first contact <= 40\n",
                    zendrel_test::server_base().c_str(), rtt_ms);
        bench::DelayProxy proxy(kTestServerPort, std::chrono::microseconds(rtt_ms * 500));
        zendrel_test::TestDatabase head_office_db(zendrel_test::Template::HeadOffice);
        auto head_office = head_office_db.connect();
        bench::load_head_office(*head_office, 100);
        zendrel_test::TestDatabase terminal(zendrel_test::Template::Terminal);
        const std::set<int> products_only{0};
        print("first contact (products, changes only)", turn(proxy, *head_office, terminal, products_only));
        print("idle changes-only turn (products)", turn(proxy, *head_office, terminal, products_only));
        head_office->execute(bench::kQueueProduct,
                             {{"MCH_NO", bench::kMachine}, {"PROD_ID", bench::product_id(7)}, {"STATE", "CHANGE"}});
        print("one queued product (products, changes only)", turn(proxy, *head_office, terminal, products_only));
        std::set<int> every_category;
        for (int category = 0; category < 15; ++category) every_category.insert(category);
        print("idle changes-only turn (every category)", turn(proxy, *head_office, terminal, every_category));
        bool quiet = verbose;
        verbose = false;
        zendrel_test::TestDatabase catalogue_db(zendrel_test::Template::HeadOffice);
        auto catalogue = catalogue_db.connect();
        bench::load_head_office(*catalogue, products);
        zendrel_test::TestDatabase fresh(zendrel_test::Template::Terminal);
        std::string what = "full push of " + std::to_string(products) + " products";
        print(what.c_str(), turn(proxy, *catalogue, fresh, products_only, transfer::TransferMode::Full));
        verbose = quiet;
    } catch (const std::exception& error) {
        std::fprintf(stderr, "turn_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
