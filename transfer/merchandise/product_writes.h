#pragma once

// Internal to the product row writer: what its two ways of reaching the terminal share.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transfer/run_output.h"
#include "transfer/database/connection.h"
#include "transfer/database/editable_rows.h"
#include "transfer/run_context.h"
#include "transfer/shared/terminal_tables.h"

namespace transfer::merchandise {

/// Which terminal rows stand for a product. The texts are fixed; only the key values are bound.
struct KeyCondition {
    const char* removal;  ///< DELETE of the rows that stand for the product
    bool by_barcode;      ///< binds :BAR_CODE
    bool by_number;       ///< binds :PROD_ID
    const char* number_column;  ///< the column :PROD_ID is compared with
    const char* condition;      ///< the WHERE part of `removal`, for statements that embed it
};

/// The rows a product replaces under the key mode and the transfer mode. A product without a barcode is matched
/// by number alone, so no other product without one is ever removed with it.
const KeyCondition& key_condition(KeyMode key_mode, TransferMode mode, bool has_barcode);

/// A catalog name as a quoted identifier, for statement texts built from the terminal's own column names.
std::string quoted_name(const std::string& name);

/// One head-office product made ready for the terminal: its key and its LOC_PDC values, converted to the
/// columns' types.
struct PreparedProduct {
    std::string number;  ///< PROD_ID as read (database bytes): names the product in its data-error line
    std::string barcode;
    const KeyCondition* key = nullptr;  ///< the condition for this product (with or without its barcode)
    std::vector<Value> values;          ///< in the order of ProductTable::columns()

    /// The key values `key` binds.
    Params key_params() const;
    /// The rows `key` names, for the terminal tables.
    RowMatch match() const;
};

/// The terminal's LOC_PDC as the writes need it: its column types read once per terminal (no lookup per product),
/// values converted exactly as an editable row converts them, and the insert that both paths send.
class ProductTable {
public:
    /// `missing_columns_allowed`: a column the terminal lacks takes its value unconverted instead of raising (a
    /// run that writes nothing does not add the columns the schema upgrade would).
    explicit ProductTable(Connection& terminal, bool missing_columns_allowed = false);

    /// Converts the mapped fields (always the same names in the same order) to the columns' types: text cut to
    /// the column's width, numbers checked against the column. Raises DatabaseError naming the column that does
    /// not take its value, or a NOT NULL column left without one.
    std::vector<Value> convert(const Params& fields);
    /// Catalog names of the columns written, in the order of the converted values.
    const std::vector<std::string>& columns() const { return columns_; }
    /// Bytes the converted values of one product take in a statement's message, at most.
    size_t message_bytes();
    /// INSERT of one product row with named parameters V0, V1, ...
    const std::string& insert_sql() const { return insert_sql_; }
    /// The values bound to insert_sql().
    static Params insert_params(const std::vector<Value>& values);

    /// Removes the product's rows and inserts its new one, inside whatever transaction the caller holds open.
    /// A refused insert is returned, not raised; the caller undoes the removal.
    ApplyResult replace(const PreparedProduct& product);

private:
    Connection& terminal_;
    std::optional<EditableRows> shape_;  // no rows of its own: appended rows carry the conversions
    bool missing_columns_allowed_;
    std::vector<int> positions_;  // -1: a column the terminal lacks
    std::vector<std::string> columns_;
    std::string insert_sql_;

    void learn_columns(const Params& fields);
    EditableRows& shape();
};

/// One way of carrying prepared products to the terminal.
class ProductWrites {
public:
    virtual ~ProductWrites() = default;
    /// Writes the product, or holds it for the next batch. A fault of this product alone is raised.
    virtual void write(PreparedProduct product) = 0;
    /// Writes everything still held. A refused product gets its data-error line; a lost link is raised.
    virtual void finish() = 0;
};

/// The InterBase-compatible path: a delete and an insert per product, committed per product.
std::unique_ptr<ProductWrites> classic_product_writes(RunContext& context, ProductTable& table);
/// The Firebird path: batches of products in one EXECUTE BLOCK each, committed per batch.
std::unique_ptr<ProductWrites> batched_product_writes(RunContext& context, ProductTable& table, KeyMode key_mode,
                                                      TransferMode mode);

/// The way of a run that writes nothing: each product replaces its rows in the terminal tables' copy.
std::unique_ptr<ProductWrites> described_product_writes(RunContext& context, ProductTable& table);

/// Writes one product on its own: removal and insert in one transaction, committed. A refusal is raised
/// (DatabaseError, RefusedWrite) with the old rows still in place.
void write_alone(Connection& terminal, ProductTable& table, const PreparedProduct& product);

}  // namespace transfer::merchandise
