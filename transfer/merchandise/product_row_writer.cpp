#include "transfer/merchandise/product_row_writer.h"

#include <cmath>

#include "transfer/database/editable_rows.h"
#include "transfer/shared/row_guard.h"

namespace transfer::merchandise {
namespace {

// Which terminal rows stand for a product. The texts are fixed; only the key values are bound.
struct KeyCondition {
    const char* lookup;
    const char* removal;
    bool by_barcode;
    bool by_number;
};

constexpr KeyCondition kByProductId{"PROD_ID = :PROD_ID", "DELETE FROM LOC_PDC WHERE PROD_ID = :PROD_ID", false,
                                    true};
constexpr KeyCondition kByPdcNo{"PDC_NO = :PROD_ID", "DELETE FROM LOC_PDC WHERE PDC_NO = :PROD_ID", false, true};
constexpr KeyCondition kByBarcode{"BAR_CODE = :BAR_CODE", "DELETE FROM LOC_PDC WHERE BAR_CODE = :BAR_CODE", true,
                                  false};
constexpr KeyCondition kByBarcodeOrProductId{"BAR_CODE = :BAR_CODE OR PROD_ID = :PROD_ID",
                                             "DELETE FROM LOC_PDC WHERE BAR_CODE = :BAR_CODE OR PROD_ID = :PROD_ID",
                                             true, true};
constexpr KeyCondition kByBarcodeOrPdcNo{"BAR_CODE = :BAR_CODE OR PDC_NO = :PROD_ID",
                                         "DELETE FROM LOC_PDC WHERE BAR_CODE = :BAR_CODE OR PDC_NO = :PROD_ID", true,
                                         true};

const KeyCondition& key_condition(KeyMode key_mode, TransferMode mode, bool has_barcode) {
    bool full = mode == TransferMode::Full;
    // Without a barcode the barcode half would match every other product that has none either, so such a
    // product is matched by the number half of its mode alone (by PROD_ID where the mode has no number half).
    if (!has_barcode) return key_mode == KeyMode::Both && full ? kByPdcNo : kByProductId;
    switch (key_mode) {
        case KeyMode::ProductNumber: return kByProductId;
        case KeyMode::Barcode: return full ? kByBarcodeOrProductId : kByBarcode;
        case KeyMode::Both: return full ? kByBarcodeOrPdcNo : kByBarcodeOrProductId;
    }
    return kByProductId;
}

// SQL compares texts padded with blanks, so a barcode of blanks alone is as good as none.
bool has_text(const std::string& text) { return text.find_first_not_of(' ') != std::string::npos; }

}  // namespace

double number_of(const Value& field) {
    double number = 0;
    if (!parse_number(field.text(), number)) return 0;
    return number;
}

std::string fixed_text(double number, int places, int width) {
    if (!std::isfinite(number)) number = 0;
    // Round the decimal digits a person sees, not the binary value, so every half goes away from zero.
    std::string digits = shortest_decimal(number);
    bool negative = !digits.empty() && digits.front() == '-';
    if (negative) digits.erase(0, 1);
    size_t point = digits.find('.');
    std::string whole = digits.substr(0, point);
    std::string fraction = point == std::string::npos ? std::string() : digits.substr(point + 1);
    size_t kept = static_cast<size_t>(places);
    bool round_up = fraction.size() > kept && fraction[kept] >= '5';
    fraction.resize(kept, '0');
    std::string all = whole + fraction;
    if (round_up) {
        bool carry = true;
        for (size_t i = all.size(); i-- > 0 && carry;) {
            if (all[i] == '9') {
                all[i] = '0';
            } else {
                ++all[i];
                carry = false;
            }
        }
        if (carry) all.insert(all.begin(), '1');
    }
    bool zero = all.find_first_not_of('0') == std::string::npos;
    std::string text = negative && !zero ? "-" : "";
    text.append(all, 0, all.size() - kept);
    if (places > 0) {
        text.push_back('.');
        text.append(all, all.size() - kept, kept);
    }
    if (text.size() < static_cast<size_t>(width)) text.insert(0, static_cast<size_t>(width) - text.size(), ' ');
    return text;
}

std::string rounded_text(double number) {
    std::string text = fixed_text(number, 0, 8);
    return text.substr(text.find_first_not_of(' '));
}

std::string padded_text(double number) { return fixed_text(number, 2, 8); }

ProductRowWriter::ProductRowWriter(Connection& head_office, Connection& terminal, std::string store_code,
                                   TransferMode mode, KeyMode key_mode)
    : head_office_(head_office), terminal_(terminal), store_code_(std::move(store_code)), mode_(mode),
      key_mode_(key_mode) {}

double ProductRowWriter::store_price(const std::string& product_number) {
    ResultSet prices = head_office_.query(
        "SELECT PSALE_PRICE FROM STORE_QTY WHERE PROD_ID = :PROD_ID AND stock_id = :STOCK_ID",
        {{"PROD_ID", product_number}, {"STOCK_ID", store_code_}});
    return prices.eof() ? 0 : number_of(prices.value(0));
}

void ProductRowWriter::write(const ResultSet& product) {
    std::string number = product.text("PROD_ID");
    std::string barcode = product.text("PROD_BARCODE");
    const KeyCondition& key = key_condition(key_mode_, mode_, has_text(barcode));
    Params key_params;
    if (key.by_barcode) key_params.emplace_back("BAR_CODE", barcode);
    if (key.by_number) key_params.emplace_back("PROD_ID", number);

    double list_price = number_of(product.value("PSALE_PRICE"));
    // Price levels the head office left empty are sold at the list price, never at the store's own price.
    auto price_level = [&](std::string_view column) {
        const Value& level = product.value(column);
        return Value(level.is_null() ? list_price : number_of(level));
    };
    double own_price = store_price(number);
    // A store price of 0 means the store has none of its own.
    Value standard_price = own_price != 0 ? Value(own_price) : Value(rounded_text(list_price));

    const Params fields = {
        {"PDC_NO", number},
        {"PDC_NAME", product.text("PROD_NAME")},
        {"PROD_ID", number},
        {"PROD_ID2", product.text("PROD_ID2")},
        {"INV_Name", product.text("PROD_SNAME")},
        {"BAR_CODE", barcode},
        {"PDC_UNIT", product.text("UNITNAME")},
        {"GEN_PRICE", rounded_text(number_of(product.value("SALE_PRICE")))},
        {"STD_PRICE", standard_price},
        {"Stk_price", padded_text(number_of(product.value("STD_COST")))},
        {"Pch_Price", padded_text(number_of(product.value("AVG_COST")))},
        {"PD_CLASSID", product.text("PD_CLASSID")},
        {"STOP_CODE", product.text("SAL_TAG")},
        {"PDC_TYPE", product.text("PD_ITEMID")},
        {"VIP_PRICE", price_level("VIP_PRICE")},
        {"CR_PRICE", price_level("CR_PRICE")},
        {"TAX_KIND", product.text("TAX_KIND")},
        {"P_PU", product.text("P_PU")},
        {"P_PU2", product.text("P_PU2")},
        {"MEM_DISCOUNT", product.text("MEM_DISCOUNT")},
        {"P_PRICE", price_level("P_PRICE")},
        {"P_PRICE2", price_level("P_PRICE2")},
        {"N_PRICE", price_level("N_PRICE")},
        {"FREE_TAX", Value(number_of(product.value("FREE_TAX")))},
        {"HEA_TAX", Value(number_of(product.value("HEA_TAX")))},
        {"POINT_YN", product.text("POINT_YN")},
    };

    // Removal and insert stand or fall together: a refused new row must not leave the product missing.
    Transaction transaction(terminal_);
    EditableRows rows = terminal_.open_rows("LOC_PDC", key.lookup, key_params);
    if (rows.record_count() > 0) terminal_.execute(key.removal, key_params);
    require_written(rows.append_row(fields), "product row");
    transaction.commit();
}

}  // namespace transfer::merchandise
