#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "transfer/run_output.h"
#include "transfer/database/connection.h"
#include "transfer/database/result_set.h"
#include "transfer/merchandise/price_texts.h"
#include "transfer/run_context.h"

namespace transfer::merchandise {


/// How products reach a terminal, chosen per terminal.
enum class ProductWritePath {
    /// InterBase-compatible: a delete, an insert and a commit per product (three round trips).
    Classic,
    /// Firebird only: batches of products in one EXECUTE BLOCK each, committed per batch.
    Batched,
};

/// The path for the context's terminal: Batched when a probe of the server (one round trip) recognises a Firebird
/// that takes typed blocks and the settings do not ask for the classic path; Classic otherwise.
ProductWritePath product_write_path(RunContext& context);

class StorePrices;
class ProductTable;
class ProductWrites;

/// Writes head-office products into the terminal's LOC_PDC: the terminal rows that stand for the product under
/// the product key mode are replaced by one fresh row with the store's prices. Either the new row is written or
/// the old rows stay, never neither. The store's prices are read from the head office once, when the writer is
/// made; the terminal's column types too.
class ProductRowWriter {
public:
    ProductRowWriter(RunContext& context, TransferMode mode, KeyMode key_mode, ProductWritePath path);
    ~ProductRowWriter();
    ProductRowWriter(const ProductRowWriter&) = delete;
    ProductRowWriter& operator=(const ProductRowWriter&) = delete;

    /// Takes the current row of a head-office PRODUCT result. A fault of this product that shows before it is
    /// sent (a value its column cannot take) is raised here. On the classic path the product is written at once,
    /// and a refusal is raised too (DatabaseError, RefusedWrite), the old rows kept. On the batched path it may
    /// wait for its batch: a refusal then shows when the batch is sent, as the product's data-error line with
    /// its reason on the detail channel, and the row tally is put right. Call it under the row guard
    /// (guard_row), which counts the product as sent when this returns.
    void write(const ResultSet& product);
    /// Sends what is still waiting. Must run before anything that assumes the products written (consuming the
    /// change queue); a lost link is raised and nothing waiting counts as written.
    void finish();

    ProductWritePath path() const { return path_; }

private:
    TransferMode mode_;
    KeyMode key_mode_;
    ProductWritePath path_;
    std::shared_ptr<const StorePrices> store_prices_;  // terminals of one store share one list in a run
    std::unique_ptr<ProductTable> table_;
    std::unique_ptr<ProductWrites> writes_;
};

}  // namespace transfer::merchandise
