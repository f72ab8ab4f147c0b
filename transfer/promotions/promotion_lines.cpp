/*
 * Builds the head-office reads and the terminal mapping shared by item promotions (PSALE tables
 * into PROMOTION) and gift promotions (GSALE tables into GPROMOTION). Each query is a shared
 * column list plus the kind's extra columns and FROM clause, then filter fragments appended in
 * order: the void-bill test that opens the WHERE, for items the stop-sale test, then either the
 * current-date or the one-bill condition. filter_params supplies the parameters those fragments
 * name, so a query and its parameters must be built for the same kind. promotion_line_fields turns
 * one read line into terminal fields and gives defaults where a number is NULL or no whole number.
 */
#include "transfer/promotions/promotion_lines.h"

#include "transfer/catalog.h"
#include "transfer/promotions/bill_lines.h"
#include "transfer/shared/clock.h"

namespace transfer::promotions {
namespace {

// Columns both kinds read, the bill's first; REASON is named without prefix, the lines having none of that
// name.
constexpr const char* kSharedColumns =
    "SELECT M.MASTERBILLID, M.BILL_DATE, M.INI_DATE, M.END_DATE, REASON, S.PROD_ID, S.PROD_NAME, "
    "S.PROD_BARCODE, "
    "S.PD_ITEMID, S.PSALE_FLAG, S.PSALE_PRICE, S.OLD_PRICE, S.VIP_PRICE, S.N_QTY, S.G_PROD_ID, "
    "S.G_PROD_NAME, "
    "S.G_QTY, S.STORE_ID, S.TEMPPRODID, S.SEC_DIS, M.OVER_AMT";

// A NULL BILL_TYPE is no '2': such a bill is sent.
constexpr const char* kSentBills = " WHERE (M.BILL_TYPE IS NULL OR M.BILL_TYPE <> :VOID_TYPE)";
// Appended to item reads only, matching filter_params, which binds ON_SALE for items alone.
constexpr const char* kSoldLines = " AND S.STOP_SALE = :ON_SALE";
// Both this fragment and the next begin with AND, so they only work after kSentBills has opened
// the WHERE.
constexpr const char* kCurrentBills = " AND M.INI_DATE <= :TODAY AND M.END_DATE >= :TODAY";
constexpr const char* kOneBill = " AND M.MASTERBILLID = :MASTERBILLID";

// Items add PACK_QTY, PLIMIT_QTY and POINT_YN, the columns promotion_line_fields reads for items
// only.
const std::string kItemLines =
    std::string(kSharedColumns) +
    ", S.PACK_QTY, S.PLIMIT_QTY, S.POINT_YN "
    "FROM PSALE_MASTER M INNER JOIN PSALE_SUB S ON S.MASTERBILLID = M.MASTERBILLID" +
    kSentBills + kSoldLines;
// Gifts have no extra columns and no stop-sale filter.
const std::string kGiftLines =
    std::string(kSharedColumns) +
    " FROM GSALE_MASTER M INNER JOIN GSALE_SUB S ON S.MASTERBILLID = M.MASTERBILLID" + kSentBills;

// The four reads are assembled once, at start-up, from the fragments above.
const std::string kCurrentItemLines = kItemLines + kCurrentBills;
const std::string kCurrentGiftLines = kGiftLines + kCurrentBills;
const std::string kItemBillLines = kItemLines + kOneBill;
const std::string kGiftBillLines = kGiftLines + kOneBill;

// The column types of a table created here. OVER_AMT and the item extras are appended per kind.
constexpr const char* kSharedTerminalColumns =
    " (MASTERBILLID VARCHAR(20), BILL_DATE VARCHAR(10), INI_DATE VARCHAR(10), END_DATE VARCHAR(10), "
    "REASON VARCHAR(100), PROD_ID VARCHAR(20), PROD_NAME VARCHAR(50), PROD_BARCODE VARCHAR(20), "
    "PD_ITEMID VARCHAR(10), PSALE_FLAG VARCHAR(10), PSALE_PRICE DOUBLE PRECISION, OLD_PRICE DOUBLE "
    "PRECISION, "
    "VIP_PRICE DOUBLE PRECISION, N_QTY INT, G_PROD_ID VARCHAR(20), G_PROD_NAME VARCHAR(50), G_QTY INT, "
    "STORE_ID VARCHAR(10), TEMPPRODID VARCHAR(20), SEC_DIS VARCHAR(1)";

// Created with OVER_AMT (and PLIMIT_QTY) as well: the schema upgrade adds them only to a table that exists
// when it runs, and without them every row of the first full transfer to a new terminal would fail.
const std::string kCreateItemTable = std::string("CREATE TABLE PROMOTION") + kSharedTerminalColumns +
                                     ", PACK_QTY DOUBLE PRECISION, OVER_AMT DOUBLE PRECISION, "
                                     "PLIMIT_QTY DOUBLE PRECISION)";
// The gift table has OVER_AMT but none of the item-only columns.
const std::string kCreateGiftTable =
    std::string("CREATE TABLE GPROMOTION") + kSharedTerminalColumns + ", OVER_AMT DOUBLE PRECISION)";

// A NULL value gives the fallback; any other value, including empty text, is kept.
Value value_or(const Value& value, const Value& fallback) { return value.is_null() ? fallback : value; }

Params filter_params(PromotionKind kind) {
    // Bills whose BILL_TYPE is '2' are left out.
    Params params = {{"VOID_TYPE", "2"}};
    // Only item lines whose STOP_SALE equals 'N' are read; a NULL STOP_SALE fails the equality
    // test.
    if (kind == PromotionKind::Item) params.emplace_back("ON_SALE", "N");
    return params;
}

}  // namespace

ResultSet current_promotion_lines(RunContext& context, PromotionKind kind) {
    Params params = filter_params(kind);
    // Added after the filter parameters; a name's place in the list does not matter, only that
    // every name the query uses is bound.
    params.emplace_back("TODAY", today_text());
    return context.shared_query(kind == PromotionKind::Item ? kCurrentItemLines : kCurrentGiftLines, params);
}

ResultSet promotion_bill_lines(Connection& head_office, PromotionKind kind, const Value& bill) {
    Params params = filter_params(kind);
    params.emplace_back("MASTERBILLID", bill);
    // A per-bill read goes to the head office directly rather than through the shared read.
    return head_office.query(kind == PromotionKind::Item ? kItemBillLines : kGiftBillLines, params);
}

void create_promotion_table_when_missing(RunContext& context, PromotionKind kind) {
    const bool item = kind == PromotionKind::Item;
    // A run that writes nothing leaves the terminal's schema alone.
    if (context.writes())
        create_table_when_missing(context.terminal, item ? "PROMOTION" : "GPROMOTION",
                                  item ? kCreateItemTable : kCreateGiftTable);
}

Params promotion_line_fields(PromotionKind kind, TransferMode mode, const ResultSet& line) {
    const bool item = kind == PromotionKind::Item;
    const Value& vip_price = line.value("VIP_PRICE");
    // An item promotion's quantity is its pack size once a quantity is set at all; a gift's is its own.
    const Value& n_qty = line.value("N_QTY");
    // Examples: an item with N_QTY 3 and PACK_QTY 6 gets 6; an item with N_QTY NULL gets 1; a gift
    // with N_QTY NULL gets 0; a gift with N_QTY 4 gets 4. An item's PACK_QTY passes raw here, so a
    // NULL pack with a set N_QTY writes NULL.
    Value quantity = n_qty.is_null() ? Value(item ? 1 : 0) : item ? line.value("PACK_QTY") : n_qty;
    // G_QTY NULL becomes 0. OVER_AMT that is NULL or a fraction such as 12.5 becomes 0.
    Params fields = {
        {"MASTERBILLID", line.text("MASTERBILLID")},
        {"BILL_DATE", line.text("BILL_DATE")},
        {"INI_DATE", line.text("INI_DATE")},
        {"END_DATE", line.text("END_DATE")},
        {"REASON", line.text("REASON")},
        {"PROD_ID", line.text("PROD_ID")},
        {"PROD_NAME", line.text("PROD_NAME")},
        {"PROD_BARCODE", line.text("PROD_BARCODE")},
        {"PD_ITEMID", line.text("PD_ITEMID")},
        {"PSALE_FLAG", line.text("PSALE_FLAG")},
        {"PSALE_PRICE", line.value("PSALE_PRICE")},
        {"OLD_PRICE", line.value("OLD_PRICE")},
        {"VIP_PRICE",
         mode == TransferMode::Full ? value_or(vip_price, line.value("PSALE_PRICE")) : vip_price},
        {"N_QTY", quantity},
        {"G_PROD_ID", line.text("G_PROD_ID")},
        {"G_PROD_NAME", line.text("G_PROD_NAME")},
        {"G_QTY", value_or(line.value("G_QTY"), Value(0))},
        {"STORE_ID", line.text("STORE_ID")},
        {"TEMPPRODID", line.text("TEMPPRODID")},
        {"SEC_DIS", line.text("SEC_DIS")},
        {"OVER_AMT", whole_number_or(line.value("OVER_AMT"), 0)},
    };
    // Item-only columns: a pack that is no whole number becomes 1, and a purchase limit that is no
    // whole number becomes 0.
    if (item) {
        fields.emplace_back("PACK_QTY", whole_number_or(line.value("PACK_QTY"), 1));
        fields.emplace_back("PLIMIT_QTY", whole_number_or(line.value("PLIMIT_QTY"), 0));
        fields.emplace_back("POINT_YN", line.text("POINT_YN"));
    }
    return fields;
}

}  // namespace transfer::promotions
