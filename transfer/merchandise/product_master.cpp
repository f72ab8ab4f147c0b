#include <exception>
#include <string>
#include <vector>

#include "transfer/catalog.h"
#include "transfer/merchandise/merchandise.h"
#include "transfer/merchandise/product_row_writer.h"

namespace transfer::merchandise {
namespace {

struct TerminalIndex {
    const char* name;
    const char* create;
};

// The lookups of the row writer go by product number, by barcode, or by both.
constexpr TerminalIndex kProductIndexes[] = {
    {"LOC_PDC1", "CREATE INDEX LOC_PDC1 ON LOC_PDC(PROD_ID)"},
    {"LOC_PDC2", "CREATE INDEX LOC_PDC2 ON LOC_PDC(BAR_CODE)"},
    {"LOC_PDC3", "CREATE INDEX LOC_PDC3 ON LOC_PDC(PROD_ID,BAR_CODE)"},
};

// A full transfer in the "both codes" key mode also looks products up by PDC_NO; without an index on it every
// product would scan the whole table. Made only when no index of LOC_PDC starts with PDC_NO, so a terminal
// whose own software keys PDC_NO gets nothing extra.
constexpr const char* kIndexLeadingWith =
    "SELECT S.RDB$INDEX_NAME FROM RDB$INDICES I JOIN RDB$INDEX_SEGMENTS S ON S.RDB$INDEX_NAME = I.RDB$INDEX_NAME "
    "WHERE I.RDB$RELATION_NAME = :TABLE_NAME AND S.RDB$FIELD_NAME = :COLUMN_NAME "
    "AND S.RDB$FIELD_POSITION = :POSITION";
constexpr const char* kCreateProductNumberIndex = "CREATE INDEX LOC_PDC_PDC_NO ON LOC_PDC(PDC_NO)";

constexpr const char* kTopCategory = "SELECT * FROM MCH_ITEM WHERE MCH_NO = :MCH_NO";
constexpr const char* kAllProducts = "SELECT * FROM PRODUCT ";
// A class lies under top category T when its group (inner join) names an existing top category T.
constexpr const char* kTopCategoryProducts =
    "SELECT * FROM PRODUCT WHERE PD_ITEMID IN (SELECT a.PD_ITEMID FROM PROD_ITEM a "
    "INNER JOIN PROD_HIITEM b ON a.PD_GRPID = b.PD_GRPID "
    "INNER JOIN PROD_TOPITEM c ON c.TOP_ITEMID = b.TOP_ITEMID WHERE c.TOP_ITEMID = :TOP_ITEMID)";
constexpr const char* kOneProduct = "SELECT * FROM PRODUCT WHERE PROD_ID = :PROD_ID";
constexpr const char* kOneTopCategoryProduct =
    "SELECT * FROM PRODUCT WHERE PROD_ID = :PROD_ID AND PD_ITEMID IN (SELECT a.PD_ITEMID FROM PROD_ITEM a "
    "INNER JOIN PROD_HIITEM b ON a.PD_GRPID = b.PD_GRPID "
    "INNER JOIN PROD_TOPITEM c ON c.TOP_ITEMID = b.TOP_ITEMID WHERE c.TOP_ITEMID = :TOP_ITEMID)";

constexpr const char* kRemoveProduct = "DELETE FROM LOC_PDC WHERE PROD_ID = :PROD_ID";

// The queue is read with each entry's DB_KEY so that the clean-up removes exactly the entries read: entries
// the head office queues while the transfer runs wait for the next one. The machine number and state are
// checked again so that a record slot reused by another entry is never hit.
constexpr const char* kDeletedEntries =
    "SELECT RDB$DB_KEY, PROD_ID FROM PRODUCT_TEMP WHERE MCH_NO = :MCH_NO AND STATE = :STATE";
constexpr const char* kChangedEntries =
    "SELECT RDB$DB_KEY, PROD_ID FROM PRODUCT_TEMP WHERE MCH_NO = :MCH_NO AND STATE <> :STATE";
constexpr const char* kDeletedEntriesHead = "DELETE FROM PRODUCT_TEMP WHERE MCH_NO = :MCH_NO AND STATE = :STATE";
constexpr const char* kChangedEntriesHead = "DELETE FROM PRODUCT_TEMP WHERE MCH_NO = :MCH_NO AND STATE <> :STATE";
// Entries are removed a batch at a time (a round trip per entry would cost as much as sending the product);
// unused places of a batch hold NULL, which matches no entry.
constexpr int kEntriesPerRemoval = 50;

// The removal text for one batch: built once from fixed names, so one prepared statement serves every batch.
std::string batch_removal(const char* head) {
    std::string sql = std::string(head) + " AND RDB$DB_KEY IN (";
    for (int i = 0; i < kEntriesPerRemoval; ++i) sql += (i ? ",:ENTRY_KEY" : ":ENTRY_KEY") + std::to_string(i);
    return sql + ")";
}
const std::string kRemoveDeletedEntries = batch_removal(kDeletedEntriesHead);
const std::string kRemoveChangedEntries = batch_removal(kChangedEntriesHead);
constexpr const char* kDeletedState = "DELETE";

struct QueueEntry {
    std::string entry_key;
    Value product_id;  // NULL stays NULL, so it matches no product
};

void ensure_product_indexes(Connection& terminal) {
    for (const TerminalIndex& index : kProductIndexes)
        if (!index_exists(terminal, index.name)) terminal.execute(index.create);
    ResultSet leading = terminal.query(
        kIndexLeadingWith, {{"TABLE_NAME", "LOC_PDC"}, {"COLUMN_NAME", "PDC_NO"}, {"POSITION", Value(0)}});
    if (leading.eof()) terminal.execute(kCreateProductNumberIndex);
}

std::vector<QueueEntry> read_queue(RunContext& context, const char* sql) {
    ResultSet rows = context.head_office.query(sql, {{"MCH_NO", context.machine_number}, {"STATE", kDeletedState}});
    std::vector<QueueEntry> entries;
    entries.reserve(static_cast<size_t>(rows.record_count()));
    for (; !rows.eof(); rows.next()) entries.push_back({rows.text(0), rows.value(1)});
    return entries;
}

void remove_queue_entries(RunContext& context, const std::string& sql, const std::vector<QueueEntry>& entries) {
    if (entries.empty()) return;
    // One commit for the whole clean-up: a failure leaves every entry queued, to be sent again.
    Transaction transaction(context.head_office);
    for (size_t first = 0; first < entries.size(); first += kEntriesPerRemoval) {
        Params params = {{"MCH_NO", context.machine_number}, {"STATE", kDeletedState}};
        for (size_t i = 0; i < static_cast<size_t>(kEntriesPerRemoval); ++i) {
            Value key = first + i < entries.size() ? Value(entries[first + i].entry_key) : Value();
            params.emplace_back("ENTRY_KEY" + std::to_string(i), std::move(key));
        }
        context.head_office.execute(sql, params);
    }
    transaction.commit();
}

// Runs the work of one product; a failure costs that product alone and is logged under its number. A lost
// connection is no fault of the product: it ends the terminal's turn, which leaves the changed entries queued.
template <typename Work>
void guarded(RunContext& context, const std::string& product_number, Work&& work) {
    try {
        work();
    } catch (const DatabaseError& error) {
        if (error.category() == DatabaseError::Category::ConnectionLost) throw;
        context.log_data_error(product_number);
    } catch (const std::exception&) {
        context.log_data_error(product_number);
    }
}

std::string top_category_of(RunContext& context) {
    ResultSet machine = context.head_office.query(kTopCategory, {{"MCH_NO", context.machine_number}});
    if (machine.eof()) return {};
    std::string top = machine.text("TOP_ITEMID");
    // Blanks alone name no top category (a CHAR column pads an empty one).
    if (top.find_first_not_of(' ') == std::string::npos) return {};
    return top;
}

void send_queued_deletions(RunContext& context) {
    std::vector<QueueEntry> deletions;
    std::exception_ptr failure;
    try {
        deletions = read_queue(context, kDeletedEntries);
        for (const QueueEntry& entry : deletions)
            context.terminal.execute(kRemoveProduct, {{"PROD_ID", entry.product_id}});
    } catch (...) {
        failure = std::current_exception();
    }
    // The entries read are consumed even when a removal failed; that failure still ends the category.
    try {
        remove_queue_entries(context, kRemoveDeletedEntries, deletions);
    } catch (...) {
        if (!failure) throw;
    }
    if (failure) std::rethrow_exception(failure);
}

void send_all_products(RunContext& context, ProductRowWriter& writer, const std::string& top) {
    ResultSet products = top.empty() ? context.head_office.query(kAllProducts)
                                     : context.head_office.query(kTopCategoryProducts, {{"TOP_ITEMID", top}});
    if (products.record_count() == 0) return;
    context.progress_maximum(products.record_count());
    bool has_number = products.has_column("PROD_ID");
    for (; !products.eof(); products.next()) {
        guarded(context, has_number ? products.text("PROD_ID") : std::string(), [&] {
            context.progress(products.record_number());
            writer.write(products);
        });
    }
}

void send_changed_products(RunContext& context, ProductRowWriter& writer, const std::string& top) {
    // Every queued number is read before the first product is written.
    std::vector<QueueEntry> changes = read_queue(context, kChangedEntries);
    if (!changes.empty()) {
        context.progress_maximum(static_cast<int>(changes.size()));
        for (size_t i = 0; i < changes.size(); ++i) {
            const QueueEntry& entry = changes[i];
            guarded(context, entry.product_id.text(), [&] {
                context.progress(static_cast<int>(i) + 1);
                ResultSet product =
                    top.empty() ? context.head_office.query(kOneProduct, {{"PROD_ID", entry.product_id}})
                                : context.head_office.query(kOneTopCategoryProduct,
                                                            {{"PROD_ID", entry.product_id}, {"TOP_ITEMID", top}});
                // Gone from PRODUCT, or outside the terminal's top category: nothing to write.
                if (product.eof()) return;
                writer.write(product);
            });
        }
    }
    remove_queue_entries(context, kRemoveChangedEntries, changes);
}

}  // namespace

void send_product_master(RunContext& context) {
    ensure_product_indexes(context.terminal);
    context.log_terminal(" 商品資料傳送中...!");
    std::string top = top_category_of(context);
    send_queued_deletions(context);

    TransferMode mode = context.console.transfer_mode();
    ProductRowWriter writer(context.head_office, context.terminal, context.store_code, mode,
                            context.console.key_mode());
    if (mode == TransferMode::Full)
        send_all_products(context, writer, top);  // the changed entries stay queued for the next changes-only run
    else
        send_changed_products(context, writer, top);
}

}  // namespace transfer::merchandise
