// Product master throughput: a full transfer (key mode "both codes") of N head-office products with store
// prices to an empty terminal, and a changes-only transfer of 1000 queued products, each against a floor of
// the same rows inserted one commit at a time with one prepared INSERT.
//
//   product_transfer_bench [N]     N products, default 20000; both databases on test server 1
//
// The test servers keep their databases under /dev/shm when they can (scripts/fbserver), so commits cost
// little and the figures show the client's own overhead.
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "bench/bench_products.h"
#include "tests/support/test_databases.h"
#include "transfer/database/connection.h"
#include "transfer/merchandise/merchandise.h"
#include "transfer/run_context.h"
#include "transfer/schema_upgrade.h"

namespace {

using Clock = std::chrono::steady_clock;

using bench::kMachine;
using bench::kStore;
using bench::product_id;
constexpr int kChangedProducts = 1000;
constexpr int kRounds = 5;

// The floor: one prepared INSERT, one commit per row, nothing looked up.
double floor_seconds(int count) {
    zendrel_test::TestDatabase database(zendrel_test::Template::Terminal);
    auto terminal = database.connect();
    transfer::upgrade_terminal_schema(*terminal);
    auto started = Clock::now();
    for (int i = 0; i < count; ++i) {
        terminal->execute(bench::kFloorInsert, bench::floor_row(i));
    }
    return std::chrono::duration<double>(Clock::now() - started).count();
}

double seconds_of(transfer::RunContext& context, void (*transfer_function)(transfer::RunContext&)) {
    auto started = Clock::now();
    transfer_function(context);
    return std::chrono::duration<double>(Clock::now() - started).count();
}

void queue_changes(transfer::Connection& head_office, int count) {
    transfer::Transaction transaction(head_office);
    for (int i = 0; i < kChangedProducts; ++i)
        head_office.execute(bench::kQueueProduct, {{"MCH_NO", kMachine},
                                            {"PROD_ID", product_id(i * (count / kChangedProducts))},
                                            {"STATE", "CHANGE"}});
    transaction.commit();
}

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

long peak_memory_kb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

}  // namespace

int main(int argc, char** argv) {
    int count = argc > 1 ? std::atoi(argv[1]) : 20000;
    if (count < kChangedProducts) count = kChangedProducts;
    try {
        zendrel_test::TestDatabase head_office_db(zendrel_test::Template::HeadOffice);
        zendrel_test::TestDatabase terminal_db(zendrel_test::Template::Terminal);
        auto head_office = head_office_db.connect();
        auto terminal = terminal_db.connect();
        transfer::upgrade_terminal_schema(*terminal);

        auto load_started = Clock::now();
        bench::load_head_office(*head_office, count);
        double load = std::chrono::duration<double>(Clock::now() - load_started).count();
        std::printf("head office: %d products loaded in %.2f s (databases under %s)\n", count, load,
                    zendrel_test::server_base().c_str());

        zendrel_test::RecordingOutput output;
        output.mode = transfer::TransferMode::Full;
        output.key = transfer::KeyMode::Both;
        transfer::RunSettings settings = zendrel_test::test_run_settings();
        transfer::RunContext context{0, zendrel_test::server_address(1), kMachine, kStore, true,
                                     *head_office, *terminal, output, settings};

        double full = seconds_of(context, transfer::merchandise::send_products);
        long memory_kb = peak_memory_kb();
        double full_floor = floor_seconds(count);
        std::printf("full transfer:  %d products in %.2f s = %.0f products/s; floor %.2f s = %.0f rows/s; "
                    "ratio %.2f (target <= 3.0)\n",
                    count, full, count / full, full_floor, count / full_floor, full / full_floor);
        std::printf("peak memory:    %.1f MB (target <= 200 MB at 100000 products)\n", memory_kb / 1024.0);

        // A thousand rows take a fraction of a second, so the changes-only figures are the median of a few rounds.
        output.mode = transfer::TransferMode::Changes;
        std::vector<double> changes_runs, floor_runs;
        for (int round = 0; round < kRounds; ++round) {
            queue_changes(*head_office, count);
            changes_runs.push_back(seconds_of(context, transfer::merchandise::send_product_master));
            floor_runs.push_back(floor_seconds(kChangedProducts));
        }
        double changes = median(changes_runs);
        double changes_floor = median(floor_runs);
        std::printf("changes-only:   %d queued products in %.2f s = %.0f products/s; floor %.2f s; "
                    "ratio %.2f (target <= 3.5; median of %d rounds)\n",
                    kChangedProducts, changes, kChangedProducts / changes, changes_floor, changes / changes_floor,
                    kRounds);
        std::printf("peak memory:    %.1f MB after all rounds\n", peak_memory_kb() / 1024.0);
        for (const std::string& line : output.lines)
            if (line.find("Data Error") != std::string::npos) std::printf("unexpected: %s\n", line.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "product_transfer_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
