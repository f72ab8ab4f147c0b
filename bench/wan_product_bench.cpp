// Product writes over a slow terminal link: both write paths through a delay proxy of our own (bench/
// delay_proxy.h) on the terminal link only, the head office reached directly.
//
//   wan_product_bench [N] [N_SLOW]   N products at 0 ms (default 2000), N_SLOW at 40 ms RTT (default 150)
//
// For each round-trip time (0 and 40 ms) and each path it prints the round trips per product on the terminal
// link for a full push (key mode "both codes") and, at 0 ms, for a changes-only push of 1000 queued products,
// and the seconds per product against the floor: the same rows inserted one commit per row, through the same
// proxy, into a LOC_PDC that has the same four indexes. Databases lie where the test servers keep them
// (ZENDREL_FB_DIR): under /dev/shm commits are nearly free, on a disk folder they cost a flush each.
#include <chrono>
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
    zendrel_test::RecordingConsole console;
    console.mode = mode;
    console.key = transfer::KeyMode::Both;
    transfer::RunSettings settings = zendrel_test::test_run_settings();
    settings.classic_terminal_writes = path == ProductWritePath::Classic;
    transfer::RunContext context{0, "127.0.0.1", bench::kMachine, bench::kStore, true, head_office,
                                 *terminal.link, console, settings};
    Measure result = measure(proxy, [&] { transfer::merchandise::send_product_master(context); });
    for (const std::string& line : console.lines)
        if (line.find("Data Error") != std::string::npos) std::printf("unexpected: %s\n", line.c_str());
    return result;
}

Measure floor_push(bench::DelayProxy& proxy, int count) {
    ProxiedTerminal terminal(proxy);
    return measure(proxy, [&] {
        for (int i = 0; i < count; ++i) terminal.link->execute(bench::kFloorInsert, bench::floor_row(i));
    });
}

void report_delay(int rtt_ms, int count, bool with_changes) {
    bench::DelayProxy proxy(kTestServerPort, std::chrono::microseconds(rtt_ms * 500));
    zendrel_test::TestDatabase head_office_db(zendrel_test::Template::HeadOffice);
    auto head_office = head_office_db.connect();
    bench::load_head_office(*head_office, count);

    Measure floor = floor_push(proxy, count);
    std::printf("\nRTT %d ms, full push of %d products (key mode both codes):\n", rtt_ms, count);
    std::printf("  %-10s %7.3f round trips/product  %8.5f s/product\n", "floor", double(floor.round_trips) / count,
                floor.seconds / count);
    for (ProductWritePath path : {ProductWritePath::Batched, ProductWritePath::Classic}) {
        Measure full = push(proxy, *head_office, path, transfer::TransferMode::Full);
        std::printf("  %-10s %7.3f round trips/product  %8.5f s/product  %.2f x floor\n", name_of(path),
                    double(full.round_trips) / count, full.seconds / count, full.seconds / floor.seconds);
    }
    if (!with_changes) return;
    Measure changes_floor = floor_push(proxy, kChangedProducts);
    std::printf("RTT %d ms, changes-only push of %d queued products:\n", rtt_ms, kChangedProducts);
    std::printf("  %-10s %7.3f round trips/product  %8.5f s/product\n", "floor",
                double(changes_floor.round_trips) / kChangedProducts, changes_floor.seconds / kChangedProducts);
    for (ProductWritePath path : {ProductWritePath::Batched, ProductWritePath::Classic}) {
        queue_changes(*head_office, count);
        Measure changes = push(proxy, *head_office, path, transfer::TransferMode::Changes);
        std::printf("  %-10s %7.3f round trips/product  %8.5f s/product  %.2f x floor\n", name_of(path),
                    double(changes.round_trips) / kChangedProducts, changes.seconds / kChangedProducts,
                    changes.seconds / changes_floor.seconds);
    }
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
        report_delay(0, count, true);
        report_delay(40, slow_count, false);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "wan_product_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
