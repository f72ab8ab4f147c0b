#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "transfer/database/connection.h"

namespace transfer::merchandise {

/// One store's own selling prices (STORE_QTY.PSALE_PRICE), read from the head office in one query and held for
/// the terminal's turn, so writing a product costs no head-office lookup (and the head office needs no index on
/// STORE_QTY for it).
class StorePrices {
public:
    /// Reads every STORE_QTY price of `store_code` (stock_id).
    StorePrices(Connection& head_office, const std::string& store_code);

    /// The store's price of the product as a number, as the one-product lookup would give it: the first row read
    /// for that product number, its price read as a number; no row counts as 0. Product numbers compare as SQL
    /// compares texts, trailing blanks ignored.
    double of(std::string_view product_number) const;

    /// How many products have a row for this store.
    size_t size() const { return prices_.size(); }

private:
    std::unordered_map<std::string, double> prices_;
};

}  // namespace transfer::merchandise
