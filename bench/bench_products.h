/*
 * Fills a head office with a fixed product tree and `count` generated products, and builds the
 * matching rows that a floor's product table would hold. Product i at the head office and floor
 * row i get their id and barcode from the same index through product_id and barcode, so the two
 * sides line up by PROD_ID and barcode. load_head_office writes the D1/T1/G1/C1 tree first, then
 * every product and its store prices inside one transaction. floor_row is meant to be bound to
 * kFloorInsert. kQueueProduct and kMachine are for queuing a product change for a machine in
 * PRODUCT_TEMP.
 */
#pragma once

// What the product benchmarks share: a head office of N products with store prices, and the floor's row.
// Header-only because every .cpp under bench/ is a program of its own.

#include <cstdio>
#include <string>

#include "transfer/database/connection.h"

namespace bench {

// The store whose prices load_head_office writes for even products only; S02 is the other store,
// and every product has a price there.
constexpr const char* kStore = "S01";
constexpr const char* kMachine = "M01";

// Takes 25 named parameters, and load_head_office binds each one by name, passing some as null
// Values.
constexpr const char* kInsertProduct =
    "INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PROD_ID2, PROD_SNAME, PROD_BARCODE, UNITNAME, PD_ITEMID, PD_CLASSID, "
    "SALE_PRICE, PSALE_PRICE, VIP_PRICE, CR_PRICE, P_PRICE, P_PRICE2, N_PRICE, STD_COST, AVG_COST, SAL_TAG, "
    "TAX_KIND, P_PU, P_PU2, MEM_DISCOUNT, FREE_TAX, HEA_TAX, POINT_YN) VALUES (:PROD_ID, :PROD_NAME, :PROD_ID2, "
    ":PROD_SNAME, :PROD_BARCODE, :UNITNAME, :PD_ITEMID, :PD_CLASSID, :SALE_PRICE, :PSALE_PRICE, :VIP_PRICE, "
    ":CR_PRICE, :P_PRICE, :P_PRICE2, :N_PRICE, :STD_COST, :AVG_COST, :SAL_TAG, :TAX_KIND, :P_PU, :P_PU2, "
    ":MEM_DISCOUNT, :FREE_TAX, :HEA_TAX, :POINT_YN)";
// Stock quantity is written as a fixed 10 for every row; only the product, store and price are
// bound.
constexpr const char* kInsertStorePrice =
    "INSERT INTO STORE_QTY (PROD_ID, STOCK_ID, STK_QTY, PSALE_PRICE) VALUES (:PROD_ID, :STOCK_ID, 10, :PRICE)";
constexpr const char* kQueueProduct =
    "INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES (:MCH_NO, :PROD_ID, :STATE)";
// Takes 26 named parameters, exactly the keys that floor_row returns.
constexpr const char* kFloorInsert =
    "INSERT INTO LOC_PDC (PDC_NO, PDC_NAME, PROD_ID, PROD_ID2, INV_NAME, BAR_CODE, PDC_UNIT, GEN_PRICE, STD_PRICE, "
    "STK_PRICE, PCH_PRICE, PD_CLASSID, STOP_CODE, PDC_TYPE, VIP_PRICE, CR_PRICE, TAX_KIND, P_PU, P_PU2, "
    "MEM_DISCOUNT, P_PRICE, P_PRICE2, N_PRICE, FREE_TAX, HEA_TAX, POINT_YN) VALUES (:PDC_NO, :PDC_NAME, :PROD_ID, "
    ":PROD_ID2, :INV_NAME, :BAR_CODE, :PDC_UNIT, :GEN_PRICE, :STD_PRICE, :STK_PRICE, :PCH_PRICE, :PD_CLASSID, "
    ":STOP_CODE, :PDC_TYPE, :VIP_PRICE, :CR_PRICE, :TAX_KIND, :P_PU, :P_PU2, :MEM_DISCOUNT, :P_PRICE, :P_PRICE2, "
    ":N_PRICE, :FREE_TAX, :HEA_TAX, :POINT_YN)";

// Turns an index into "P" plus seven zero-padded digits, so 42 gives "P0000042"; an index above
// 9,999,999 just makes a longer id.
inline std::string product_id(int i) {
    char text[16];
    std::snprintf(text, sizeof text, "P%07d", i);
    return text;
}

// Turns an index into "471" plus ten zero-padded digits, so 42 gives "4710000000042", thirteen
// characters.
inline std::string barcode(int i) {
    char text[24];
    std::snprintf(text, sizeof text, "471%010d", i);
    return text;
}

// The PROD_ITEM row C1 has to exist before any product that names it, so the four tree rows go in
// first and outside the transaction.
inline void load_head_office(transfer::Connection& head_office, int count) {
    head_office.execute("INSERT INTO PROD_DEPART (PD_DEPID, PD_DEPNAME) VALUES ('D1', 'Grocery')");
    head_office.execute("INSERT INTO PROD_TOPITEM (TOP_ITEMID, TOP_ITEMNAME, PD_DEPID) VALUES ('T1', 'Food', 'D1')");
    head_office.execute("INSERT INTO PROD_HIITEM (PD_GRPID, PD_GRPNAME, TOP_ITEMID) VALUES ('G1', 'Drinks', 'T1')");
    head_office.execute(
        "INSERT INTO PROD_ITEM (PD_ITEMID, PD_ITEMNAME, PD_GRPID, M_SHOW) VALUES ('C1', 'Tea', 'G1', 'Y')");
    // All `count` products and their store prices become visible together at the commit at the end
    // of the loop.
    transfer::Transaction transaction(head_office);
    for (int i = 0; i < count; ++i) {
        std::string id = product_id(i);
        // Cycles through 10 to 509 with a quarter step every product, so i = 5 gives 15.25 and i =
        // 503 gives 10 + 3 + 0.75 = 13.75.
        double price = 10 + i % 500 + (i % 4) * 0.25;
        transfer::Value vip_price;  // every third product leaves its VIP price to the list price
        // i = 0, 3, 6… keep a null VIP price; i = 5 gets 15.25 - 1 = 14.25.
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
        // For i = 4 (price 14) this writes 13.5 at kStore, beside 16 at S02; odd products have no
        // kStore row at all.
        if (i % 2 == 0)
            head_office.execute(kInsertStorePrice, {{"PROD_ID", id}, {"STOCK_ID", kStore}, {"PRICE", price - 0.5}});
    }
    transaction.commit();
}

/// The floor's row i: what the product master writes for product i, in the floor's INSERT parameters.
inline transfer::Params floor_row(int i) {
    std::string id = product_id(i);
    // Leaves out the quarter step that load_head_office adds, so i = 5 gives 15 here against 15.25
    // at the head office. Only when i % 4 == 0 are the two prices equal.
    double price = 10 + i % 500;
    return {{"PDC_NO", id},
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
            {"POINT_YN", "Y"}};
}

}  // namespace bench
