#pragma once

// A head office and an upgraded terminal, fresh for every test, with the run context a category gets.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/category_fixture.h"
#include "transfer/database/connection.h"
#include "transfer/run_context.h"
#include "transfer/schema_upgrade.h"

namespace merchandise_test {

using zendrel_test::kAddress;
using zendrel_test::kMachine;
using zendrel_test::kStore;
using Rows = zendrel_test::Rows;

class MerchandiseTest : public zendrel_test::CategoryTest {
protected:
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

    static transfer::Value price(const std::string& text) { return text_or_null(text); }

    /// PDC_NO of every terminal product, sorted.
    std::vector<std::string> terminal_products() {
        std::vector<std::string> numbers;
        for (auto& row : sorted(*terminal, "SELECT PDC_NO FROM LOC_PDC")) numbers.push_back(row[0]);
        return numbers;
    }
};

}  // namespace merchandise_test
