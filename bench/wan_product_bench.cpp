// Product writes over a slow terminal link: both write paths through a delay proxy of our own (bench/
// delay_proxy.h) on the terminal link only, the head office reached directly.
//
//   wan_product_bench [N] [N_SLOW]   N products at 0 ms (default 2000), N_SLOW at 40 ms RTT (default 150)
//
// Last, the round trips of a verification of the N products pushed (their terminal table read whole once,
// compared in memory) against those of the full push on the Firebird path.
//
// For each round-trip time (0 and 40 ms) and each path it prints the round trips per product on the terminal
// link for a full push (key mode "both codes") and, at 0 ms, for a changes-only push of 1000 queued products,
// and the seconds per product against the floor: the same rows inserted one commit per row, through the same
// proxy, into a LOC_PDC that has the same four indexes. At 0 ms the figures are medians of three rounds, each
// path against the floor of its own round. Databases lie where the test servers keep them
// (ZENDREL_FB_DIR): under /dev/shm commits are nearly free, on a disk folder they cost a flush each.
#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <vector>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/bench_products.h"
#include "bench/delay_proxy.h"
#include "tests/support/test_databases.h"
#include "transfer/merchandise/merchandise.h"
#include "transfer/merchandise/product_row_writer.h"
#include "transfer/run_context.h"
#include "transfer/schema_upgrade.h"
#include "transfer/shared/table_models.h"

namespace {

using Clock = std::chrono::steady_clock;
using transfer::merchandise::ProductWritePath;

constexpr int kChangedProducts = 1000;
constexpr int kTestServerPort = 3051;

// The product master's lookup indexes, made beforehand on every terminal (the floor's too).
constexpr const char* kProductIndexes[] = {
    "CREATE INDEX LOC_PDC1 ON LOC_PDC(PROD_ID)", "CREATE INDEX LOC_PDC2 ON LOC_PDC(BAR_CODE)",
    "CREATE INDEX LOC_PDC3 ON LOC_PDC(PROD_ID,BAR_CODE)", "CREATE INDEX LOC_PDC_PDC_NO ON LOC_PDC(PDC_NO)"};

const char* name_of(ProductWritePath path) { return path == ProductWritePath::Classic ? "InterBase" : "Firebird"; }

/// A fresh upgraded terminal with the four indexes, prepared on a direct link, then reached through the proxy.
struct ProxiedTerminal {
    zendrel_test::TestDatabase database{zendrel_test::Template::Terminal};
    std::unique_ptr<transfer::Connection> link;

    explicit ProxiedTerminal(const bench::DelayProxy& proxy) {
        {
            auto direct = database.connect();
            transfer::upgrade_terminal_schema(*direct);
            for (const char* index : kProductIndexes) direct->execute(index);
        }
        transfer::ConnectionSettings settings = database.settings();
        settings.database = "127.0.0.1/" + std::to_string(proxy.port()) + ":" + database.path();
        link = std::make_unique<transfer::Connection>(settings);
    }
};

struct Measure {
    double seconds = 0;
    long round_trips = 0;
};

Measure measure(bench::DelayProxy& proxy, const std::function<void()>& work) {
    proxy.reset_round_trips();
    auto started = Clock::now();
    work();
    return {std::chrono::duration<double>(Clock::now() - started).count(), proxy.round_trips()};
}

void queue_changes(transfer::Connection& head_office, int products) {
    transfer::Transaction transaction(head_office);
    for (int i = 0; i < kChangedProducts; ++i)
        head_office.execute(bench::kQueueProduct, {{"MCH_NO", bench::kMachine},
                                                   {"PROD_ID", bench::product_id(i * products / kChangedProducts)},
                                                   {"STATE", "CHANGE"}});
    transaction.commit();
}

// A product master run on a fresh proxied terminal, on the given path.
Measure push(bench::DelayProxy& proxy, transfer::Connection& head_office, ProductWritePath path,
             transfer::TransferMode mode) {
    ProxiedTerminal terminal(proxy);
    zendrel_test::RecordingOutput output;
    output.mode = mode;
    output.key = transfer::KeyMode::Both;
    transfer::RunSettings settings = zendrel_test::test_run_settings();
    settings.classic_terminal_writes = path == ProductWritePath::Classic;
    transfer::RunContext context{0, "127.0.0.1", bench::kMachine, bench::kStore, true, head_office,
                                 *terminal.link, output, settings};
    Measure result = measure(proxy, [&] { transfer::merchandise::send_product_master(context); });
    for (const std::string& line : output.lines)
        if (line.find("Data Error") != std::string::npos) std::printf("unexpected: %s\n", line.c_str());
    return result;
}

Measure floor_push(bench::DelayProxy& proxy, int count) {
    ProxiedTerminal terminal(proxy);
    return measure(proxy, [&] {
        for (int i = 0; i < count; ++i) terminal.link->execute(bench::kFloorInsert, bench::floor_row(i));
    });
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Each round times the floor and then each path on fresh terminals, and each path's time is taken against the
// floor of its own round: a disk's flush time drifts a lot from one minute to the next.
void report(bench::DelayProxy& proxy, transfer::Connection& head_office, int rtt_ms, int count, int rounds,
            transfer::TransferMode mode) {
    bool full = mode == transfer::TransferMode::Full;
    int products = full ? count : kChangedProducts;
    std::vector<double> floor_seconds;
    std::map<ProductWritePath, std::vector<double>> seconds, ratios, trips;
    double floor_trips = 0;
    for (int round = 0; round < rounds; ++round) {
        Measure floor = floor_push(proxy, products);
        floor_seconds.push_back(floor.seconds / products);
        floor_trips = double(floor.round_trips) / products;
        for (ProductWritePath path : {ProductWritePath::Batched, ProductWritePath::Classic}) {
            if (!full) queue_changes(head_office, count);
            Measure pushed = push(proxy, head_office, path, mode);
            seconds[path].push_back(pushed.seconds / products);
            ratios[path].push_back(pushed.seconds / floor.seconds);
            trips[path].push_back(double(pushed.round_trips) / products);
        }
    }
    std::printf("\nRTT %d ms, %s push of %d products (key mode both codes), median of %d rounds:\n", rtt_ms,
                full ? "full" : "changes-only", products, rounds);
    std::printf("  %-10s %7.3f round trips/product  %8.5f s/product\n", "floor", floor_trips, median(floor_seconds));
    for (ProductWritePath path : {ProductWritePath::Batched, ProductWritePath::Classic})
        std::printf("  %-10s %7.3f round trips/product  %8.5f s/product  %.2f x floor\n", name_of(path),
                    median(trips[path]), median(seconds[path]), median(ratios[path]));
}

void report_delay(int rtt_ms, int count, int rounds, bool with_changes) {
    bench::DelayProxy proxy(kTestServerPort, std::chrono::microseconds(rtt_ms * 500));
    zendrel_test::TestDatabase head_office_db(zendrel_test::Template::HeadOffice);
    auto head_office = head_office_db.connect();
    bench::load_head_office(*head_office, count);
    report(proxy, *head_office, rtt_ms, count, rounds, transfer::TransferMode::Full);
    if (with_changes) report(proxy, *head_office, rtt_ms, count, rounds, transfer::TransferMode::Changes);
}

// A full push on the Firebird path, then a verification of the same terminal, both counted on its link.
void report_verify(int count) {
    bench::DelayProxy proxy(kTestServerPort, std::chrono::microseconds(0));
    zendrel_test::TestDatabase head_office_db(zendrel_test::Template::HeadOffice);
    auto head_office = head_office_db.connect();
    bench::load_head_office(*head_office, count);
    ProxiedTerminal terminal(proxy);
    zendrel_test::RecordingOutput output;
    output.mode = transfer::TransferMode::Full;
    output.key = transfer::KeyMode::Both;
    transfer::RunSettings settings = zendrel_test::test_run_settings();
    transfer::RunContext pushing{0, "127.0.0.1", bench::kMachine, bench::kStore, true, *head_office,
                                 *terminal.link, output, settings};
    Measure pushed = measure(proxy, [&] { transfer::merchandise::send_product_master(pushing); });
    transfer::RunContext verifying{0, "127.0.0.1", bench::kMachine, bench::kStore, true, *head_office,
                                   *terminal.link, output, settings};
    auto model = std::make_shared<transfer::ModelledTables>(verifying);
    verifying.terminal_tables = model;
    terminal.link->refuse_writes(true);
    int out_of_sync = 0;
    Measure verified = measure(proxy, [&] {
        transfer::merchandise::send_product_master(verifying);
        for (const transfer::TableDifferences& table : model->differences())
            out_of_sync += table.missing + table.extra + table.different;
    });
    std::printf("\nverification of %d products (key mode both codes): %ld round trips on the terminal link, "
                "%.2f s; the full push: %ld round trips, %.2f s; %d rows out of sync\n",
                count, verified.round_trips, verified.seconds, pushed.round_trips, pushed.seconds, out_of_sync);
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 2000;
    int slow_count = argc > 2 ? std::atoi(argv[2]) : 150;
    if (count < kChangedProducts) count = kChangedProducts;
    try {
        std::printf("databases under %s; targets: Firebird <= 0.2 round trips/product, InterBase <= 3; "
                    "at 0 ms on disk Firebird <= 0.7 x floor, InterBase <= 1.3 x floor\n",
                    zendrel_test::server_base().c_str());
        report_delay(0, count, 3, true);
        if (slow_count > 0) report_delay(40, slow_count, 1, false);
        report_verify(count);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "wan_product_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
