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

#include "tests/support/test_databases.h"
#include "transfer/database/connection.h"
#include "transfer/merchandise/merchandise.h"
#include "transfer/run_context.h"
#include "transfer/schema_upgrade.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kStore = "S01";
constexpr const char* kMachine = "M01";
constexpr int kChangedProducts = 1000;
constexpr int kRounds = 5;

constexpr const char* kInsertProduct =
    "INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PROD_ID2, PROD_SNAME, PROD_BARCODE, UNITNAME, PD_ITEMID, PD_CLASSID, "
    "SALE_PRICE, PSALE_PRICE, VIP_PRICE, CR_PRICE, P_PRICE, P_PRICE2, N_PRICE, STD_COST, AVG_COST, SAL_TAG, "
    "TAX_KIND, P_PU, P_PU2, MEM_DISCOUNT, FREE_TAX, HEA_TAX, POINT_YN) VALUES (:PROD_ID, :PROD_NAME, :PROD_ID2, "
    ":PROD_SNAME, :PROD_BARCODE, :UNITNAME, :PD_ITEMID, :PD_CLASSID, :SALE_PRICE, :PSALE_PRICE, :VIP_PRICE, "
    ":CR_PRICE, :P_PRICE, :P_PRICE2, :N_PRICE, :STD_COST, :AVG_COST, :SAL_TAG, :TAX_KIND, :P_PU, :P_PU2, "
    ":MEM_DISCOUNT, :FREE_TAX, :HEA_TAX, :POINT_YN)";
constexpr const char* kInsertStorePrice =
    "INSERT INTO STORE_QTY (PROD_ID, STOCK_ID, STK_QTY, PSALE_PRICE) VALUES (:PROD_ID, :STOCK_ID, 10, :PRICE)";
constexpr const char* kQueueProduct =
    "INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES (:MCH_NO, :PROD_ID, :STATE)";
constexpr const char* kFloorInsert =
    "INSERT INTO LOC_PDC (PDC_NO, PDC_NAME, PROD_ID, PROD_ID2, INV_NAME, BAR_CODE, PDC_UNIT, GEN_PRICE, STD_PRICE, "
    "STK_PRICE, PCH_PRICE, PD_CLASSID, STOP_CODE, PDC_TYPE, VIP_PRICE, CR_PRICE, TAX_KIND, P_PU, P_PU2, "
    "MEM_DISCOUNT, P_PRICE, P_PRICE2, N_PRICE, FREE_TAX, HEA_TAX, POINT_YN) VALUES (:PDC_NO, :PDC_NAME, :PROD_ID, "
    ":PROD_ID2, :INV_NAME, :BAR_CODE, :PDC_UNIT, :GEN_PRICE, :STD_PRICE, :STK_PRICE, :PCH_PRICE, :PD_CLASSID, "
    ":STOP_CODE, :PDC_TYPE, :VIP_PRICE, :CR_PRICE, :TAX_KIND, :P_PU, :P_PU2, :MEM_DISCOUNT, :P_PRICE, :P_PRICE2, "
    ":N_PRICE, :FREE_TAX, :HEA_TAX, :POINT_YN)";

std::string product_id(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "P%07d", i);
    return text;
}

std::string barcode(int i) {
    char text[24];
    std::snprintf(text, sizeof text, "471%010d", i);
    return text;
}

void load_head_office(transfer::Connection& head_office, int count) {
    head_office.execute("INSERT INTO PROD_DEPART (PD_DEPID, PD_DEPNAME) VALUES ('D1', 'Grocery')");
    head_office.execute("INSERT INTO PROD_TOPITEM (TOP_ITEMID, TOP_ITEMNAME, PD_DEPID) VALUES ('T1', 'Food', 'D1')");
    head_office.execute("INSERT INTO PROD_HIITEM (PD_GRPID, PD_GRPNAME, TOP_ITEMID) VALUES ('G1', 'Drinks', 'T1')");
    head_office.execute("INSERT INTO PROD_ITEM (PD_ITEMID, PD_ITEMNAME, PD_GRPID, M_SHOW) VALUES ('C1', 'Tea', 'G1', 'Y')");
    transfer::Transaction transaction(head_office);
    for (int i = 0; i < count; ++i) {
        std::string id = product_id(i);
        double price = 10 + i % 500 + (i % 4) * 0.25;
        transfer::Value vip_price;  // every third product leaves its VIP price to the list price
        if (i % 3 != 0) vip_price = transfer::Value(price - 1);
        head_office.execute(kInsertProduct, {{"PROD_ID", id},
                                             {"PROD_NAME", "Product number " + std::to_string(i)},
                                             {"PROD_ID2", transfer::Value()},
                                             {"PROD_SNAME", "Prod " + std::to_string(i)},
                                             {"PROD_BARCODE", barcode(i)},
                                             {"UNITNAME", "PCS"},
                                             {"PD_ITEMID", "C1"},
                                             {"PD_CLASSID", "K1"},
                                             {"SALE_PRICE", price + 1},
                                             {"PSALE_PRICE", price},
                                             {"VIP_PRICE", vip_price},
                                             {"CR_PRICE", transfer::Value()},
                                             {"P_PRICE", price},
                                             {"P_PRICE2", transfer::Value()},
                                             {"N_PRICE", price},
                                             {"STD_COST", price * 0.7},
                                             {"AVG_COST", price * 0.65},
                                             {"SAL_TAG", "N"},
                                             {"TAX_KIND", "1"},
                                             {"P_PU", "N"},
                                             {"P_PU2", "N"},
                                             {"MEM_DISCOUNT", "Y"},
                                             {"FREE_TAX", 0},
                                             {"HEA_TAX", transfer::Value()},
                                             {"POINT_YN", "Y"}});
        // Every product has a price at another store; every other one also at this terminal's store.
        head_office.execute(kInsertStorePrice, {{"PROD_ID", id}, {"STOCK_ID", "S02"}, {"PRICE", price + 2}});
        if (i % 2 == 0)
            head_office.execute(kInsertStorePrice, {{"PROD_ID", id}, {"STOCK_ID", kStore}, {"PRICE", price - 0.5}});
    }
    transaction.commit();
}

// The floor: one prepared INSERT, one commit per row, nothing looked up.
double floor_seconds(int count) {
    zendrel_test::TestDatabase database(zendrel_test::Template::Terminal);
    auto terminal = database.connect();
    transfer::upgrade_terminal_schema(*terminal);
    auto started = Clock::now();
    for (int i = 0; i < count; ++i) {
        std::string id = product_id(i);
        double price = 10 + i % 500;
        terminal->execute(kFloorInsert, {{"PDC_NO", id},
                                         {"PDC_NAME", "Product number " + std::to_string(i)},
                                         {"PROD_ID", id},
                                         {"PROD_ID2", ""},
                                         {"INV_NAME", "Prod " + std::to_string(i)},
                                         {"BAR_CODE", barcode(i)},
                                         {"PDC_UNIT", "PCS"},
                                         {"GEN_PRICE", "11"},
                                         {"STD_PRICE", price},
                                         {"STK_PRICE", "    7.00"},
                                         {"PCH_PRICE", "    6.50"},
                                         {"PD_CLASSID", "K1"},
                                         {"STOP_CODE", "N"},
                                         {"PDC_TYPE", "C1"},
                                         {"VIP_PRICE", price},
                                         {"CR_PRICE", price},
                                         {"TAX_KIND", "1"},
                                         {"P_PU", "N"},
                                         {"P_PU2", "N"},
                                         {"MEM_DISCOUNT", "Y"},
                                         {"P_PRICE", price},
                                         {"P_PRICE2", price},
                                         {"N_PRICE", price},
                                         {"FREE_TAX", 0.0},
                                         {"HEA_TAX", 0.0},
                                         {"POINT_YN", "Y"}});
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
        head_office.execute(kQueueProduct, {{"MCH_NO", kMachine},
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
        load_head_office(*head_office, count);
        double load = std::chrono::duration<double>(Clock::now() - load_started).count();
        std::printf("head office: %d products loaded in %.2f s (databases under %s)\n", count, load,
                    zendrel_test::server_base().c_str());

        zendrel_test::RecordingConsole console;
        console.mode = transfer::TransferMode::Full;
        console.key = transfer::KeyMode::Both;
        transfer::RunSettings settings = zendrel_test::test_run_settings();
        transfer::RunContext context{0, zendrel_test::server_address(1), kMachine, kStore, true,
                                     *head_office, *terminal, console, settings};

        double full = seconds_of(context, transfer::merchandise::send_products);
        long memory_kb = peak_memory_kb();
        double full_floor = floor_seconds(count);
        std::printf("full transfer:  %d products in %.2f s = %.0f products/s; floor %.2f s = %.0f rows/s; "
                    "ratio %.2f (target <= 3.0)\n",
                    count, full, count / full, full_floor, count / full_floor, full / full_floor);
        std::printf("peak memory:    %.1f MB (target <= 200 MB at 100000 products)\n", memory_kb / 1024.0);

        // A thousand rows take a fraction of a second, so the changes-only figures are the median of a few rounds.
        console.mode = transfer::TransferMode::Changes;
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
        for (const std::string& line : console.lines)
            if (line.find("Data Error") != std::string::npos) std::printf("unexpected: %s\n", line.c_str());
    } catch (const std::exception& error) {
        std::fprintf(stderr, "product_transfer_bench: %s\n", error.what());
        return 1;
    }
    return 0;
}
