#include "transfer/merchandise/product_row_writer.h"

#include <cmath>

#include "transfer/database/server_probe.h"
#include "transfer/merchandise/product_writes.h"
#include "transfer/merchandise/store_prices.h"
#include "transfer/shared/terminal_tables.h"
#include "transfer/shared/shared_reads.h"

namespace transfer::merchandise {
namespace {

// Read once per store and run when the run shares its reads (terminals side by side): the terminals of one
// store read the same list, and twenty lists of a large store would cost more memory than the products.
std::shared_ptr<const StorePrices> store_prices_of(RunContext& context) {
    auto read = [&] { return std::make_shared<const StorePrices>(context.head_office, context.store_code); };
    if (!context.shared_reads) return read();
    return context.shared_reads->object<StorePrices>("store prices\x1f" + context.store_code, read);
}

// SQL compares texts padded with blanks, so a barcode of blanks alone is as good as none.
bool has_text(const std::string& text) { return text.find_first_not_of(' ') != std::string::npos; }

// The mapping of one head-office PRODUCT row to the fields of its LOC_PDC row, always in this order. The
// product number and barcode are the ones the writer has already read from the row.
Params product_fields(const ResultSet& product, const std::string& number, const std::string& barcode,
                      double own_price) {
    double list_price = number_of(product.value("PSALE_PRICE"));
    // Price levels the head office left empty are sold at the list price, never at the store's own price.
    auto price_level = [&](std::string_view column) {
        const Value& level = product.value(column);
        return Value(level.is_null() ? list_price : number_of(level));
    };
    // A store price of 0 means the store has none of its own.
    Value standard_price = own_price != 0 ? Value(own_price) : Value(rounded_text(list_price));
    return {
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
}

}  // namespace

ProductWritePath product_write_path(RunContext& context) {
    if (context.settings.classic_terminal_writes) return ProductWritePath::Classic;
    return probe_server(context.terminal).takes_typed_blocks() ? ProductWritePath::Batched : ProductWritePath::Classic;
}

ProductRowWriter::ProductRowWriter(RunContext& context, TransferMode mode, KeyMode key_mode, ProductWritePath path)
    : mode_(mode),
      key_mode_(key_mode),
      path_(path),
      store_prices_(store_prices_of(context)),
      table_(std::make_unique<ProductTable>(context.terminal, !context.writes())),
      writes_(!context.writes()                    ? described_product_writes(context, *table_)
              : path == ProductWritePath::Batched ? batched_product_writes(context, *table_, key_mode, mode)
                                                  : classic_product_writes(context, *table_)) {
    // Which terminal rows stand for one product, when a verification compares them.
    switch (key_mode) {
        case KeyMode::ProductNumber: context.tables().identify("LOC_PDC", {"PROD_ID"}); break;
        case KeyMode::Barcode: context.tables().identify("LOC_PDC", {"BAR_CODE"}); break;
        case KeyMode::Both: context.tables().identify("LOC_PDC", {"PROD_ID", "BAR_CODE"}); break;
    }
}

ProductRowWriter::~ProductRowWriter() = default;

void ProductRowWriter::write(const ResultSet& product) {
    PreparedProduct prepared;
    prepared.number = product.text("PROD_ID");
    prepared.barcode = product.text("PROD_BARCODE");
    prepared.key = &key_condition(key_mode_, mode_, has_text(prepared.barcode));
    prepared.values = table_->convert(
        product_fields(product, prepared.number, prepared.barcode, store_prices_->of(prepared.number)));
    writes_->write(std::move(prepared));
}

void ProductRowWriter::finish() { writes_->finish(); }

}  // namespace transfer::merchandise
