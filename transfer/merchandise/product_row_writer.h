#pragma once

#include <string>
#include <string_view>

#include "transfer/console.h"
#include "transfer/database/connection.h"
#include "transfer/database/result_set.h"

namespace transfer::merchandise {

/// A head-office field as a number: its text read as a decimal number; empty or not a number gives 0.
double number_of(const Value& field);
/// `number` rounded to `places` decimals with halves away from zero (on its shortest decimal form, so 2.675
/// gives 2.68), right-aligned in `width` characters with leading blanks and never cut: what "%8.2f" shows a
/// person. Negative zero is written as zero.
std::string fixed_text(double number, int places, int width);
/// "%8.f" without its padding: 12.5 -> "13", 0 -> "0", 99.4 -> "99".
std::string rounded_text(double number);
/// "%8.2f" with its leading blanks: 1.5 -> "    1.50", 123456.789 -> "123456.79".
std::string padded_text(double number);

/// Writes head-office products into the terminal's LOC_PDC: the terminal rows that stand for the product under
/// the product key mode are replaced by one fresh row with the store's prices.
class ProductRowWriter {
public:
    ProductRowWriter(Connection& head_office, Connection& terminal, std::string store_code, TransferMode mode,
                     KeyMode key_mode);

    /// Writes the current row of a head-office PRODUCT result. Old rows are removed and the new one inserted
    /// in one terminal transaction, so when the terminal refuses the new row the old ones stay and this raises
    /// (DatabaseError, RefusedWrite) for the caller to log. Every other failure raises too.
    void write(const ResultSet& product);

private:
    Connection& head_office_;
    Connection& terminal_;
    std::string store_code_;
    TransferMode mode_;
    KeyMode key_mode_;

    double store_price(const std::string& product_number);
};

}  // namespace transfer::merchandise
