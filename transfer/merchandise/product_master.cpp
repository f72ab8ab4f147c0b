#include <exception>
#include <string>
#include <vector>

#include "transfer/catalog.h"
#include "transfer/database/catalog_cache.h"
#include "transfer/database/text_util.h"
#include "transfer/merchandise/merchandise.h"
#include "transfer/merchandise/product_row_writer.h"
#include "transfer/shared/consumed_queue.h"
#include "transfer/shared/row_guard.h"
#include "transfer/shared/terminal_tables.h"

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

const ConsumedQueue kProductQueue("PRODUCT_TEMP", "PROD_ID");

// All missing indexes in one go: a terminal's first contact sends them together.
void ensure_product_indexes(Connection& terminal) {
    CatalogCache& catalog = terminal.catalog();
    std::vector<SchemaChange> missing;
    for (const TerminalIndex& index : kProductIndexes)
        if (!catalog.has_index("LOC_PDC", index.name)) missing.push_back({index.create, "LOC_PDC", false});
    if (!catalog.has_index_leading_with("LOC_PDC", "PDC_NO"))
        missing.push_back({kCreateProductNumberIndex, "LOC_PDC", false});
    catalog.change(missing);
}

// No terminal row may be written without a product number: it would match nothing, and its removal step
// (PDC_NO = '') would hit another product's row.
bool has_product_number(RunContext& context, const ResultSet& product) {
    if (product.has_column("PROD_ID") && !trim_blanks(product.text("PROD_ID")).empty()) return true;
    ++context.tally.skipped;
    context.report_detail("A head-office product without a product number (PROD_ID) was skipped: " +
                          context.readable(product.has_column("PROD_NAME") ? product.text("PROD_NAME") : "") +
                          " / barcode " +
                          context.readable(product.has_column("PROD_BARCODE") ? product.text("PROD_BARCODE") : ""));
    return false;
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
    kProductQueue.apply_deletions(context, [&](const ConsumedQueue::Entry& entry) {
        context.tables().remove("LOC_PDC", RowMatch::where({{"PROD_ID", entry.key}}));
    });
}

void send_all_products(RunContext& context, ProductRowWriter& writer, const std::string& top) {
    // The same list for every terminal of a top category: read once per run when terminals run side by side.
    ResultSet products = top.empty() ? context.shared_query(kAllProducts)
                                     : context.shared_query(kTopCategoryProducts, {{"TOP_ITEMID", top}});
    if (products.record_count() == 0) return;
    context.progress_maximum(products.record_count());
    for (; !products.eof(); products.next()) {
        context.progress(products.record_number());
        if (!has_product_number(context, products)) continue;
        guard_row(context, products.text("PROD_ID"), [&] { writer.write(products); });
    }
    writer.finish();
}

void send_changed_products(RunContext& context, ProductRowWriter& writer, const std::string& top) {
    // Every queued number is read before the first product is written.
    std::vector<ConsumedQueue::Entry> changes = kProductQueue.changes(context);
    if (!changes.empty()) {
        context.progress_maximum(static_cast<int>(changes.size()));
        for (size_t i = 0; i < changes.size(); ++i) {
            const ConsumedQueue::Entry& entry = changes[i];
            context.progress(static_cast<int>(i) + 1);
            guard_row(context, entry.key.text(), [&] {
                ResultSet product =
                    top.empty() ? context.head_office.query(kOneProduct, {{"PROD_ID", entry.key}})
                                : context.head_office.query(kOneTopCategoryProduct,
                                                            {{"PROD_ID", entry.key}, {"TOP_ITEMID", top}});
                // Gone from PRODUCT, or outside the terminal's top category: nothing to write.
                if (product.eof() || !has_product_number(context, product)) return;
                writer.write(product);
            });
        }
    }
    writer.finish();
    // Only now, with every product written: a lost link above leaves every changed entry queued for the next run.
    kProductQueue.consume(context, changes, false);
}

}  // namespace

void send_product_master(RunContext& context) {
    if (context.writes()) ensure_product_indexes(context.terminal);
    context.log_terminal(" 商品資料傳送中...!");
    std::string top = top_category_of(context);
    send_queued_deletions(context);

    TransferMode mode = context.output.transfer_mode();
    ProductRowWriter writer(context, mode, context.output.key_mode(), product_write_path(context));
    if (mode == TransferMode::Full)
        send_all_products(context, writer, top);  // the changed entries stay queued for the next changes-only run
    else
        send_changed_products(context, writer, top);
}

}  // namespace transfer::merchandise
