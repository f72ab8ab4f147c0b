#pragma once

// A head office and an upgraded terminal, fresh for every test, with the run context a category gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/test_databases.h"
#include "transfer/database/connection.h"
#include "transfer/run_context.h"
#include "transfer/schema_upgrade.h"

namespace merchandise_test {

using Rows = std::vector<std::vector<std::string>>;

inline constexpr const char* kAddress = "127.0.0.1/3051";
inline constexpr const char* kMachine = "M01";
inline constexpr const char* kStore = "S01";

class MerchandiseTest : public ::testing::Test {
protected:
    zendrel_test::TestDatabase head_office_db{zendrel_test::Template::HeadOffice};
    zendrel_test::TestDatabase terminal_db{zendrel_test::Template::Terminal};
    std::unique_ptr<transfer::Connection> head_office = head_office_db.connect();
    std::unique_ptr<transfer::Connection> terminal = terminal_db.connect();
    zendrel_test::RecordingConsole console;
    transfer::RunContext context{0, kAddress, kMachine, kStore, true, *head_office, *terminal, console};

    void SetUp() override { transfer::upgrade_terminal_schema(*terminal); }

    /// All rows of a query, sorted, for assertions that do not depend on the order the server picks.
    static Rows sorted(transfer::Connection& connection, const std::string& sql) {
        Rows rows = zendrel_test::rows_of(connection, sql);
        std::sort(rows.begin(), rows.end());
        return rows;
    }

    /// One PRODUCT row: the columns every test cares about; prices are given as text or "<null>".
    void add_product(const std::string& id, const std::string& barcode, const std::string& item = "C1",
                     const std::string& psale = "10", const std::string& name = "") {
        head_office->execute(
            "INSERT INTO PRODUCT (PROD_ID, PROD_NAME, PROD_BARCODE, PD_ITEMID, PSALE_PRICE, SALE_PRICE) "
            "VALUES (:ID, :NAME, :BARCODE, :ITEM, :PSALE, :SALE)",
            {{"ID", id},
             {"NAME", name.empty() ? "name " + id : name},
             {"BARCODE", barcode},
             {"ITEM", item},
             {"PSALE", price(psale)},
             {"SALE", price(psale)}});
    }

    /// A LOC_PDC row as some earlier transfer (or the terminal's own software) left it.
    void add_terminal_product(const std::string& pdc_no, const std::string& prod_id, const std::string& barcode,
                              const std::string& name = "old") {
        terminal->execute("INSERT INTO LOC_PDC (PDC_NO, PROD_ID, BAR_CODE, PDC_NAME) VALUES (:NO, :ID, :BARCODE, :NAME)",
                          {{"NO", pdc_no}, {"ID", prod_id}, {"BARCODE", barcode}, {"NAME", name}});
    }

    void queue(const std::string& machine, const std::string& product, const std::string& state) {
        head_office->execute("INSERT INTO PRODUCT_TEMP (MCH_NO, PROD_ID, STATE) VALUES (:MCH, :ID, :STATE)",
                             {{"MCH", machine}, {"ID", product}, {"STATE", price(state)}});
    }

    /// "<null>" stands for NULL in the tables of cases.
    static transfer::Value price(const std::string& text) {
        return text == "<null>" ? transfer::Value() : transfer::Value(text);
    }

    /// PDC_NO of every terminal product, sorted.
    std::vector<std::string> terminal_products() {
        std::vector<std::string> numbers;
        for (auto& row : sorted(*terminal, "SELECT PDC_NO FROM LOC_PDC")) numbers.push_back(row[0]);
        return numbers;
    }
};

}  // namespace merchandise_test
