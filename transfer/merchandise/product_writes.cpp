#include "transfer/merchandise/product_writes.h"

#include "transfer/shared/row_guard.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::merchandise {
namespace {

constexpr KeyCondition kByProductId{"DELETE FROM LOC_PDC WHERE PROD_ID = :PROD_ID", false, true, "PROD_ID",
                                    "PROD_ID = :PROD_ID"};
constexpr KeyCondition kByPdcNo{"DELETE FROM LOC_PDC WHERE PDC_NO = :PROD_ID", false, true, "PDC_NO",
                                "PDC_NO = :PROD_ID"};
constexpr KeyCondition kByBarcode{"DELETE FROM LOC_PDC WHERE BAR_CODE = :BAR_CODE", true, false, "PROD_ID",
                                  "BAR_CODE = :BAR_CODE"};
constexpr KeyCondition kByBarcodeOrProductId{"DELETE FROM LOC_PDC WHERE BAR_CODE = :BAR_CODE OR PROD_ID = :PROD_ID",
                                             true, true, "PROD_ID", "BAR_CODE = :BAR_CODE OR PROD_ID = :PROD_ID"};
constexpr KeyCondition kByBarcodeOrPdcNo{"DELETE FROM LOC_PDC WHERE BAR_CODE = :BAR_CODE OR PDC_NO = :PROD_ID", true,
                                         true, "PDC_NO", "BAR_CODE = :BAR_CODE OR PDC_NO = :PROD_ID"};

// The shape holds only what was appended to it; past this many rows it is read anew (no rows, one round trip)
// so that a long transfer does not keep every product it wrote in memory.
constexpr int kShapeRowsKept = 2000;

}  // namespace

std::string quoted_name(const std::string& name) {
    std::string out = "\"";
    for (char c : name) {
        out.push_back(c);
        if (c == '"') out.push_back('"');
    }
    return out + "\"";
}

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

Params PreparedProduct::key_params() const {
    Params params;
    if (key->by_barcode) params.emplace_back("BAR_CODE", barcode);
    if (key->by_number) params.emplace_back("PROD_ID", number);
    return params;
}

RowMatch PreparedProduct::match() const {
    RowMatch rows;
    if (key->by_barcode) rows = RowMatch::where({{"BAR_CODE", barcode}});
    if (key->by_number) rows = rows || RowMatch::where({{key->number_column, number}});
    return rows;
}

ProductTable::ProductTable(Connection& terminal, bool missing_columns_allowed)
    : terminal_(terminal), missing_columns_allowed_(missing_columns_allowed) {}

EditableRows& ProductTable::shape() {
    // Opened with the first product: a turn with nothing to write spends no round trip on it.
    if (!shape_) shape_.emplace(terminal_.open_rows("LOC_PDC", "1 = 0"));
    return *shape_;
}

void ProductTable::learn_columns(const Params& fields) {
    std::vector<int> positions;
    std::vector<std::string> columns;
    std::string names, markers;
    for (size_t i = 0; i < fields.size(); ++i) {
        bool missing = missing_columns_allowed_ && !shape().has_column(fields[i].first);
        int position = missing ? -1 : shape().column_index(fields[i].first);  // raises, naming a column it lacks
        positions.push_back(position);
        columns.push_back(missing ? fields[i].first : shape().columns()[static_cast<size_t>(position)].field);
        names += (i ? "," : "") + quoted_name(columns.back());
        markers += (i ? ",:V" : ":V") + std::to_string(i);
    }
    positions_ = std::move(positions);
    columns_ = std::move(columns);
    insert_sql_ = "INSERT INTO LOC_PDC (" + names + ") VALUES (" + markers + ")";
}

std::vector<Value> ProductTable::convert(const Params& fields) {
    if (positions_.empty()) learn_columns(fields);
    EditableRows& shape = this->shape();
    if (shape.record_count() >= kShapeRowsKept) shape.requery();
    shape.append();
    for (size_t i = 0; i < fields.size(); ++i)
        if (positions_[i] >= 0) shape.set(positions_[i], fields[i].second);
    shape.post();  // the posted row is the current one: its fields are the converted values
    std::vector<Value> values;
    values.reserve(positions_.size());
    for (size_t i = 0; i < positions_.size(); ++i)
        values.push_back(positions_[i] >= 0 ? shape.value(positions_[i]) : fields[i].second);
    return values;
}

size_t ProductTable::message_bytes() {
    size_t bytes = 0;
    // Each value: its width, a length word for text and a null flag.
    for (int position : positions_)
        if (position >= 0) bytes += static_cast<size_t>(shape().columns()[static_cast<size_t>(position)].length) + 4;
    return bytes;
}

Params ProductTable::insert_params(const std::vector<Value>& values) {
    Params params;
    params.reserve(values.size());
    for (size_t i = 0; i < values.size(); ++i) params.emplace_back("V" + std::to_string(i), values[i]);
    return params;
}

ApplyResult ProductTable::replace(const PreparedProduct& product) {
    // No lookup first: deleting nothing costs the same round trip as finding nothing.
    terminal_.execute(product.key->removal, product.key_params());
    return terminal_.write(insert_sql_, insert_params(product.values));
}

void write_alone(Connection& terminal, ProductTable& table, const PreparedProduct& product) {
    // Removal and insert stand or fall together: a refused new row must not leave the product missing.
    Transaction transaction(terminal);
    require_written(table.replace(product), "product row");
    transaction.commit();
}

namespace {

class DescribedProductWrites final : public ProductWrites {
public:
    DescribedProductWrites(RunContext& context, ProductTable& table) : context_(context), table_(table) {}

    void write(PreparedProduct product) override {
        Params fields;
        fields.reserve(product.values.size());
        for (size_t i = 0; i < product.values.size(); ++i)
            fields.emplace_back(table_.columns()[i], std::move(product.values[i]));
        require_written(context_.tables().replace("LOC_PDC", product.match(), fields), "product row");
    }

    void finish() override {}

private:
    RunContext& context_;
    ProductTable& table_;
};

}  // namespace

std::unique_ptr<ProductWrites> described_product_writes(RunContext& context, ProductTable& table) {
    return std::make_unique<DescribedProductWrites>(context, table);
}

}  // namespace transfer::merchandise
