// A fleet of terminals over slow links: the whole run driver, one terminal after another against several at
// once, each terminal behind a delay proxy of our own (bench/delay_proxy.h) on its link.
//
//   scripts/fbserver start 20 && scripts/fbtemplates
//   fleet_bench [TERMINALS] [PRODUCTS] [RTT_MS] [MEMORY_PRODUCTS] [STORES]
//
// Defaults: 20 terminals, 2000 products, 40 ms round trip, 100000 products for the memory figure, a projection
// for 100 stores (with more than 20 terminals the run with --parallel 1 is left out: it would take long). Terminal k is
// the PARALLEL_TEST database of test server k, so every terminal is a database of its own under one path. It
// prints the wall time of one terminal alone, of all of them with --parallel 1 and with --parallel TERMINALS,
// the ratio of the last to the first (target <= 1.5), a projection for STORES stores of 20000 products (target
// for 100: under 10 minutes), and the peak memory of a run with --parallel TERMINALS over MEMORY_PRODUCTS products at
// 0 ms (target <= 300 MB).
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/bench_products.h"
#include "bench/delay_proxy.h"
#include "tests/support/test_databases.h"
#include "transfer/run/run.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr const char* kPath = "PARALLEL_TEST";

void fresh_terminals(int count) {
    std::filesystem::path base = zendrel_test::server_base();
    for (int k = 1; k <= count; ++k)
        std::filesystem::copy_file(base / "templates" / "terminal.fdb",
                                   base / ("srv" + std::to_string(k)) / (std::string(kPath) + ".fdb"),
                                   std::filesystem::copy_options::overwrite_existing);
}

// One full push of the products to `terminals` terminals; returns the wall time in seconds.
double run(transfer::Connection& head_office, const std::vector<std::unique_ptr<bench::DelayProxy>>& proxies,
           int terminals, int parallel) {
    fresh_terminals(terminals);
    zendrel_test::RecordingOutput output;
    for (int k = 0; k < terminals; ++k) {
        std::string address = "127.0.0.1/" + std::to_string(proxies[static_cast<size_t>(k)]->port());
        output.terminals.push_back({address, bench::kMachine, std::string(bench::kStore) + ",[" + address + "]"});
        output.checked_terminals.insert(k);
    }
    output.checked_categories = {0};
    output.mode = transfer::TransferMode::Full;
    output.key = transfer::KeyMode::Both;
    output.path = kPath;
    transfer::RunSettings settings = zendrel_test::test_run_settings();
    settings.parallel_terminals = parallel;
    auto started = Clock::now();
    transfer::Transfer transfer(head_office, settings, output);
    transfer.run();
    double seconds = std::chrono::duration<double>(Clock::now() - started).count();
    if (transfer.finished_terminals() != terminals) {
        std::fprintf(stderr, "fleet_bench: %d of %d terminals finished\n", transfer.finished_terminals(), terminals);
        for (const std::string& detail : output.details) std::fprintf(stderr, "  %s\n", detail.c_str());
    }
    return seconds;
}

std::vector<std::unique_ptr<bench::DelayProxy>> proxies_for(int terminals, int rtt_ms) {
    std::vector<std::unique_ptr<bench::DelayProxy>> proxies;
    for (int k = 1; k <= terminals; ++k)
        proxies.push_back(std::make_unique<bench::DelayProxy>(3050 + k, std::chrono::microseconds(rtt_ms * 500)));
    return proxies;
}

long peak_memory_mb() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024;
}

}  // namespace

int main(int argc, char** argv) {
    int terminals = argc > 1 ? std::atoi(argv[1]) : 20;
    int products = argc > 2 ? std::atoi(argv[2]) : 2000;
    int rtt_ms = argc > 3 ? std::atoi(argv[3]) : 40;
    int memory_products = argc > 4 ? std::atoi(argv[4]) : 100000;
    int stores = argc > 5 ? std::atoi(argv[5]) : 100;
    try {
        std::printf("databases under %s; %d terminals x %d products, %d ms round trip on each terminal link\n",
                    zendrel_test::server_base().c_str(), terminals, products, rtt_ms);
        auto proxies = proxies_for(terminals, rtt_ms);
        double overhead = 0;
        {
            // What a terminal costs whatever its products: connecting, the layout check, classes, indexes.
            zendrel_test::TestDatabase head_office_db(zendrel_test::Template::HeadOffice);
            auto head_office = head_office_db.connect();
            bench::load_head_office(*head_office, 0);
            overhead = run(*head_office, proxies, 1, 1);
        }
        {
            zendrel_test::TestDatabase head_office_db(zendrel_test::Template::HeadOffice);
            auto head_office = head_office_db.connect();
            bench::load_head_office(*head_office, products);
            double alone = run(*head_office, proxies, 1, 1);
            double in_order = terminals <= 20 ? run(*head_office, proxies, terminals, 1) : 0;
            double side_by_side = run(*head_office, proxies, terminals, terminals);
            std::printf("one terminal, no product:    %8.2f s (connecting, layout check, classes, indexes)\n", overhead);
            std::printf("one terminal alone:          %8.2f s = %.4f s per product beyond that\n", alone,
                        (alone - overhead) / products);
            if (in_order > 0) std::printf("%2d terminals, --parallel 1:  %8.2f s\n", terminals, in_order);
            std::printf("%2d terminals, --parallel %-2d: %8.2f s = %.2f x one terminal alone (target <= 1.5)\n",
                        terminals, terminals, side_by_side, side_by_side / alone);
            // `stores` stores x 20000 products: a store costs the overhead plus its products; `terminals` go at
            // once, each round as much slower than one alone as measured here.
            double per_store = overhead + (alone - overhead) * 20000.0 / products;
            int rounds = (stores + terminals - 1) / terminals;
            double projected = per_store * rounds * (side_by_side / alone);
            std::printf("projection, %d stores x 20000 products with --parallel %d: %.1f min (target for 100 "
                        "stores < 10)\n",
                        stores, terminals, projected / 60);
        }
        {
            zendrel_test::TestDatabase head_office_db(zendrel_test::Template::HeadOffice);
            auto head_office = head_office_db.connect();
            bench::load_head_office(*head_office, memory_products);
            long before = peak_memory_mb();
            auto direct = proxies_for(terminals, 0);
            double seconds = run(*head_office, direct, terminals, terminals);
            std::printf("%d products to %d terminals with --parallel %d at 0 ms: %.1f s, peak memory %ld MB "
                        "(%ld MB before the run; target <= 300)\n",
                        memory_products, terminals, terminals, seconds, peak_memory_mb(), before);
        }
    } catch (const std::exception& error) {
        std::fprintf(stderr, "fleet_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
