// The Firebird way of writing products: a batch of products in one EXECUTE BLOCK, committed by the server as the
// block ends, so a batch costs one round trip. Each product runs in a block of its own inside an outer block
// whose WHEN ANY handler catches its failure: Firebird undoes the inner block when the outer one handles its
// error, so each product keeps its all-or-nothing (its old rows stay when its new row is refused) while the
// others of the batch go on. The block answers with one row that names the refused products.
// Values are bound as parameters of the block, typed after the terminal's own columns.
#include <algorithm>
#include <chrono>
#include <map>
#include <sstream>

#include "transfer/database/database_error.h"
#include "transfer/database/text_util.h"
#include "transfer/merchandise/product_writes.h"
#include "transfer/shared/row_guard.h"

namespace transfer::merchandise {
namespace {

using Clock = std::chrono::steady_clock;

// A batch is sent when it is full, or when its first product has waited this long (a changes-only transfer reads
// each product at the head office first, which may be slow). A full batch holds as many products as fit the
// server's message limit (64 KB) with room to spare, and whose removals and inserts stay within the 256 table
// references a statement may hold. On a slow link every batch costs a round trip, so the fewer the better.
constexpr size_t kTableReferences = 254;
constexpr size_t kMessageBudget = 48 * 1024;
constexpr auto kBatchMaxAge = std::chrono::seconds(2);
// What one refusal adds to the block's answer: "index code state;".
constexpr size_t kRefusalTextBytes = 24;

class BatchedProductWrites final : public ProductWrites {
public:
    BatchedProductWrites(RunContext& context, ProductTable& table, KeyMode key_mode, TransferMode mode)
        : context_(context),
          table_(table),
          with_barcode_(key_condition(key_mode, mode, true)),
          without_barcode_(key_condition(key_mode, mode, false)) {}

    void write(PreparedProduct product) override {
        if (classic_) return classic_->write(std::move(product));
        if (held_.empty()) first_held_ = Clock::now();
        held_.push_back(std::move(product));
        if (held_.size() >= products_per_batch() || Clock::now() - first_held_ > kBatchMaxAge) send();
    }

    void finish() override {
        send();
        if (classic_) classic_->finish();
    }

private:
    RunContext& context_;
    ProductTable& table_;
    const KeyCondition& with_barcode_;
    const KeyCondition& without_barcode_;
    std::vector<PreparedProduct> held_;
    Clock::time_point first_held_;
    std::map<size_t, std::string> blocks_;  // the block's text for each batch size sent so far
    std::unique_ptr<ProductWrites> classic_;  // once the server has refused a block that no product was at fault for
    size_t products_per_batch_ = 0;

    // Worked out from the terminal's own column widths once the first product has been converted.
    size_t products_per_batch() {
        if (products_per_batch_) return products_per_batch_;
        size_t per_product = table_.message_bytes() + 64;  // the key values and the flag
        size_t references = &with_barcode_ != &without_barcode_ ? 3 : 2;  // one or two removals, the insert
        products_per_batch_ = std::clamp<size_t>(kMessageBudget / per_product, 1, kTableReferences / references);
        return products_per_batch_;
    }

    void send() {
        if (held_.empty()) return;
        std::vector<PreparedProduct> batch = std::move(held_);
        held_.clear();
        std::string refused;
        try {
            ResultSet answer = context_.terminal.execute_returning(block_for(batch.size()), parameters_of(batch));
            if (!answer.eof()) refused = answer.text(0);
        } catch (const std::exception& error) {
            if (ends_the_turn(error)) throw;
            context_.report_detail("A batch of " + std::to_string(batch.size()) +
                                   " products was refused as a whole, so each goes again on its own: " +
                                   context_.terminal.codec().to_utf8(error.what()));
            // The batch failed as a whole and was rolled back, before any product could fail on its own (a value
            // its parameter cannot take, a block the server will not run): each product goes again alone, in
            // order, so that only the faulty ones fail.
            bool any_failed = false;
            for (const PreparedProduct& product : batch)
                any_failed |= !count_again(product, [&] { write_alone(context_.terminal, table_, product); });
            // Every product went through on its own, so the block itself is what the server refuses: the rest of
            // this terminal's products take the classic path rather than fail as a batch again and again.
            if (!any_failed) {
                context_.report_detail(
                    "The terminal does not run batched product writes; the classic path takes over");
                classic_ = classic_product_writes(context_, table_);
            }
            return;
        }
        // "index code state;" for each refused product, in batch order.
        std::istringstream refusals(refused);
        std::string entry;
        while (std::getline(refusals, entry, ';')) {
            std::istringstream fields(entry);
            size_t index = 0;
            std::string code, state;
            if (!(fields >> index >> code >> state) || index >= batch.size()) continue;
            const PreparedProduct& product = batch[index];
            count_again(product, [&] { explain_refusal(product, code, state); });
        }
    }

    // The product was counted as sent when it was taken into the batch; its outcome is counted again here.
    bool count_again(const PreparedProduct& product, const std::function<void()>& work) {
        bool written = guard_row(context_, product.number, work);
        --context_.tally.sent;
        if (!written) context_.forget_written(product.number);
        return written;
    }

    // The block says only that the product failed and with which code. The server's own words come from trying
    // the product again in a transaction that is always rolled back, so the terminal stays as the batch left it.
    void explain_refusal(const PreparedProduct& product, const std::string& code, const std::string& state) {
        {
            Transaction trial(context_.terminal);
            ApplyResult written = table_.replace(product);
            require_written(written, "product row");
        }
        throw DatabaseError("The terminal refused the product row (error code " + code + ", SQLSTATE " + state + ")",
                            0, DatabaseError::Category::RefusedWrite);
    }

    // Blocks come in a few sizes only (1, 2, 4, ... products, and a full batch), the unused places of a block
    // left empty: each size is one prepared statement kept for the connection's life, and a batch cut short by
    // time must not add a new one every time.
    size_t block_size(size_t count) {
        size_t size = 1;
        while (size < count) size *= 2;
        return std::min(size, products_per_batch());
    }

    const std::string& block_for(size_t count) {
        size_t size = block_size(count);
        auto found = blocks_.find(size);
        if (found != blocks_.end()) return found->second;
        return blocks_.emplace(size, block_text(size)).first->second;
    }

    // Parameters are declared in the header as ":NAME" markers. The body reads them as PSQL variables, written
    // ": NAME": the blank keeps the client's parameter scanner from taking them for markers, and the server
    // reads the colon and the name as one variable reference all the same.
    std::string block_text(size_t count) {
        const std::vector<std::string>& columns = table_.columns();
        bool two_ways = &with_barcode_ != &without_barcode_;
        std::string header, body, names;
        // ZF: -1 an empty place, 1 a product matched with its barcode, 0 one matched without.
        for (size_t c = 0; c < columns.size(); ++c) names += (c ? "," : "") + quoted_name(columns[c]);
        for (size_t p = 0; p < count; ++p) {
            std::string n = std::to_string(p);
            header += "ZF" + n + " SMALLINT = :ZF" + n + ",";
            header += "ZB" + n + " TYPE OF COLUMN LOC_PDC.BAR_CODE = :ZB" + n + ",";
            header += "ZN" + n + " TYPE OF COLUMN LOC_PDC." + without_barcode_.number_column + " = :ZN" + n + ",";
            std::string values;
            for (size_t c = 0; c < columns.size(); ++c) {
                std::string v = "ZV" + n + "_" + std::to_string(c);
                header += v + " TYPE OF COLUMN LOC_PDC." + quoted_name(columns[c]) + " = :" + v + ",";
                values += (c ? ",: " : ": ") + v;
            }
            auto removal = [&](const KeyCondition& key) {
                return "DELETE FROM LOC_PDC WHERE " +
                       replaced(replaced(key.condition, ":BAR_CODE", ": ZB" + n), ":PROD_ID", ": ZN" + n) + ";";
            };
            body += "IF (: ZF" + n + " >= 0) THEN BEGIN BEGIN ";
            if (two_ways)
                body += "IF (: ZF" + n + " = 1) THEN " + removal(with_barcode_) + " ELSE " + removal(without_barcode_);
            else
                body += removal(without_barcode_);
            body += " INSERT INTO LOC_PDC (" + names + ") VALUES (" + values + "); END WHEN ANY DO BEGIN ZR = ZR || '" +
                    n + " ' || GDSCODE || ' ' || SQLSTATE || ';'; END END\n";
        }
        header.pop_back();
        return "EXECUTE BLOCK (" + header + ") RETURNS (ZR VARCHAR(" + std::to_string(count * kRefusalTextBytes) +
               ")) AS BEGIN\nZR = '';\n" + body + "SUSPEND;\nEND";
    }

    Params parameters_of(const std::vector<PreparedProduct>& batch) {
        size_t size = block_size(batch.size());
        Params params;
        params.reserve(size * (table_.columns().size() + 3));
        for (size_t p = 0; p < batch.size(); ++p) {
            const PreparedProduct& product = batch[p];
            std::string n = std::to_string(p);
            params.emplace_back("ZF" + n, Value(product.key == &with_barcode_ ? 1 : 0));
            params.emplace_back("ZB" + n, product.barcode);
            params.emplace_back("ZN" + n, product.number);
            for (size_t c = 0; c < product.values.size(); ++c)
                params.emplace_back("ZV" + n + "_" + std::to_string(c), product.values[c]);
        }
        for (size_t p = batch.size(); p < size; ++p) {
            std::string n = std::to_string(p);
            params.emplace_back("ZF" + n, Value(-1));
            params.emplace_back("ZB" + n, Value());
            params.emplace_back("ZN" + n, Value());
            for (size_t c = 0; c < table_.columns().size(); ++c)
                params.emplace_back("ZV" + n + "_" + std::to_string(c), Value());
        }
        return params;
    }
};

}  // namespace

std::unique_ptr<ProductWrites> batched_product_writes(RunContext& context, ProductTable& table, KeyMode key_mode,
                                                      TransferMode mode) {
    return std::make_unique<BatchedProductWrites>(context, table, key_mode, mode);
}

}  // namespace transfer::merchandise
