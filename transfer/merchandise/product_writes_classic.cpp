// The InterBase-compatible way of writing products: per product a delete, an insert and a commit, three round
// trips. The transaction is kept open across products with COMMIT RETAIN, which commits the product's work
// like any commit but spares the round trip that starting a fresh transaction for every product would cost.
#include <chrono>
#include <optional>

#include "transfer/merchandise/product_writes.h"
#include "transfer/shared/row_guard.h"

namespace transfer::merchandise {
namespace {

using Clock = std::chrono::steady_clock;

constexpr const char* kCommitRetaining = "COMMIT RETAIN";

// A retained transaction stays one transaction on the server and holds back its garbage collection; now and
// then it is committed for good and a fresh one begun (two round trips).
constexpr int kProductsPerTransaction = 500;
constexpr auto kTransactionMaxAge = std::chrono::seconds(10);

class ClassicProductWrites final : public ProductWrites {
public:
    ClassicProductWrites(RunContext& context, ProductTable& table) : terminal_(context.terminal), table_(table) {}

    void write(PreparedProduct product) override {
        try {
            if (!open_) {
                open_.emplace(terminal_);
                opened_ = Clock::now();
                products_ = 0;
            }
            ApplyResult written = table_.replace(product);
            if (!written) {
                // Rolling back undoes this product's removal alone: the products before it are committed.
                open_.reset();
                require_written(written, "product row");
            }
            terminal_.execute(kCommitRetaining);
            if (++products_ >= kProductsPerTransaction || Clock::now() - opened_ > kTransactionMaxAge) close();
        } catch (...) {
            open_.reset();
            throw;
        }
    }

    void finish() override { close(); }

private:
    Connection& terminal_;
    ProductTable& table_;
    std::optional<Transaction> open_;
    Clock::time_point opened_;
    int products_ = 0;

    void close() {
        if (!open_) return;
        open_->commit();
        open_.reset();
    }
};

}  // namespace

std::unique_ptr<ProductWrites> classic_product_writes(RunContext& context, ProductTable& table) {
    return std::make_unique<ClassicProductWrites>(context, table);
}

}  // namespace transfer::merchandise
