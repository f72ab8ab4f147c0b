#include "transfer/merchandise/store_prices.h"

#include "transfer/database/text_util.h"
#include "transfer/merchandise/price_texts.h"

namespace transfer::merchandise {
namespace {

constexpr const char* kStorePrices = "SELECT PROD_ID, PSALE_PRICE FROM STORE_QTY WHERE stock_id = :STOCK_ID";


}  // namespace

StorePrices::StorePrices(Connection& head_office, const std::string& store_code) {
    ResultSet rows = head_office.query(kStorePrices, {{"STOCK_ID", store_code}});
    prices_.reserve(static_cast<size_t>(rows.record_count()));
    for (; !rows.eof(); rows.next()) {
        // A NULL product number matches no product in the lookup either.
        if (rows.value(0).is_null()) continue;
        // The first row of a product wins, as the lookup took its first row.
        prices_.emplace(std::string(without_trailing_blanks(rows.text(0))), number_of(rows.value(1)));
    }
}

double StorePrices::of(std::string_view product_number) const {
    auto it = prices_.find(std::string(without_trailing_blanks(product_number)));
    return it == prices_.end() ? 0 : it->second;
}

}  // namespace transfer::merchandise
